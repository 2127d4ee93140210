/*
 * Checks the markup reader that the report tests use to read back generated HTML and SVG. Each row
 * gives a document, whether it must be accepted, and the text it holds. An accepted document
 * yields a root whose AllText is compared with the row. A refused one must explain itself with a
 * problem that names the byte where reading stopped.
 */
#include "support/markup_reader.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "support/case_name.h"

namespace tarvelo {
namespace {

// The reader is what tells the report's markup well-formed: it must refuse what a
// browser would silently repair.
struct MarkupCase {
    const char* name;
    std::string markup;
    bool wellFormed;
    const char* text;  // every text inside the root, when well-formed
};

// gtest prints a failing parameter with this overload, so a failure shows the case's name instead
// of a dump of its raw markup bytes.
void PrintTo(const MarkupCase& c, std::ostream* out)
{
    *out << c.name;
}

class MarkupReaderTest : public testing::TestWithParam<MarkupCase> {};

TEST_P(MarkupReaderTest, RefusesWhatIsNotWellFormed)
{
    const MarkupCase& c = GetParam();
    const test::MarkupRead read = test::ReadMarkup(c.markup);
    // Streaming the problem shows why the reader refused a document the row says is well-formed.
    EXPECT_EQ(read.root.has_value(), c.wellFormed) << read.problem;
    if (read.root) {
        EXPECT_EQ(read.root->AllText(), c.text);
    } else {
        EXPECT_TRUE(read.problem.starts_with("at byte ")) << read.problem;
    }
}

// The rows hold the reader stricter than a browser. Void elements must self-close, and attributes
// must be quoted, unique and given a value. Only the five named entities and numeric references to
// non-control characters are accepted. Text must be valid UTF-8 without control bytes, and exactly
// one root may appear, with nothing after it. A doctype and comments are allowed.
INSTANTIATE_TEST_SUITE_P(
    Documents, MarkupReaderTest,
    testing::Values(MarkupCase{"Plain", "<!DOCTYPE html>\n<p a=\"1\" b='2'>x<br/>y</p>\n", true, "xy"},
                    MarkupCase{"References", "<p>&amp;&lt;&gt;&quot;&apos;&#39;&#x4E2D;</p>", true, "&<>\"''中"},
                    MarkupCase{"Comment", "<!-- c --><p>x<!-- d --></p>", true, "x"},
                    MarkupCase{"Unclosed", "<p><b>x</p>", false, ""}, MarkupCase{"NeverClosed", "<p>x", false, ""},
                    MarkupCase{"VoidNotSelfClosed", "<p><br>x</p>", false, ""},
                    MarkupCase{"UnquotedAttribute", "<p a=1>x</p>", false, ""},
                    MarkupCase{"AttributeTwice", "<p a=\"1\" a=\"2\">x</p>", false, ""},
                    MarkupCase{"AttributeWithoutValue", "<p hidden>x</p>", false, ""},
                    MarkupCase{"LessThanInAttribute", "<p a=\"<\">x</p>", false, ""},
                    MarkupCase{"BareAmpersand", "<p>a & b</p>", false, ""},
                    MarkupCase{"UnknownEntity", "<p>&nbsp;</p>", false, ""},
                    MarkupCase{"ReferenceToAControl", "<p>&#1;</p>", false, ""},
                    MarkupCase{"ControlCharacter", std::string("<p>\x01</p>"), false, ""},
                    MarkupCase{"NotUtf8", "<p>\xD6\xD0</p>", false, ""},
                    MarkupCase{"TwoRoots", "<p>x</p><p>y</p>", false, ""},
                    MarkupCase{"TextAfterRoot", "<p>x</p>y", false, ""}),
    test::CaseName());

}  // namespace
}  // namespace tarvelo
