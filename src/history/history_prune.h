#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tarvelo {

struct PruneResult {
    std::int64_t passes = 0;  // passes dropped, with their rows
    std::int64_t rows = 0;    // rows dropped, of those passes and of no pass
    // Why nothing was dropped, in plain Chinese (UTF-8). A file that does not exist yet
    // is no problem: it has nothing to drop.
    std::optional<std::string> problem;
};

// Drops from the history every pass that started more than `keepDays` days before
// `now`, with its rows, and the rows of no pass that old, in one transaction; then
// gives the freed pages back to the file system. Refuses, unchanged, whatever file the
// writer would refuse. keepDays 0 keeps everything.
PruneResult PruneHistory(const std::filesystem::path& database, int keepDays,
                         std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// "删除了 3 次查询共 600 行结果（30 天以前的）", or that nothing was that old (UTF-8).
std::string DescribePrune(const PruneResult& result, int keepDays);

}  // namespace tarvelo
