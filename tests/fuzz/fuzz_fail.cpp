#include <cstdio>
#include <cstdlib>

#include "fuzz_input.h"

namespace tarvelo::fuzz {

void Fail(const char* what)
{
    // The abort is the finding; the note only names it, and a failed one changes nothing.
    static_cast<void>(std::fprintf(stderr, "property failed: %s\n", what));
    std::abort();
}

}  // namespace tarvelo::fuzz
