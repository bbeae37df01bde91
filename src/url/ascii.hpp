#pragma once
// ASCII character classes for the URL parser's files (ASCII case: formats/text.hpp). The parser
// walks UTF-8 bytes: every class it tests is ASCII, and every percent-encode set contains all
// bytes above 0x7E, so a non-ASCII code point is encoded byte by byte exactly as its UTF-8 form
// would be.
#include <algorithm>
#include <cstddef>
#include <string_view>

#include "formats/text.hpp"

namespace brenvelt::url::detail {

// What the parsers read past the end of their input.
inline constexpr int kEof = -1;

inline bool is_alpha(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline bool is_digit(int c) {
    return c >= '0' && c <= '9';
}
inline bool is_hex(int c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline bool is_alnum(int c) {
    return is_alpha(c) || is_digit(c);
}
inline int hex_value(int c) {
    if (is_digit(c)) {
        return c - '0';
    }
    return (c | 0x20) - 'a' + 10;
}

inline bool is_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

using formats::ascii_lower;
using formats::equals_ignoring_ascii_case;
using formats::starts_with_ignoring_ascii_case;

}  // namespace brenvelt::url::detail
