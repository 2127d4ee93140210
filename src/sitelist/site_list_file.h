#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "sitelist/row_store.h"

namespace tarvelo {

// Parses the bytes of a site-list file (GBK, CR LF lines, "domain|keywords"). The text
// ends at the first zero byte. Empty lines are skipped; a line without "|" is kept with
// the whole line as its domain and an empty keyword field, so the user still sees it.
// Fields after the second are skipped without being copied, so a load costs what the
// kept fields cost, whatever follows them on a line.
std::vector<SiteListEntry> ParseSiteList(std::string_view bytes);

// Reads the whole file, into one allocation of its size; a missing or unreadable file
// (a directory included) reads as no bytes.
std::string ReadWholeFile(const std::filesystem::path& path);

// Adds one row per line of `file` at the top of `store`, so the file's last line ends
// up as row 0. Does not clear the store first.
void LoadSiteList(RowStore& store, const std::filesystem::path& file);

// The same, from the site-list file in the run directory.
void LoadSiteList(RowStore& store);

}  // namespace tarvelo
