#pragma once
// What the fuzz targets share: a check that stops the run with a readable message, so that
// libFuzzer keeps the input that broke a property as a crash.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace brenvelt::fuzz {

[[noreturn]] inline void fail(const char* file, int line, const char* what) {
    std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, what);
    std::abort();
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace brenvelt::fuzz

// Unlike assert, stays on in optimized builds.
#define FUZZ_CHECK(condition)                                       \
    do {                                                            \
        if (!(condition)) {                                         \
            ::brenvelt::fuzz::fail(__FILE__, __LINE__, #condition); \
        }                                                           \
    } while (false)
