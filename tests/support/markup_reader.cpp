/*
 * Reads a strict, XML-shaped document into a MarkupNode tree, and reports any failure as a message
 * naming the byte where reading stopped. ReadMarkup runs Reader::Document. Document first checks
 * the whole text as UTF-8 of allowed characters, then skips an optional DOCTYPE and any comments,
 * reads one root element, and requires that only blanks and comments follow it. Element and
 * Content call each other recursively, one depth level per nested element, all moving the shared
 * cursor at_. The method that finds a fault stores its message in problem_, and Document prefixes
 * that message with the byte offset. Find, AllText and Attribute then query the finished tree.
 */
#include "support/markup_reader.h"

#include <charconv>
#include <cstdint>

namespace tarvelo::test {
namespace {

// Nesting deeper than this is refused rather than risking the test's stack.
constexpr int kDeepest = 256;

// Names use ASCII letters, '_' and ':' only; a byte above 0x7F never starts or continues a name.
bool NameStart(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}

bool NameChar(char c)
{
    return NameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool Blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// A character markup may hold at all: no controls but tab and line ends, no surrogate.
bool AllowedCharacter(std::uint32_t code)
{
    // Below 0x20 only tab, line feed and carriage return pass, so NUL and the other controls fail.
    if (code < 0x20)
        return code == '\t' || code == '\n' || code == '\r';
    // Surrogates, U+FFFE, U+FFFF and codes past U+10FFFF are refused, whether they arrive as bytes
    // or through a numeric reference.
    return !(code >= 0xD800 && code <= 0xDFFF) && code != 0xFFFE && code != 0xFFFF && code <= 0x10FFFF;
}

// For example, 0x4E2D becomes E4 B8 AD: 0xE0|4, then 0x80|0x38, then 0x80|0x2D.
void AppendUtf8(std::string& text, std::uint32_t code)
{
    if (code < 0x80) {
        text += static_cast<char>(code);
    } else if (code < 0x800) {
        text += static_cast<char>(0xC0 | (code >> 6));
        text += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        text += static_cast<char>(0xE0 | (code >> 12));
        text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (code >> 18));
        text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// The byte where `text` stops being well-formed UTF-8 of allowed characters, or its size.
std::size_t FirstBadCharacter(std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size()) {
        const auto lead = static_cast<unsigned char>(text[at]);
        std::size_t length = 1;
        std::uint32_t code = lead;
        std::uint32_t least = 0;
        // The lead byte's range sets the sequence length, the payload bits it keeps, and the
        // smallest code that length may carry.
        if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07U;
            least = 0x10000;
        } else if (lead >= 0xE0) {
            length = 3;
            code = lead & 0x0FU;
            least = 0x800;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1FU;
            least = 0x80;
        } else if (lead >= 0x80) {
            return at;
        }
        // A sequence cut off by the end of the text fails before any continuation byte is read.
        if (lead >= 0xF5 || at + length > text.size())
            return at;
        for (std::size_t i = 1; i < length; ++i) {
            const auto next = static_cast<unsigned char>(text[at + i]);
            if ((next & 0xC0U) != 0x80)
                return at;
            code = (code << 6) | (next & 0x3FU);
        }
        // least refuses overlong forms: E0 80 AF builds 0x2F, which is below 0x800, so the read
        // fails at its first byte.
        if (code < least || !AllowedCharacter(code))
            return at;
        at += length;
    }
    return at;
}

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    MarkupRead Document()
    {
        MarkupRead read;
        // The whole text is checked once up front, so later steps can treat every byte as part of
        // an allowed character.
        if (const std::size_t bad = FirstBadCharacter(text_); bad != text_.size())
            return Fail(read, bad, "not UTF-8, or a character markup cannot hold");
        SkipBlanks();
        if (Ahead("<!DOCTYPE")) {
            const std::size_t end = text_.find('>', at_);
            // The DOCTYPE runs to the first '>' and may hold no '<' after its own, so an internal
            // subset that holds declarations is refused.
            if (end == std::string_view::npos || text_.substr(at_, end - at_).find('<', 1) != std::string_view::npos)
                return Fail(read, at_, "unfinished DOCTYPE");
            at_ = end + 1;
        }
        if (!SkipMisc())
            return Fail(read, at_, problem_);
        std::optional<MarkupNode> root = Element(0);
        if (!root)
            return Fail(read, at_, problem_);
        // When SkipMisc succeeded, problem_ is still empty, so leftover content gets its own
        // message.
        if (!SkipMisc() || at_ != text_.size())
            return Fail(read, at_, problem_.empty() ? "something after the root element" : problem_);
        read.root = std::move(root);
        return read;
    }

private:
    // Writes the byte offset and message into problem and returns the result with root still
    // empty.
    static MarkupRead Fail(MarkupRead& read, std::size_t at, const std::string& problem)
    {
        read.problem = "at byte " + std::to_string(at) + ": " + problem;
        return read;
    }

