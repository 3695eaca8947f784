/*
 * Reports a failed check on stderr and aborts, which the fuzzer records as a crash.
 */
#include "fuzz/support/FuzzInput.h"

#include <cstdio>
#include <cstdlib>

namespace terv::fuzz {

void Require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "broken promise: %s\n", what);
    std::abort();
}

}  // namespace terv::fuzz
