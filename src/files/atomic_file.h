#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarvelo {

struct FileWriteResult {
    bool ok = false;
    // The target is a file nobody may write (no write permission bit at all).
    bool readOnlyFile = false;
    // The errno of the step that failed (EACCES for a read-only file); 0 on success.
    int errorNumber = 0;
    std::string error;  // what went wrong, in the system's words; empty on success
    // The target is there but is no regular file (a FIFO, a device, a socket, a folder).
    bool notRegularFile = false;
};

// Replaces the content of `path` with `bytes` so that the file is always either the
// old content or the new one: the bytes go to a temporary file in the same directory,
// are flushed to disk and renamed over the target. An existing file keeps its
// permission bits; a symbolic link is followed and its target replaced. What is no
// regular file (a FIFO, a device such as /dev/null, a socket, a folder) is never
// replaced, whoever the caller is. A file the
// caller may not write is refused even where the directory would allow the rename,
// and so is a file without any write bit (root may write anything, but a read-only
// file says the user wants it kept). On failure the old file is untouched and no
// temporary file is left behind.
// With `mode`, the file gets exactly those permission bits instead, set before any
// byte is written, so content meant to be private is never readable by others.
FileWriteResult WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                                    std::optional<std::filesystem::perms> mode = std::nullopt);

// Why a write failed, in a sentence for the user (UTF-8): "文件是只读的。", "目录不存在。"
// and the like; a rarer failure in the system's own words.
std::string WriteFailureText(const FileWriteResult& result);

}  // namespace tarvelo
