#pragma once

#include <string>
#include <string_view>

namespace tarvelo::test {

// The GBK bytes of a UTF-8 literal, so tests can write Chinese text readably.
std::string Gbk(std::string_view utf8);

}  // namespace tarvelo::test
