#pragma once
// Strict UTF-8 and ASCII case, the one home of each for every library. Strict means no overlong
// forms, no surrogates, nothing above U+10FFFF.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace brenvelt::formats {

// The length of the well-formed UTF-8 sequence at `i`, or, as a negative number, that of the
// maximal subpart of an ill-formed one (at least one byte). Inline: the URL parser's hot paths.
inline std::ptrdiff_t utf8_sequence(std::string_view in, std::size_t i) {
    const auto b = static_cast<unsigned char>(in[i]);
    if (b < 0x80) {
        return 1;
    }
    std::size_t needed = 0;
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        needed = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
        needed = 2;
        lower = b == 0xE0 ? 0xA0 : 0x80;  // overlong
        upper = b == 0xED ? 0x9F : 0xBF;  // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        needed = 3;
        lower = b == 0xF0 ? 0x90 : 0x80;  // overlong
        upper = b == 0xF4 ? 0x8F : 0xBF;  // above U+10FFFF
    } else {
        return -1;
    }
    std::size_t seen = 0;
    std::size_t j = i + 1;
    while (seen < needed && j < in.size()) {
        const auto next = static_cast<unsigned char>(in[j]);
        if (next < lower || next > upper) {
            break;
        }
        lower = 0x80;
        upper = 0xBF;
        ++seen;
        ++j;
    }
    const auto length = static_cast<std::ptrdiff_t>(j - i);
    return seen == needed ? length : -length;
}

// The code point at `i`, moving `i` past it; on an ill-formed sequence nothing, with `i` moved
// past its maximal subpart, as the usual replacing decoders do.
inline std::optional<char32_t> decode_utf8(std::string_view in, std::size_t& i) {
    const auto length = utf8_sequence(in, i);
    if (length < 0) {
        i += static_cast<std::size_t>(-length);
        return std::nullopt;
    }
    const auto b = static_cast<unsigned char>(in[i]);
    constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t c = b & kLeadBits[length];
    for (std::ptrdiff_t k = 1; k < length; ++k) {
        c = (c << 6) | (static_cast<unsigned char>(in[i + static_cast<std::size_t>(k)]) & 0x3Fu);
    }
    i += static_cast<std::size_t>(length);
    return c;
}

// Inline, with ASCII stepped over at once: the URL and form parsers check every non-ASCII text.
inline bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const auto length = utf8_sequence(bytes, i);
        if (length < 0) {
            return false;
        }
        i += static_cast<std::size_t>(length);
    }
    return true;
}

// Each maximal subpart of an ill-formed sequence becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The UTF-8 form of a scalar value.
void append_utf8(std::string& out, char32_t c);

inline char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) {
            return false;
        }
    }
    return true;
}

inline bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           equals_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

}  // namespace brenvelt::formats
