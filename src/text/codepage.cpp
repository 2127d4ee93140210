#include "text/codepage.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "text/zero_terminated.h"

namespace tarvelo {
namespace {

// ICU's name for the Windows code page 936 table (0x80 is the euro sign).
constexpr const char* kGbkConverterName = "windows-936-2000";

// Non-ASCII text goes through ICU in pieces of at most this many UTF-16 units, so the
// scratch space stays on the stack whatever the size of the page.
constexpr std::ptrdiff_t kChunkUnits = 2048;

// ICU's own substitute callback silently drops default-ignorable characters such as
// U+200B and U+FEFF; they must become "?" like every other character GBK lacks.
void WriteQuestionMark(const void*, UConverterFromUnicodeArgs* args, const UChar*, int32_t, UChar32,
                       UConverterCallbackReason reason, UErrorCode* error)
{
    if (reason != UCNV_UNASSIGNED && reason != UCNV_ILLEGAL && reason != UCNV_IRREGULAR)
        return;
    *error = U_ZERO_ERROR;
    ucnv_cbFromUWriteBytes(args, "?", 1, 0, error);
}

// An ICU converter keeps conversion state, so each thread opens its own once and keeps
// it for the thread's life.
class ThreadGbkConverter {
public:
    ThreadGbkConverter()
    {
        UErrorCode error = U_ZERO_ERROR;
        UConverter* converter = ucnv_open(kGbkConverterName, &error);
        if (U_FAILURE(error))
            return;
        ucnv_setFromUCallBack(converter, WriteQuestionMark, nullptr, nullptr, nullptr, &error);
        ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &error);
        if (U_FAILURE(error)) {
            ucnv_close(converter);
            return;
        }
        converter_ = converter;
    }
    ~ThreadGbkConverter()
    {
        if (converter_ != nullptr)
            ucnv_close(converter_);
    }
    ThreadGbkConverter(const ThreadGbkConverter&) = delete;
    ThreadGbkConverter& operator=(const ThreadGbkConverter&) = delete;

    UConverter* Get() const { return converter_; }

private:
    UConverter* converter_ = nullptr;
};

UConverter* GbkConverter()
{
    thread_local ThreadGbkConverter converter;
    return converter.Get();
}

// ASCII is the same in UTF-8 and GBK, and it is most of any page: such runs are copied
// as they are and only the rest goes through ICU.
std::ptrdiff_t AsciiRunEnd(const std::uint8_t* s, std::ptrdiff_t i, std::ptrdiff_t n)
{
#if defined(__SSE2__)
    for (; n - i >= 16; i += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const int high = _mm_movemask_epi8(block);
        if (high != 0)
            return i + __builtin_ctz(static_cast<unsigned>(high));
    }
#endif
    while (i < n && s[i] < 0x80)
        ++i;
    return i;
}

constexpr bool IsGbkLeadByte(std::uint8_t b)
{
    return b >= 0x81 && b <= 0xfe;
}

// The GBK bytes of every code point of the Basic Multilingual Plane, as ICU writes them:
// one byte below 0x100, else lead byte * 256 + trail byte. Looking a character up costs
// far less than a call into ICU, and Chinese text is most of what is not ASCII.
using BmpGbkTable = std::array<std::uint16_t, 0x10000>;
// Code points the table does not answer for (surrogates, and any that would need more
// than two bytes); these go to ICU one by one.
constexpr std::uint16_t kNotInTable = 0xffff;

bool EncodeWithIcu(UConverter* converter, UChar32 c, char*& out, char* outLimit)
{
    UChar units[2];
    int32_t count = 0;
    U16_APPEND_UNSAFE(units, count, c);
    const UChar* unit = units;
    UErrorCode error = U_ZERO_ERROR;
    ucnv_fromUnicode(converter, &out, outLimit, &unit, units + count, nullptr, true, &error);
    if (U_FAILURE(error)) {
        ucnv_resetFromUnicode(converter);
        return false;
    }
    return true;
}

std::unique_ptr<BmpGbkTable> BuildBmpTable()
{
    UConverter* converter = GbkConverter();
    if (converter == nullptr)
        return nullptr;
    auto table = std::make_unique<BmpGbkTable>();
    for (UChar32 c = 0; c <= 0xffff; ++c) {
        if (U_IS_SURROGATE(c)) {
            (*table)[c] = kNotInTable;
            continue;
        }
        char bytes[8] = {};
        char* out = bytes;
        if (!EncodeWithIcu(converter, c, out, bytes + sizeof bytes))
            return nullptr;
        const auto length = out - bytes;
        const auto first = static_cast<std::uint8_t>(bytes[0]);
        const auto second = static_cast<std::uint8_t>(bytes[1]);
        if (length == 1)
            (*table)[c] = first;
        else if (length == 2 && first >= 0x81)
            (*table)[c] = static_cast<std::uint16_t>(first << 8 | second);
        else
            (*table)[c] = kNotInTable;
    }
    ucnv_resetFromUnicode(converter);
    return table;
}

// Null when ICU could not be asked; the conversion then goes through ICU throughout.
const BmpGbkTable* BmpToGbk()
{
    static const std::unique_ptr<BmpGbkTable> table = BuildBmpTable();
    return table.get();
}

// Converts the `n` bytes at `s` to GBK at `out`, which may be `s` itself: no character
// takes more bytes in GBK than in UTF-8 (and "?" is one byte), so writing never
// overtakes reading. The length written, or -1 when ICU fails.
std::ptrdiff_t ConvertUtf8ToGbk(const std::uint8_t* s, std::ptrdiff_t n, char* out)
{
    UConverter* converter = GbkConverter();
    if (converter == nullptr)
        return -1;
    ucnv_resetFromUnicode(converter);
    const BmpGbkTable* table = BmpToGbk();
    char* const outStart = out;

    std::ptrdiff_t i = 0;
    while (i < n) {
        const std::ptrdiff_t asciiEnd = AsciiRunEnd(s, i, n);
        const auto run = static_cast<std::size_t>(asciiEnd - i);
        if (out != reinterpret_cast<const char*>(s + i))
            std::memmove(out, s + i, run);
        out += run;
        i = asciiEnd;

        // ICU's decoder rule: one U+FFFD per maximal bad subpart, which never swallows
        // an ASCII byte.
        while (i < n && s[i] >= 0x80) {
            UChar32 c;
            U8_NEXT_OR_FFFD(s, i, n, c);
            const std::uint16_t entry = table != nullptr && c <= 0xffff ? (*table)[c] : kNotInTable;
            if (entry < 0x100) {
                *out++ = static_cast<char>(entry);
            } else if (entry != kNotInTable) {
                *out++ = static_cast<char>(entry >> 8);
                *out++ = static_cast<char>(entry & 0xff);
            } else if (!EncodeWithIcu(converter, c, out, outStart + i)) {
                // The limit is where reading has got to, so ICU cannot overwrite unread input.
                return -1;
            }
        }
    }
    return out - outStart;
}

}  // namespace

