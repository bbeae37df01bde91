/*
 * Times the project's base64 decoder on texts the size of a public key, a signature and a
 * mebibyte, and times version parsing and update comparison on fixed strings. When
 * BRENVELT_BENCH_SODIUM is set, it also times libsodium's decoder on the same texts. Each base64
 * benchmark builds its text once, outside the timed loop, from the same xorshift sequence. Both
 * decoders therefore see identical input and report throughput in characters of text. The version
 * benchmarks get their strings through BENCHMARK_CAPTURE.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#if BRENVELT_BENCH_SODIUM
#include <sodium.h>
#endif

#include "formats/base64.hpp"
#include "formats/semver.hpp"

namespace {

using brenvelt::formats::compare_for_update;
using brenvelt::formats::decode_base64;
using brenvelt::formats::encode_base64;
using brenvelt::formats::parse_version;

// Base64 text of `decoded_size` pseudo-random bytes.
std::string base64_text(std::size_t decoded_size) {
    std::vector<std::uint8_t> bytes(decoded_size);
    // A fixed nonzero seed gives the same bytes on every run, and the 13/17/5 xorshift steps never
    // turn a nonzero state to zero; each byte takes the low eight bits of the state.
    std::uint32_t state = 2463534242U;
    for (auto& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<std::uint8_t>(state);
    }
    return encode_base64(bytes);
}

// 114 bytes -> 152 characters, the public-key text; 300 bytes -> 400 characters, about a
// signature text; 786432 bytes -> 1 MiB of text.
constexpr std::int64_t kKeyBytes = 114;
// All three counts are multiples of three (38, 100 and 262144 groups), so each text is exactly
// four characters per group with no '=' padding.
constexpr std::int64_t kSignatureBytes = 300;
constexpr std::int64_t kMebibyteOfTextBytes = 786432;

void BM_DecodeBase64(benchmark::State& state) {
    const std::string text = base64_text(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto bytes = decode_base64(text);
        benchmark::DoNotOptimize(bytes);
    }
    // Throughput counts characters of input text, not decoded bytes, so both decoders are rated on
    // the same figure.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
    state.SetLabel(std::to_string(text.size()) + " chars");
}
BENCHMARK(BM_DecodeBase64)->Arg(kKeyBytes)->Arg(kSignatureBytes)->Arg(kMebibyteOfTextBytes);

#if BRENVELT_BENCH_SODIUM
void BM_DecodeBase64Sodium(benchmark::State& state) {
    const std::string text = base64_text(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // For unpadded text a quarter of the length times three is the exact decoded size, e.g.
        // 152 characters give 114 bytes; resize then keeps only the length sodium reports.
        std::vector<unsigned char> bytes(text.size() / 4 * 3);
        std::size_t length = 0;
        const int rc = sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(),
                                         nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
        bytes.resize(length);
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
    state.SetLabel(std::to_string(text.size()) + " chars");
}
BENCHMARK(BM_DecodeBase64Sodium)->Arg(kKeyBytes)->Arg(kSignatureBytes)->Arg(kMebibyteOfTextBytes);
#endif

void BM_ParseVersion(benchmark::State& state, const char* text) {
    for (auto _ : state) {
        auto version = parse_version(text);
        benchmark::DoNotOptimize(version);
    }
}
BENCHMARK_CAPTURE(BM_ParseVersion, plain, "0.2.1");
BENCHMARK_CAPTURE(BM_ParseVersion, full, "1.22.333-rc.1.alpha-2+build.0042.sha-5114f85");

void BM_CompareVersions(benchmark::State& state, const char* a_text, const char* b_text) {
    // value() throws if a string fails to parse; parsing both here keeps only compare_for_update
    // inside the timed loop.
    const auto a = parse_version(a_text).value();
    const auto b = parse_version(b_text).value();
    for (auto _ : state) {
        auto order = compare_for_update(a, b);
        benchmark::DoNotOptimize(order);
    }
}
BENCHMARK_CAPTURE(BM_CompareVersions, core, "0.2.1", "0.2.2");
// The two versions differ only after '+', in 0042 against 42.
BENCHMARK_CAPTURE(BM_CompareVersions, build_metadata, "0.2.1-rc.1+build.0042.x",
                  "0.2.1-rc.1+build.42.x");

}  // namespace
