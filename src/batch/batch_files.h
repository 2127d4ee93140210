#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sitelist/own_files.h"

namespace tarvelo {

// Why `path` cannot be read as a site list or settings file, in Chinese, or nothing. A
// missing file is such a reason: a scheduled check must not report success over a list
// it never saw.
std::optional<std::string> ListProblem(const std::filesystem::path& path);

// Why a CSV could not be written to `target`, or nothing (OutputTargetProblem); asked
// before a run rather than after an hour of it.
std::optional<std::string> CsvTargetProblem(const std::filesystem::path& target, const std::vector<OwnFile>& own);

}  // namespace tarvelo
