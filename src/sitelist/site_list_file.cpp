#include "sitelist/site_list_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>

#include "files/regular_file.h"
#include "files/run_directory.h"
#include "text/codepage.h"
#include "text/gbk_characters.h"

namespace tarvelo {
namespace {

constexpr std::string_view kUtf8ByteOrderMark = "\xef\xbb\xbf";
constexpr std::size_t kNoFault = std::string_view::npos;

// Why a file is refused at a byte, worded to follow "第 N 行".
constexpr const char* kZeroByteWhy = "含有零字节（NUL）";
constexpr const char* kNotGbkWhy = "含有不是 GBK 编码的字节";
constexpr const char* kNotUtf8Why = "不是有效的 UTF-8 文字（文件开头的 BOM 表示文件是 UTF-8 编码）";

// Calls `use` with each non-empty line of `bytes`, without its line end. Neither LF nor
// CR can be the second byte of a GBK character, so a plain byte search finds every line
// end, and a CR just before an LF is part of that line end.
template <typename Use>
void ForEachLine(std::string_view bytes, Use&& use)
{
    const char* at = bytes.data();
    const char* const end = at + bytes.size();
    while (at < end) {
        const void* lf = std::memchr(at, '\n', static_cast<std::size_t>(end - at));
        const char* lineEnd = lf ? static_cast<const char*>(lf) : end;
        const char* next = lf ? lineEnd + 1 : end;
        if (lf && lineEnd > at && lineEnd[-1] == '\r')
            --lineEnd;
        if (lineEnd > at)
            use(std::string_view(at, static_cast<std::size_t>(lineEnd - at)));
        at = next;
    }
}

// The 1-based line that holds byte `offset`.
int LineOf(std::string_view bytes, std::size_t offset)
{
    offset = std::min(offset, bytes.size());
    return 1 + static_cast<int>(std::count(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
}

enum class GbkFault { kNone, kZeroByte, kNotGbk };

struct GbkCheck {
    GbkFault fault = GbkFault::kNone;
    std::size_t at = kNoFault;
    bool hasNonAscii = false;
};

// The first zero byte or byte that begins no GBK character (0xFF, or a lead byte
// without its second byte), walking character by character. 0x80 is a character of
// code page 936 (the euro sign).
GbkCheck CheckGbk(std::string_view bytes)
{
    GbkCheck check;
    const std::size_t size = bytes.size();
    for (std::size_t i = 0; i < size;) {
        // Eight ASCII bytes at a time, none of them zero: most of a list is domains.
        constexpr std::uint64_t kOnes = 0x0101010101010101;
        constexpr std::uint64_t kHighBits = 0x8080808080808080;
        std::uint64_t word = 0;
        if (size - i >= sizeof word) {
            std::memcpy(&word, bytes.data() + i, sizeof word);
            if ((word & kHighBits) == 0 && ((word - kOnes) & ~word & kHighBits) == 0) {
                i += sizeof word;
                continue;
            }
        }
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte < 0x80) {
            if (byte == 0)
                return {GbkFault::kZeroByte, i, check.hasNonAscii};
            ++i;
            continue;
        }
        check.hasNonAscii = true;
        if (byte == 0x80) {
            ++i;
            continue;
        }
        if (GbkCharacterLength(bytes, i) != 2)
            return {GbkFault::kNotGbk, i, true};
        i += 2;
    }
    return check;
}

// The length of the well-formed UTF-8 character at `at`, or 0 when none begins there
// (overlong forms, surrogates and code points past U+10FFFF included).
std::size_t Utf8CharacterLength(std::string_view bytes, std::size_t at)
{
    const auto lead = static_cast<unsigned char>(bytes[at]);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : low;
        high = lead == 0xED ? 0x9F : high;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : low;
        high = lead == 0xF4 ? 0x8F : high;
    } else {
        return 0;
    }
    if (bytes.size() - at < length)
        return 0;
    const auto second = static_cast<unsigned char>(bytes[at + 1]);
    if (second < low || second > high)
        return 0;
    for (std::size_t k = 2; k < length; ++k) {
        const auto next = static_cast<unsigned char>(bytes[at + k]);
        if (next < 0x80 || next > 0xBF)
            return 0;
    }
    return length;
}

// The first byte that begins no UTF-8 character, or kNoFault.
std::size_t FirstNonUtf8(std::string_view bytes)
{
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t length = Utf8CharacterLength(bytes, i);
        if (length == 0)
            return i;
        i += length;
    }
    return kNoFault;
}

char32_t CodePointOf(std::string_view character)
{
    const auto lead = static_cast<unsigned char>(character[0]);
    if (character.size() == 1)
        return lead;
    char32_t value = character.size() == 2 ? lead & 0x1Fu : character.size() == 3 ? lead & 0x0Fu : lead & 0x07u;
    for (std::size_t k = 1; k < character.size(); ++k)
        value = (value << 6) | (static_cast<unsigned char>(character[k]) & 0x3Fu);
    return value;
}

std::size_t CountQuestionMarks(std::string_view text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '?'));
}

