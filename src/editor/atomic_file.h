#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tarvelo {

struct FileWriteResult {
    bool ok = false;
    std::string error;  // what went wrong, in the system's words; empty on success
};

// Replaces the content of `path` with `bytes` so that the file is always either the
// old content or the new one: the bytes go to a temporary file in the same directory,
// are flushed to disk and renamed over the target. An existing file keeps its
// permission bits; a symbolic link is followed and its target replaced. On failure
// the old file is untouched and no temporary file is left behind.
FileWriteResult WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace tarvelo
