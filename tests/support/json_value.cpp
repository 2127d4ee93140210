/*
 * Reads one JSON text into a JsonValue tree by recursive descent. ReadJson builds a Reader over
 * the text, and Document calls Value at depth 0. Value looks at the next non-blank byte and hands
 * off to the object, array, string, literal or number reader; objects and arrays call Value again
 * one level deeper. Every reader moves the shared cursor at_ forward and returns nothing on its
 * first error, which unwinds to Document as an empty result. Document succeeds only when nothing
 * but blanks follows the value.
 */
#include "support/json_value.h"

#include <charconv>
#include <cstdint>

namespace tarvelo::test {
namespace {

// Nesting deeper than this is refused rather than risking the test's stack.
constexpr int kDeepest = 64;

// Keeps a view of the text rather than a copy, so the text must outlive the Reader; at_ only ever
// moves forward.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    std::optional<JsonValue> Document()
    {
        std::optional<JsonValue> value = Value(0);
        // Trailing blanks are allowed, but anything else after the value fails the read, so "1 2"
        // is refused.
        SkipBlanks();
        if (!value || at_ != text_.size())
            return std::nullopt;
        return value;
    }

private:
    void SkipBlanks()
    {
        while (at_ < text_.size()
               && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
            ++at_;
    }

    // Blanks before the character are skipped, so separators may have blanks around them. On a
    // miss the cursor stays past those blanks.
    bool Take(char c)
    {
        SkipBlanks();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }

    // No blanks are skipped here, and substr clips at the end, so "tru" at the end of the text
    // simply fails the comparison.
    bool TakeWord(std::string_view word)
    {
        if (text_.substr(at_, word.size()) != word)
            return false;
        at_ += word.size();
        return true;
    }

    std::optional<JsonValue> Value(int depth)
    {
        SkipBlanks();
        // The root is at depth 0, so a value that would sit inside 65 containers is refused.
        if (at_ >= text_.size() || depth > kDeepest)
            return std::nullopt;
        const char c = text_[at_];
        if (c == '{')
            return ObjectValue(depth);
        if (c == '[')
            return ArrayValue(depth);
        if (c == '"') {
            std::optional<std::string> text = StringValue();
            if (!text)
                return std::nullopt;
            return JsonValue{std::move(*text)};
        }
        if (TakeWord("true"))
            return JsonValue{true};
        if (TakeWord("false"))
            return JsonValue{false};
        if (TakeWord("null"))
            return JsonValue{nullptr};
        // Anything not matched above, stray letters included, falls through to NumberValue, which
        // fails when no digit follows.
        return NumberValue();
    }

    std::optional<JsonValue> ObjectValue(int depth)
    {
        // Steps over the '{' that Value saw.
        ++at_;
        JsonValue::Object members;
        // Only an empty object ends here. Otherwise a member must follow each comma, so {"a":1,}
        // fails at the quote check.
        if (Take('}'))
            return JsonValue{std::move(members)};
        do {
            SkipBlanks();
            if (at_ >= text_.size() || text_[at_] != '"')
                return std::nullopt;
            std::optional<std::string> name = StringValue();
            if (!name || !Take(':'))
                return std::nullopt;
            std::optional<JsonValue> member = Value(depth + 1);
            // emplace leaves the map unchanged and reports false when the name is already present,
            // which turns a repeated name into a failed read.
            if (!member || !members.emplace(std::move(*name), std::move(*member)).second)
                return std::nullopt;
        } while (Take(','));
        if (!Take('}'))
            return std::nullopt;
        return JsonValue{std::move(members)};
    }

    std::optional<JsonValue> ArrayValue(int depth)
    {
        ++at_;
        JsonValue::Array items;
        // A trailing comma as in "[1,]" leaves Value facing ']', which falls to NumberValue and
        // fails.
        if (Take(']'))
            return JsonValue{std::move(items)};
        do {
            std::optional<JsonValue> item = Value(depth + 1);
            if (!item)
                return std::nullopt;
            items.push_back(std::move(*item));
        } while (Take(','));
        if (!Take(']'))
            return std::nullopt;
        return JsonValue{std::move(items)};
    }

    std::optional<JsonValue> NumberValue()
    {
        // JSON's grammar is narrower than from_chars': no '+', no leading zeros, digits
        // on both sides of a point.
        const std::size_t start = at_;
        if (at_ < text_.size() && text_[at_] == '-')
            ++at_;
        const std::size_t digits = at_;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9')
            ++at_;
        // At least one integer digit is required, and a leading zero must stand alone: "0" and
        // "0.5" pass, while "01" and "-" fail. text_[digits] is read only once a digit has been
        // seen.
        if (at_ == digits || (text_[digits] == '0' && at_ - digits > 1))
            return std::nullopt;
        if (at_ < text_.size() && text_[at_] == '.') {
            const std::size_t fraction = ++at_;
            while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9')
                ++at_;
            if (at_ == fraction)
                return std::nullopt;
        }
        if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
            ++at_;
            if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-'))
                ++at_;
            const std::size_t exponent = at_;
            while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9')
                ++at_;
            if (at_ == exponent)
                return std::nullopt;
        }
        double number = 0;
        const char* first = text_.data() + start;
        const char* last = text_.data() + at_;
        // The grammar walk has already fixed where the number ends, so from_chars must consume
        // exactly that span.
        if (std::from_chars(first, last, number).ptr != last)
            return std::nullopt;
        return JsonValue{number};
    }