std::string Utf8ToGbk(std::string_view utf8)
{
    utf8 = UpToZeroByte(utf8);
    if (utf8.empty())
        return {};
    std::string gbk(utf8.size(), '\0');
    const std::ptrdiff_t length = ConvertUtf8ToGbk(reinterpret_cast<const std::uint8_t*>(utf8.data()),
                                                   static_cast<std::ptrdiff_t>(utf8.size()), gbk.data());
    if (length < 0)
        return {};
    gbk.resize(static_cast<std::size_t>(length));
    return gbk;
}

void Utf8ToGbkInPlace(std::string& text)
{
    text.resize(UpToZeroByte(text).size());
    const std::ptrdiff_t length = ConvertUtf8ToGbk(reinterpret_cast<const std::uint8_t*>(text.data()),
                                                   static_cast<std::ptrdiff_t>(text.size()), text.data());
    text.resize(length < 0 ? 0 : static_cast<std::size_t>(length));
}

std::string GbkToUtf8(std::string_view gbk)
{
    gbk = UpToZeroByte(gbk);
    if (gbk.empty())
        return {};
    UConverter* converter = GbkConverter();
    if (converter == nullptr)
        return {};
    ucnv_resetToUnicode(converter);

    const auto* s = reinterpret_cast<const std::uint8_t*>(gbk.data());
    const auto n = static_cast<std::ptrdiff_t>(gbk.size());
    std::string utf8;
    utf8.reserve(gbk.size() + gbk.size() / 2);
    UChar units[kChunkUnits];
    char bytes[kChunkUnits * 3];

    std::ptrdiff_t i = 0;
    while (i < n) {
        const std::ptrdiff_t asciiEnd = AsciiRunEnd(s, i, n);
        utf8.append(gbk.data() + i, static_cast<std::size_t>(asciiEnd - i));
        i = asciiEnd;
        if (i == n)
            break;

        // A lead byte takes the next byte with it, even an ASCII one: ICU either reads the
        // pair as one character or rejects the second byte and reads it on its own, so
        // the piece ends on a character boundary either way. Each byte yields at most one
        // UTF-16 unit.
        std::ptrdiff_t end = i;
        while (end < n && s[end] >= 0x80 && end - i < kChunkUnits - 1)
            end += IsGbkLeadByte(s[end]) && end + 1 < n ? 2 : 1;

        const char* source = gbk.data() + i;
        UChar* unit = units;
        UErrorCode error = U_ZERO_ERROR;
        // Flushing makes a lead byte left alone at the end come out as U+FFFD.
        ucnv_toUnicode(converter, &unit, units + kChunkUnits, &source, gbk.data() + end, nullptr, true, &error);
        if (U_FAILURE(error)) {
            ucnv_resetToUnicode(converter);
            return {};
        }
        const auto count = static_cast<int32_t>(unit - units);
        int32_t length = 0;
        for (int32_t k = 0; k < count;) {
            UChar32 c;
            // ucnv_toUnicode wrote the first `count` units, which the analyzer cannot see.
            U16_NEXT_OR_FFFD(units, k, count, c);  // NOLINT(clang-analyzer-core.uninitialized.Assign)
            U8_APPEND_UNSAFE(bytes, length, c);
        }
        utf8.append(bytes, static_cast<std::size_t>(length));
        i = end;
    }
    return utf8;
}

}  // namespace tarvelo
