#pragma once
#include <cstdio>
#include <cstdlib>

// A broken invariant is a crash for libFuzzer: it saves the input that led
// here as an artifact and the run fails.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)