// The first character of well-formed UTF-8 `text` that GBK cannot hold (the converter
// writes "?" for it), with the line it is on; only called once the whole text was seen
// to lose one.
SiteListRefusal FindCharacterWithoutGbkForm(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = Utf8CharacterLength(text, i);
        const std::string_view character = text.substr(i, std::max<std::size_t>(length, 1));
        if (length > 1 && Utf8ToGbk(character) == "?") {
            char codePoint[16];
            // At most "U+10FFFF": the buffer always holds it.
            static_cast<void>(
                std::snprintf(codePoint, sizeof codePoint, "U+%04X", static_cast<unsigned>(CodePointOf(character))));
            return {LineOf(text, i), "含有 GBK 无法表示的字符“" + std::string(character) + "”（" + codePoint + "）"};
        }
        i += character.size();
    }
    return {LineOf(text, text.size()), "含有 GBK 无法表示的字符"};
}

SiteListContent Refused(int line, std::string reason)
{
    return {{}, SiteListRefusal{line, std::move(reason)}};
}

SiteListContent DecodeUtf8(std::string_view text)
{
    if (const void* zero = text.empty() ? nullptr : std::memchr(text.data(), 0, text.size()))
        return Refused(LineOf(text, static_cast<std::size_t>(static_cast<const char*>(zero) - text.data())),
                       kZeroByteWhy);
    if (const std::size_t bad = FirstNonUtf8(text); bad != kNoFault)
        return Refused(LineOf(text, bad), kNotUtf8Why);
    const std::string gbk = Utf8ToGbk(text);
    if (CountQuestionMarks(gbk) != CountQuestionMarks(text)) {
        SiteListRefusal refusal = FindCharacterWithoutGbkForm(text);
        return Refused(refusal.line, std::move(refusal.reason));
    }
    return {ParseSiteList(gbk), std::nullopt};
}

// The bytes of a site list as they are read, checked block by block: reading stops at
// the first byte that refuses the file, so a file of zero bytes or a binary is refused
// after its first block, and no more is held than the lines before it.
class CheckedBytes {
public:
    // False once the file is refused.
    bool Take(std::string_view block)
    {
        bytes_.append(block);
        Check(false);
        return !refusal_;
    }
    // The refusal found once the last block is in, if any.
    std::optional<SiteListRefusal> Finish()
    {
        if (!refusal_)
            Check(true);
        return refusal_;
    }
    const std::string& Bytes() const { return bytes_; }

private:
    void Check(bool last)
    {
        if (!utf8_) {
            if (bytes_.size() < kUtf8ByteOrderMark.size() && !last)
                return;
            utf8_ = std::string_view(bytes_).starts_with(kUtf8ByteOrderMark);
            checked_ = *utf8_ ? kUtf8ByteOrderMark.size() : 0;
        }
        const std::string_view rest = std::string_view(bytes_).substr(checked_);
        // A character cut by the block's end is looked at again with the next block.
        const auto cut = [&](std::size_t at) { return !last && rest.size() - at < 4; };
        if (*utf8_) {
            const void* zeroAt = rest.empty() ? nullptr : std::memchr(rest.data(), 0, rest.size());
            const std::size_t zero =
                zeroAt ? static_cast<std::size_t>(static_cast<const char*>(zeroAt) - rest.data()) : kNoFault;
            const std::size_t bad = FirstNonUtf8(rest);
            if (zero != kNoFault && (bad == kNoFault || zero < bad))
                return Refuse(checked_ + zero, kZeroByteWhy);
            if (bad == kNoFault)
                checked_ = bytes_.size();
            else if (cut(bad))
                checked_ += bad;
            else
                Refuse(checked_ + bad, kNotUtf8Why);
            return;
        }
        const GbkCheck check = CheckGbk(rest);
        if (check.fault == GbkFault::kZeroByte)
            return Refuse(checked_ + check.at, kZeroByteWhy);
        if (check.fault == GbkFault::kNone)
            checked_ = bytes_.size();
        else if (cut(check.at))
            checked_ += check.at;
        else
            Refuse(checked_ + check.at, kNotGbkWhy);
    }

    void Refuse(std::size_t at, const char* why) { refusal_ = SiteListRefusal{LineOf(bytes_, at), why}; }

    std::string bytes_;
    std::size_t checked_ = 0;
    std::optional<bool> utf8_;
    std::optional<SiteListRefusal> refusal_;
};

// A file that gave no bytes to check: refused as a whole, or read as no rows.
SiteListContent Unread(FileRead read)
{
    switch (read.problem) {
    case FileReadProblem::kNone:
        break;
    case FileReadProblem::kNotRegular:
        return {{}, SiteListRefusal{0, std::move(read.why)}};
    case FileReadProblem::kTooLarge:
        return {{}, SiteListRefusal{0, "文件太大（超过 " + std::to_string(kMaxSiteListBytes >> 30) + " GB）"}};
    case FileReadProblem::kMissing:
    case FileReadProblem::kUnreadable:
        break;
    }
    return {};
}

}  // namespace

