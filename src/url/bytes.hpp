#pragma once
// Byte helpers of the URL parsers: tables of byte sets, and tests on eight bytes at a time.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace brenvelt::url::detail {

// A set of bytes as a table: one lookup per byte, where find_first_of searches its needle.
using ByteSet = std::array<bool, 256>;

constexpr ByteSet make_set(std::string_view chars) {
    ByteSet set{};
    for (char c : chars) {
        set[static_cast<unsigned char>(c)] = true;
    }
    return set;
}

// The first byte at or after `from` in `set`, or the size.
inline std::size_t find_in_set(std::string_view s, std::size_t from, const ByteSet& set) {
    while (from < s.size() && !set[static_cast<unsigned char>(s[from])]) {
        ++from;
    }
    return from < s.size() ? from : s.size();
}

inline constexpr std::uint64_t kOnes = 0x0101010101010101;
inline constexpr std::uint64_t kLows = 0x7F7F7F7F7F7F7F7F;
inline constexpr std::uint64_t kHighs = 0x8080808080808080;

inline std::uint64_t load_word(const char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// The high bit of each byte of the word that equals `c`, and no other bit.
constexpr std::uint64_t bytes_equal(std::uint64_t word, unsigned char c) {
    const std::uint64_t x = word ^ (kOnes * c);
    return ~(((x & kLows) + kLows) | x | kLows);
}

// The high bit of the first byte of the word that is below `limit` (at most 0x80), in memory
// order on little-endian machines, and maybe of bytes after it, but of none before it: enough to
// find the first one or to tell whether there is one.
constexpr std::uint64_t first_byte_below(std::uint64_t word, unsigned char limit) {
    return (word - kOnes * limit) & ~word & kHighs;
}

// The same for the first byte that equals `c`.
constexpr std::uint64_t first_byte_equal(std::uint64_t word, unsigned char c) {
    return first_byte_below(word ^ (kOnes * c), 1);
}

}  // namespace brenvelt::url::detail
