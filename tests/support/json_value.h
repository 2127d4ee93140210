#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarvelo::test {

// A JSON document as read, for tests that check what a peer receives by its meaning
// rather than its spelling.
struct JsonValue {
    using Array = std::vector<JsonValue>;
    using Object = std::map<std::string, JsonValue, std::less<>>;
    std::variant<std::nullptr_t, bool, double, std::string, Array, Object> value;

    const std::string* String() const { return std::get_if<std::string>(&value); }
    const Array* Items() const { return std::get_if<Array>(&value); }
    const Object* Members() const { return std::get_if<Object>(&value); }
    // The member `name` of an object; null when this is no object or has no such member.
    const JsonValue* Member(std::string_view name) const;
};

// `text` read strictly as one JSON document (RFC 8259): strings decoded to UTF-8, "\u"
// escapes and surrogate pairs included. Nothing when it is not JSON, or when an object
// names a member twice.
std::optional<JsonValue> ReadJson(std::string_view text);

}  // namespace tarvelo::test
