#include <cstdio>
#include <cstdlib>

#include "fuzz_input.h"

namespace tarvelo::fuzz {

void Fail(const char* what)
{
    std::fprintf(stderr, "property failed: %s\n", what);
    std::abort();
}

}  // namespace tarvelo::fuzz
