#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tarvelo {

// Why a whole file may not be written over `path`, in Chinese (UTF-8): after its links it
// is there but is no regular file (a folder, a FIFO, a device, a socket), which a save's
// rename would replace with a plain file. Nothing when it is a regular file or absent.
std::optional<std::string> NotRegularTargetProblem(const std::filesystem::path& path);

// Why a whole file cannot be written at `path`, asked before work whose result it would
// hold: the above, a read-only file, or a folder that is not there or not writable.
std::optional<std::string> WritePlaceProblem(const std::filesystem::path& path);

}  // namespace tarvelo
