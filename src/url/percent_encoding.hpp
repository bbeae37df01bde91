/*
 * Defines the percent-encode sets and the helpers that apply them. in_set_slow states each set's
 * membership rule, kEncodeTable folds all seven answers for every byte into one bit each at
 * compile time, and in_set reads that bit, so encoding never reruns the switch. append_encoded
 * writes one byte escaped or literal, while append_encoded_if copies unescaped runs whole and
 * hands each selected byte to append_escape.
 */
#pragma once
// Percent-encode sets, encoding and decoding.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace brenvelt::url::detail {

enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo, component };

// Every set holds the C0 controls and each byte from 0x7F up; the sets then nest, special_query
// and path each adding to query, userinfo to path and component to userinfo, while fragment stands
// apart.
constexpr bool in_set_slow(unsigned char c, EncodeSet set) {
    if (c <= 0x1F || c > 0x7E) {
        return true;
    }
    switch (set) {
        case EncodeSet::c0_control:
            return false;
        case EncodeSet::fragment:
            return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        case EncodeSet::query:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
        case EncodeSet::special_query:
            return in_set_slow(c, EncodeSet::query) || c == '\'';
        case EncodeSet::path:
            return in_set_slow(c, EncodeSet::query) || c == '?' || c == '^' || c == '`' ||
                   c == '{' || c == '}';
        case EncodeSet::userinfo:
            return in_set_slow(c, EncodeSet::path) || c == '/' || c == ':' || c == ';' ||
                   c == '=' || c == '@' || (c >= '[' && c <= '^') || c == '|';
        case EncodeSet::component:
            return in_set_slow(c, EncodeSet::userinfo) || (c >= '$' && c <= '&') || c == '+' ||
                   c == ',';
    }
    // A value outside the enum counts as a member, so such a byte is escaped.
    return true;
}

// One bit per set for each byte.
inline constexpr std::array<std::uint8_t, 256> kEncodeTable = [] {
    std::array<std::uint8_t, 256> table{};
    for (int c = 0; c < 256; ++c) {
        for (int set = 0; set <= static_cast<int>(EncodeSet::component); ++set) {
            if (in_set_slow(static_cast<unsigned char>(c), static_cast<EncodeSet>(set))) {
                // Bit n holds set n in enum order; a space is in every set but c0_control, so its
                // entry is 0x7E.
                table[c] |= static_cast<std::uint8_t>(1u << set);
            }
        }
    }
    return table;
}();

inline bool in_set(unsigned char c, EncodeSet set) {
    return (kEncodeTable[c] >> static_cast<int>(set)) & 1u;
}

inline void append_escape(std::string& out, unsigned char c) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // The high and low nibble pick upper-case hex digits: 0x20 becomes "%20".
    const char escape[3] = {'%', kHex[c >> 4], kHex[c & 0xF]};
    out.append(escape, 3);
}

inline void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
    if (in_set(c, set)) {
        append_escape(out, c);
    } else {
        out += static_cast<char>(c);
    }
}

// Runs that need no escape are copied whole. `encoded(byte)` says which bytes need one.
template <typename Encoded>
inline void append_encoded_if(std::string& out, std::string_view bytes, Encoded encoded) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t j = i;
        // The predicate is asked once per byte; the byte that stops the run is escaped below, and
        // the scan resumes after it.
        while (j < bytes.size() && !encoded(static_cast<unsigned char>(bytes[j]))) {
            ++j;
        }
        out.append(bytes.substr(i, j - i));
        if (j < bytes.size()) {
            append_escape(out, static_cast<unsigned char>(bytes[j]));
            ++j;
        }
        i = j;
    }
}

inline void append_encoded(std::string& out, std::string_view bytes, EncodeSet set) {
    append_encoded_if(out, bytes, [set](unsigned char c) { return in_set(c, set); });
}

// "%" followed by two hex digits becomes that byte; any other "%" stays as it is.
std::string percent_decode(std::string_view in);

}  // namespace brenvelt::url::detail