    // substr clips at the end, so a partial match at the end of the text is no match.
    bool Ahead(std::string_view word) const { return text_.substr(at_, word.size()) == word; }

    void SkipBlanks()
    {
        while (at_ < text_.size() && Blank(text_[at_]))
            ++at_;
    }

    // Blanks and comments between the parts of the document.
    bool SkipMisc()
    {
        for (;;) {
            SkipBlanks();
            if (!Ahead("<!--"))
                return true;
            if (!SkipComment())
                return false;
        }
    }

    bool SkipComment()
    {
        // The search starts after "<!--", and the first "--" found must begin "-->", so a "--"
        // inside a comment is refused.
        const std::size_t end = text_.find("--", at_ + 4);
        if (end == std::string_view::npos || text_.substr(end, 3) != "-->") {
            problem_ = "a comment not closed by \"-->\"";
            return false;
        }
        at_ = end + 3;
        return true;
    }

    std::optional<std::string> Name()
    {
        if (at_ >= text_.size() || !NameStart(text_[at_])) {
            problem_ = "a name expected";
            return std::nullopt;
        }
        const std::size_t start = at_;
        while (at_ < text_.size() && NameChar(text_[at_]))
            ++at_;
        return std::string(text_.substr(start, at_ - start));
    }

    // After "&": one reference, decoded onto `out`.
    bool Reference(std::string& out)
    {
        // at_ sits on the '&'. The ';' must come within 10 bytes of it, so the body between them
        // is at most 9 bytes; a distant or missing ';' is reported as a bare "&".
        const std::size_t end = text_.find(';', at_);
        if (end == std::string_view::npos || end - at_ > 10) {
            problem_ = "a bare \"&\"";
            return false;
        }
        const std::string_view body = text_.substr(at_ + 1, end - at_ - 1);
        static constexpr std::pair<std::string_view, char> kNamed[]{
            {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
        for (const auto& [word, c] : kNamed) {
            if (body == word) {
                out += c;
                at_ = end + 1;
                return true;
            }
        }
        // "#x" reads hex and "#" reads decimal. For example, "&#x4E2D;" yields 0x4E2D, which is
        // appended as three UTF-8 bytes.
        std::uint32_t code = 0;
        std::from_chars_result read{};
        if (body.starts_with("#x"))
            read = std::from_chars(body.data() + 2, body.data() + body.size(), code, 16);
        else if (body.starts_with("#"))
            read = std::from_chars(body.data() + 1, body.data() + body.size(), code, 10);
        else
            read.ec = std::errc::invalid_argument;
        // The size check refuses an empty body and "#" alone. The ptr check requires digits to
        // fill the body, so "&#12a;" and "&#x;" fail.
        if (body.size() < 2 || read.ec != std::errc() || read.ptr != body.data() + body.size()
            || !AllowedCharacter(code)) {
            problem_ = "an unknown reference \"&" + std::string(body) + ";\"";
            return false;
        }
        AppendUtf8(out, code);
        at_ = end + 1;
        return true;
    }

    bool AttributeValue(std::string& value)
    {
        if (at_ >= text_.size() || (text_[at_] != '"' && text_[at_] != '\'')) {
            problem_ = "an attribute's value not in quotes";
            return false;
        }
        const char quote = text_[at_++];
        // A value ends only at its own kind of quote, so the other kind may appear inside it.
        // Blanks and line ends are kept as they are.
        while (at_ < text_.size() && text_[at_] != quote) {
            if (text_[at_] == '<') {
                problem_ = "a \"<\" in an attribute's value";
                return false;
            }
            if (text_[at_] == '&') {
                if (!Reference(value))
                    return false;
                continue;
            }
            value += text_[at_++];
        }
        if (at_ >= text_.size()) {
            problem_ = "an attribute's value not closed";
            return false;
        }
        ++at_;
        return true;
    }

    std::optional<MarkupNode> Element(int depth)
    {
        // The root is at depth 0, so elements nested 257 deep pass and the next level is refused.
        if (depth > kDeepest) {
            problem_ = "nested too deep";
            return std::nullopt;
        }
        if (!Ahead("<")) {
            problem_ = "an element expected";
            return std::nullopt;
        }
        ++at_;
        MarkupNode node;
        std::optional<std::string> name = Name();
        if (!name)
            return std::nullopt;
        node.name = std::move(*name);
        for (;;) {
            // before records the cursor so the loop can tell whether a blank separated this
            // attribute from what came before; "<a b='1'c='2'>" fails here.
            const std::size_t before = at_;
            SkipBlanks();
            if (Ahead("/>")) {
                at_ += 2;
                return node;
            }
            if (Ahead(">")) {
                ++at_;
                break;
            }
            if (at_ == before) {
                problem_ = "a blank expected between attributes";
                return std::nullopt;
            }
            std::optional<std::string> attribute = Name();
            if (!attribute)
                return std::nullopt;
            // A linear search over the attributes read so far; a repeated name fails the whole
            // read.
            if (node.Attribute(*attribute) != nullptr) {
                problem_ = "the attribute \"" + *attribute + "\" twice";
                return std::nullopt;
            }
            SkipBlanks();
            if (!Ahead("=")) {
                problem_ = "an attribute without a value";
                return std::nullopt;
            }
            ++at_;
            SkipBlanks();
            std::string value;
            if (!AttributeValue(value))
                return std::nullopt;
            node.attributes.emplace_back(std::move(*attribute), std::move(value));
        }
        // Only elements closed by '>' reach here; "/>" has already returned the node with no
        // children.
        if (!Content(node, depth))
            return std::nullopt;
        return node;
    }

    // What lies between an element's start and its end tag, the end tag included.
    bool Content(MarkupNode& node, int depth)
    {
        std::string text;
        // text gathers characters and decoded references between child elements, and flush turns
        // each run into one text child with an empty name. The clear after the move leaves text
        // empty whatever state the move left it in.
        const auto flush = [&] {
            if (!text.empty())
                node.children.push_back(MarkupNode{{}, {}, {}, std::move(text)});
            text.clear();
        };
        while (at_ < text_.size()) {
            if (Ahead("</")) {
                flush();
                at_ += 2;
                const std::optional<std::string> name = Name();
                if (!name)
                    return false;
                // Names must match exactly, including case.
                if (*name != node.name) {
                    problem_ = "\"</" + *name + ">\" closes \"<" + node.name + ">\"";
                    return false;
                }
                SkipBlanks();
                if (!Ahead(">")) {
                    problem_ = "an end tag not closed";
                    return false;
                }
                ++at_;
                return true;
            }
            // Comments are dropped without flushing, so "a<!--x-->b" yields the single text child
            // "ab".
            if (Ahead("<!--")) {
                if (!SkipComment())
                    return false;
                continue;
            }
            // CDATA sections, processing instructions and other declarations all fail here.
            if (Ahead("<!") || Ahead("<?")) {
                problem_ = "a declaration inside the document";
                return false;
            }
            if (Ahead("<")) {
                flush();
                std::optional<MarkupNode> child = Element(depth + 1);
                if (!child)
                    return false;
                node.children.push_back(std::move(*child));
                continue;
            }
            if (text_[at_] == '&') {
                if (!Reference(text))
                    return false;
                continue;
            }
            if (Ahead("]]>")) {
                problem_ = "\"]]>\" in text";
                return false;
            }
            // Copies one byte at a time; UTF-8 was already checked in Document, so sequences
            // arrive intact.
            text += text_[at_++];
        }
        problem_ = "<" + node.name + "> never closed";
        return false;
    }

    std::string_view text_;
    std::size_t at_ = 0;
    std::string problem_;
};

// A pre-order walk that skips text nodes; an empty element name collects every element, the
// starting one included.
void FindInto(const MarkupNode& node, std::string_view element, std::vector<const MarkupNode*>& found)
{
    if (node.IsText())
        return;
    if (element.empty() || node.name == element)
        found.push_back(&node);
    for (const MarkupNode& child : node.children)
        FindInto(child, element, found);
}

}  // namespace

const std::string* MarkupNode::Attribute(std::string_view attribute) const
{
    // Returns the first match; Element refuses duplicates, so at most one exists in a read tree.
    for (const auto& [key, value] : attributes) {
        if (key == attribute)
            return &value;
    }
    return nullptr;
}

std::string MarkupNode::AllText() const
{
    // Text nodes return their own characters, and elements join their children's text depth-first,
    // so "<a>x<b>y</b>z</a>" gives "xyz".
    if (IsText())
        return text;
    std::string all;
    for (const MarkupNode& child : children)
        all += child.AllText();
    return all;
}

std::vector<const MarkupNode*> MarkupNode::Find(std::string_view element) const
{
    std::vector<const MarkupNode*> found;
    FindInto(*this, element, found);
    return found;
}

MarkupRead ReadMarkup(std::string_view text)
{
    return Reader(text).Document();
}

}  // namespace tarvelo::test
