#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelo {

// Edits to one text, gathered first and applied together, since every position a
// parser gave refers to the text as it was. Lines count from 1, columns count code
// points from 1, and a byte-order mark is not a column (as toml++ counts them).
class TextEdit {
public:
    explicit TextEdit(std::string_view text);

    // "\r\n" when the text uses it, else "\n": new lines match the old ones.
    std::string_view Newline() const { return newline_; }

    // The byte at a line and column; the end of the text for a place beyond it.
    std::size_t Offset(std::uint32_t line, std::uint32_t column) const;
    std::size_t LineStart(std::uint32_t line) const;
    char At(std::size_t offset) const { return offset < text_.size() ? text_[offset] : '\0'; }

    // Replaces [begin, end) with `text`; begin == end inserts.
    void Replace(std::size_t begin, std::size_t end, std::string text);
    // Text to stand at the start of the line after `line`, on a line of its own.
    void InsertAfterLine(std::uint32_t line, std::string text);
    void Append(std::string text);

    // The text with every edit made. Insertions at a place go before a replacement
    // starting there, each kind in the order it was asked for.
    std::string Result() const;

private:
    struct Change {
        std::size_t begin;
        std::size_t end;
        std::size_t order;
        std::string text;
    };

    std::string_view text_;
    std::size_t bom_ = 0;
    std::vector<std::size_t> lineStarts_;
    std::string newline_;
    std::vector<Change> edits_;
};

}  // namespace tarvelo
