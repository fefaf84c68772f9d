// FUZZ_CHECK: the fuzz targets' assertion. A broken property prints what
// failed and aborts, which libFuzzer records as a crash with its input, so a
// wrong result is a finding just like a sanitizer report. Active in every
// build type (assert() would vanish under NDEBUG).
#pragma once

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                          \
    do {                                                                               \
        if (!(condition)) {                                                            \
            std::fprintf(stderr, "%s:%d: FUZZ_CHECK failed: %s\n", __FILE__, __LINE__, \
                         #condition);                                                  \
            std::abort();                                                              \
        }                                                                              \
    } while (false)
