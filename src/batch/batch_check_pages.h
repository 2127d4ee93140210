#pragma once

#include <filesystem>
#include <vector>

#include "batch/batch_run.h"
#include "query/page_rules.h"
#include "settings/settings.h"
#include "sitelist/row_store.h"

namespace tarvelo {

// Where this run keeps the pages it cannot read; nowhere without a data folder.
std::filesystem::path KeptPagesOfDataFolder();

// What --check-pages asks with: [check] site and keyword where the settings give them,
// else the list's first site and that site's first keyword. `sites` is not empty.
SiteListEntry CheckSubject(const std::vector<SiteListEntry>& sites, const CheckSettings& check);

// --check-pages: one page per look-up for `site` and its first keyword, read with
// `rules`; each look-up's verdict on standard output. The exit status: every page read
// or not.
int CheckPagesOf(const SiteListEntry& site, const PageRules& rules, const Settings& settings,
                 const BatchStreams& streams);

}  // namespace tarvelo
