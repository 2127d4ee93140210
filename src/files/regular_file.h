#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tarvelo {

enum class FileReadProblem {
    kNone,
    kMissing,
    kNotRegular,  // a folder, a FIFO, a device
    kTooLarge,
    kUnreadable,  // no permission, or an error of the system
};

struct FileRead {
    FileReadProblem problem = FileReadProblem::kNone;
    std::string bytes;  // the whole file when there is no problem
    std::string why;    // for a problem other than kTooLarge, in Chinese (UTF-8)
};

// Reads the whole regular file at `path`, links followed, reading no more than
// `maxBytes`. It is opened without waiting and judged by what was opened, so a FIFO in
// its place cannot hold the caller up and a device such as /dev/zero is never read.
FileRead ReadRegularFile(const std::filesystem::path& path, std::size_t maxBytes);

// The same file, opened and judged the same way, handed to `use` block by block as it is
// read, so a caller can refuse it at its first bad byte without holding the rest; `use`
// returns false to stop there. The result carries a problem or nothing, never the bytes.
FileRead ReadRegularFileInBlocks(const std::filesystem::path& path, std::size_t maxBytes,
                                 const std::function<bool(std::string_view block)>& use);

}  // namespace tarvelo
