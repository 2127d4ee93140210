#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "history/history_store.h"
#include "sitelist/row_store.h"

namespace tarvelo::test {

// A fresh directory under the system's temporary one, removed with all it holds.
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    // The names of everything in it, sorted, so a stray journal file shows up.
    std::vector<std::string> Entries() const;

private:
    std::filesystem::path path_;
};

std::string ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, std::string_view bytes);

// A result cell as a test writes it: UTF-8 text, its outcome and the outcome's detail.
struct Cell {
    std::string_view text;
    Outcome outcome = Outcome::kAnswered;
    std::string_view detail = {};
};

// A finished row as the list holds it (GBK texts): the domain, the kept keyword field
// and cells 1 to 8.
RowSnapshot MakeRow(std::string_view domain, std::string_view keywords, const std::array<Cell, 8>& cells);

// A typical row of a pass that went well: a domain of about twelve characters, three
// keywords, short answers and no details.
RowSnapshot TypicalRow(std::string_view domain);

// A time given as milliseconds since 1970-01-01 UTC.
inline std::chrono::system_clock::time_point UtcMilliseconds(std::int64_t milliseconds)
{
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(milliseconds));
}

}  // namespace tarvelo::test
