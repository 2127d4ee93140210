#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvelo::test {

// An element or a run of text of markup read back, for tests that check what a document
// holds rather than how it is spelled.
struct MarkupNode {
    std::string name;                                             // the element's name; empty for text
    std::vector<std::pair<std::string, std::string>> attributes;  // in order, values decoded
    std::vector<MarkupNode> children;
    std::string text;  // a text's characters, references decoded

    bool IsText() const { return name.empty(); }
    // The attribute `attribute`'s value; null when the element has none such.
    const std::string* Attribute(std::string_view attribute) const;
    // Every text inside, in order.
    std::string AllText() const;
    // This element and every one inside it named `element` (every element for ""), in
    // document order.
    std::vector<const MarkupNode*> Find(std::string_view element) const;
};

struct MarkupRead {
    std::optional<MarkupNode> root;  // nothing when the markup is ill-formed
    std::string problem;             // what was wrong, and at which byte
};

// `text` read strictly as one XML-shaped element: UTF-8 only; an optional "<!DOCTYPE …>"
// and comments; every element closed (or self-closed), attributes quoted and not
// repeated; "&" only in the five named references or a numeric one of an allowed
// character; no "<" in an attribute's value; nothing but blanks after the root.
MarkupRead ReadMarkup(std::string_view text);

}  // namespace tarvelo::test
