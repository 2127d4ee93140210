#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvelo::fuzz {

// Cuts a fuzzer's input into the arguments of a call: a few small numbers and short
// texts up front, the rest as the main text. Running out of bytes gives zeros and empty
// texts, so every input is a valid call.
class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}

    std::uint8_t Byte()
    {
        if (rest_.empty())
            return 0;
        const auto b = static_cast<std::uint8_t>(rest_.front());
        rest_.remove_prefix(1);
        return b;
    }

    // A text of at most `maxLength` bytes, its length taken from the next byte.
    std::string Text(std::size_t maxLength)
    {
        const std::size_t length = std::min<std::size_t>(Byte() % (maxLength + 1), rest_.size());
        std::string text(rest_.substr(0, length));
        rest_.remove_prefix(length);
        return text;
    }

    std::string_view Rest() const { return rest_; }

private:
    std::string_view rest_;
};

// Stops the run with a message the crash report shows, when a property fails.
[[noreturn]] void Fail(const char* what);

inline void Check(bool holds, const char* what)
{
    if (!holds)
        Fail(what);
}

}  // namespace tarvelo::fuzz
