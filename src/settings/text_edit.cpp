/*
 * Collects byte-range edits against one unchanged source text and builds the edited text in a
 * single pass. The constructor records where each line starts, the byte-order mark's length and
 * the newline the text uses. Offset and LineStart turn parser positions into byte offsets.
 * Replace, InsertAfterLine and Append only queue Changes, and Result sorts them and splices them
 * between copied runs of the source.
 */
#include "settings/text_edit.h"

#include <algorithm>
#include <tuple>

namespace tarvelo {

TextEdit::TextEdit(std::string_view text) : text_(text)
{
    if (text_.substr(0, 3) == "\xEF\xBB\xBF")
        bom_ = 3;
    lineStarts_.push_back(0);
    for (std::size_t i = 0; i < text_.size(); ++i) {
        if (text_[i] == '\n')
            lineStarts_.push_back(i + 1);
    }
    newline_ = text_.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
}

std::size_t TextEdit::Offset(std::uint32_t line, std::uint32_t column) const
{
    std::size_t offset = LineStart(line) + (line == 1 ? bom_ : 0);
    for (std::uint32_t at = 1; at < column && offset < text_.size(); ++at) {
        ++offset;
        // Each column step skips UTF-8 continuation bytes (10xxxxxx), so one step covers a whole
        // code point. For a line starting at byte 0 with "é=1", where é takes two bytes, column 2
        // gives offset 2.
        while (offset < text_.size() && (static_cast<unsigned char>(text_[offset]) & 0xC0) == 0x80)
            ++offset;
    }
    return offset;
}

std::size_t TextEdit::LineStart(std::uint32_t line) const
{
    return line >= 1 && line <= lineStarts_.size() ? lineStarts_[line - 1] : text_.size();
}

void TextEdit::Replace(std::size_t begin, std::size_t end, std::string text)
{
    edits_.push_back({begin, end, edits_.size(), std::move(text)});
}

void TextEdit::InsertAfterLine(std::uint32_t line, std::string text)
{
    const std::size_t at = LineStart(line + 1);
    // Without a trailing newline, text placed at the very end would join the last line.
    if (at == text_.size() && !text_.empty() && text_.back() != '\n')
        text.insert(0, newline_);
    Replace(at, at, std::move(text));
}

void TextEdit::Append(std::string text)
{
    InsertAfterLine(static_cast<std::uint32_t>(lineStarts_.size()), std::move(text));
}

std::string TextEdit::Result() const
{
    std::vector<const Change*> changes;
    for (const Change& change : edits_)
        changes.push_back(&change);
    auto key = [](const Change* change) {
        // At the same begin, an insertion (0) sorts before a replacement (1), and ties keep
        // request order.
        return std::tuple(change->begin, change->begin == change->end ? 0 : 1, change->order);
    };
    std::sort(changes.begin(), changes.end(), [&](const Change* a, const Change* b) { return key(a) < key(b); });
    std::string result;
    std::size_t copied = 0;
    for (const Change* change : changes) {
        if (change->begin > copied)
            result.append(text_.substr(copied, change->begin - copied));
        result += change->text;
        // Taking the max keeps copied from moving back when a change ends inside text already
        // replaced, so no source byte is copied twice.
        copied = std::max(copied, change->end);
    }
    if (copied < text_.size())
        result.append(text_.substr(copied));
    return result;
}

}  // namespace tarvelo
