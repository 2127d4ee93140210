#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "sitelist/row_store.h"

namespace tarvelo::bench {

// How the rows of a made-up history look.
struct RowShape {
    bool moreKeywords = false;   // 3 to 5 keywords by site, rather than 3
    bool someUnchecked = false;  // now and then a look-up failed or was blocked
};

// Reads "--passes P" and "--sites S" over the defaults given; false, with the usage
// said on standard error, for anything else.
bool ReadHistorySize(int argc, char** argv, const char* program, int& passes, int& sites);

std::string SiteDomain(int site);

// The row of `site` in pass `pass`, as a pass that went well leaves it, its values and
// pages moving a little from pass to pass.
RowSnapshot SiteRow(int site, int pass, RowShape shape = {});

// Writes `passes` passes of `sites` sites a day apart, the first starting at `first`,
// through the history store as a run would. False when the store reports a problem.
bool WriteHistory(const std::filesystem::path& database, int passes, int sites,
                  std::chrono::system_clock::time_point first, RowShape shape = {});

}  // namespace tarvelo::bench