std::string DescribeRefusal(const SiteListRefusal& refusal)
{
    if (refusal.line <= 0)
        return refusal.reason;
    return "第 " + std::to_string(refusal.line) + " 行" + refusal.reason;
}

SiteListContent DecodeSiteList(const std::string& bytes)
{
    const std::string_view text(bytes);
    if (text.substr(0, kUtf8ByteOrderMark.size()) == kUtf8ByteOrderMark)
        return DecodeUtf8(text.substr(kUtf8ByteOrderMark.size()));

    const GbkCheck check = CheckGbk(text);
    if (check.fault == GbkFault::kZeroByte)
        return Refused(LineOf(text, check.at), kZeroByteWhy);
    if (check.fault == GbkFault::kNotGbk)
        return Refused(LineOf(text, check.at), kNotGbkWhy);
    // A GBK text whose every character also reads as well-formed UTF-8 is all but
    // unknown, while a UTF-8 list saved without a mark is common, and read as GBK would
    // be looked up with garbled keywords.
    if (check.hasNonAscii && FirstNonUtf8(text) == kNoFault) {
        const auto* const firstNonAscii =
            std::find_if(text.begin(), text.end(), [](char byte) { return static_cast<unsigned char>(byte) >= 0x80; });
        return Refused(LineOf(text, static_cast<std::size_t>(firstNonAscii - text.begin())),
                       "是 UTF-8 编码的文字，但文件开头没有 UTF-8 的 BOM");
    }
    return {ParseSiteList(text), std::nullopt};
}

std::vector<SiteListEntry> ParseSiteList(std::string_view bytes)
{
    // Counting the lines first sizes the result once, with no room to spare.
    std::size_t lineCount = 0;
    ForEachLine(bytes, [&lineCount](std::string_view) { ++lineCount; });
    std::vector<SiteListEntry> entries;
    entries.reserve(lineCount);

    ForEachLine(bytes, [&entries](std::string_view line) {
        // The search stops at the second bar however many follow: the rest of the line
        // is kept whole, as the tail. Each field is built once at its exact size.
        const std::size_t firstBar = FindGbkText(line, "|");
        if (firstBar == std::string_view::npos) {
            entries.push_back({std::string(line), std::string(), std::string()});
            return;
        }
        const std::size_t keywordsAt = firstBar + 1;
        const std::size_t secondBar = FindGbkText(line, "|", keywordsAt);
        if (secondBar == std::string_view::npos) {
            entries.push_back(
                {std::string(line.substr(0, firstBar)), std::string(line.substr(keywordsAt)), std::string()});
            return;
        }
        entries.push_back({std::string(line.substr(0, firstBar)),
                           std::string(line.substr(keywordsAt, secondBar - keywordsAt)),
                           std::string(line.substr(secondBar))});
    });
    return entries;
}

std::string ReadWholeFile(const std::filesystem::path& path)
{
    return ReadRegularFile(path, kMaxSiteListBytes).bytes;
}

FileStamp StampOf(const std::filesystem::path& file)
{
    struct stat status {};
    if (file.empty() || stat(file.c_str(), &status) != 0)
        return {};
    return {true, static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
            static_cast<std::int64_t>(status.st_size),
            static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec};
}

SiteListContent ReadSiteList(const std::filesystem::path& file)
{
    if (file.empty())
        return {};
    try {
        CheckedBytes bytes;
        FileRead read = ReadRegularFileInBlocks(file, kMaxSiteListBytes,
                                                [&bytes](std::string_view block) { return bytes.Take(block); });
        if (read.problem == FileReadProblem::kNone) {
            if (std::optional<SiteListRefusal> refusal = bytes.Finish())
                return {{}, std::move(refusal)};
            return DecodeSiteList(bytes.Bytes());
        }
        return Unread(std::move(read));
    } catch (const std::bad_alloc&) {
        // A list too big for the memory there is: refused like any other, never a crash.
        return {{}, SiteListRefusal{0, "内存不足，读不完这个文件"}};
    }
}

std::optional<SiteListRefusal> LoadSiteList(RowStore& store, const std::filesystem::path& file)
{
    SiteListContent content = ReadSiteList(file);
    if (content.refusal)
        return content.refusal;
    AddSiteListRows(store, std::move(content.entries));
    return std::nullopt;
}

void AddSiteListRows(RowStore& store, std::vector<SiteListEntry> entries)
{
    // Each line goes in at the top, so the block is the file's lines in reverse order.
    std::reverse(entries.begin(), entries.end());
    store.InsertRows(0, std::move(entries));
}

std::optional<SiteListRefusal> LoadSiteList(RowStore& store)
{
    return LoadSiteList(store, SiteListPath());
}

}  // namespace tarvelo