    std::optional<unsigned> Hex4()
    {
        if (text_.size() - at_ < 4)
            return std::nullopt;
        unsigned code = 0;
        const char* first = text_.data() + at_;
        if (std::from_chars(first, first + 4, code, 16).ptr != first + 4)
            return std::nullopt;
        at_ += 4;
        return code;
    }

    // The lead byte carries the length marker and the top bits, and each continuation byte carries
    // 6 more bits. For example, 0xE9 gives 0xC0|3 = C3, then 0x80|0x29 = A9.
    static void AppendUtf8(std::string& out, std::uint32_t code)
    {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    std::optional<std::string> StringValue()
    {
        // The caller has already checked that this byte is '"'.
        ++at_;  // the opening quote
        std::string out;
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"')
                return out;
            if (static_cast<unsigned char>(c) < 0x20)
                return std::nullopt;  // a control byte must be escaped
            if (c != '\\') {
                // Bytes at or above 0x80 are copied unchanged, with no check that they form UTF-8.
                out += c;
                continue;
            }
            if (at_ >= text_.size())
                return std::nullopt;
            const char escape = text_[at_++];
            switch (escape) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '/':
                out += '/';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                std::optional<unsigned> code = Hex4();
                if (!code)
                    return std::nullopt;
                std::uint32_t full = *code;
                if (full >= 0xD800 && full < 0xDC00) {
                    if (!TakeWord("\\u"))
                        return std::nullopt;
                    const std::optional<unsigned> low = Hex4();
                    if (!low || *low < 0xDC00 || *low >= 0xE000)
                        return std::nullopt;
                    full = 0x10000 + ((full - 0xD800) << 10) + (*low - 0xDC00);
                } else if (full >= 0xDC00 && full < 0xE000) {
                    return std::nullopt;
                }
                AppendUtf8(out, full);
                break;
            }
            default:
                return std::nullopt;
            }
        }
        return std::nullopt;  // no closing quote
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

}  // namespace

// Object's comparator is std::less<>, so find takes the string_view without building a
// std::string.
const JsonValue* JsonValue::Member(std::string_view name) const
{
    const Object* members = Members();
    if (members == nullptr)
        return nullptr;
    const auto found = members->find(name);
    return found == members->end() ? nullptr : &found->second;
}

std::optional<JsonValue> ReadJson(std::string_view text)
{
    return Reader(text).Document();
}

}  // namespace tarvelo::test
