#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <tuple>
#include <utility>

#include "url/ascii.hpp"
#include "url/bytes.hpp"
#include "url/percent_encoding.hpp"
#include "url/url.hpp"

namespace brenvelt::url {

namespace {

using detail::bytes_equal;
using detail::first_byte_equal;
using detail::kHighs;
using detail::kOnes;
using detail::load_word;

// Per byte: what decoding changes, what needs the UTF-8 check, and where pieces and names end.
constexpr unsigned char kEscape = 1;
constexpr unsigned char kHigh = 2;
constexpr unsigned char kEquals = 4;
constexpr unsigned char kAmpersand = 8;
constexpr std::array<unsigned char, 256> kClass = [] {
    std::array<unsigned char, 256> table{};
    table['+'] = table['%'] = kEscape;
    table['='] = kEquals;
    table['&'] = kAmpersand;
    for (int c = 0x80; c < 0x100; ++c) {
        table[c] = kHigh;
    }
    return table;
}();

// Hex digits' values, -1 for other bytes.
constexpr std::array<signed char, 256> kHexValue = [] {
    std::array<signed char, 256> table{};
    table.fill(-1);
    for (int d = 0; d < 10; ++d) {
        table['0' + d] = static_cast<signed char>(d);
    }
    for (int d = 0; d < 6; ++d) {
        table['a' + d] = table['A' + d] = static_cast<signed char>(10 + d);
    }
    return table;
}();

// The number of "&", eight bytes at a time.
std::size_t count_ampersands(std::string_view in) {
    std::size_t count = 0;
    std::size_t i = 0;
    for (; i + 8 <= in.size(); i += 8) {
        const std::uint64_t word = load_word(in.data() + i);
        // The bytes summed into the top one.
        count += static_cast<std::size_t>((((bytes_equal(word, '&') >> 7) * kOnes) >> 56));
    }
    for (; i < in.size(); ++i) {
        count += in[i] == '&' ? 1 : 0;
    }
    return count;
}

// The first byte at or after `i` that is `stop` or `other_stop`, or the size; the classes of the
// bytes before it are added to `seen`. Eight bytes at a time where words are little-endian.
template <unsigned char stop, unsigned char other_stop>
std::size_t scan(std::string_view in, std::size_t i, unsigned char& seen) {
    if constexpr (std::endian::native == std::endian::little) {
        std::uint64_t escapes = 0;
        std::uint64_t highs = 0;
        for (; i + 8 <= in.size(); i += 8) {
            const std::uint64_t word = load_word(in.data() + i);
            const std::uint64_t stops =
                first_byte_equal(word, stop) | first_byte_equal(word, other_stop);
            std::uint64_t word_escapes = first_byte_equal(word, '+') | first_byte_equal(word, '%');
            std::uint64_t word_highs = word & kHighs;
            if (stops != 0) {
                const int before = std::countr_zero(stops) / 8 * 8;
                const std::uint64_t mask = before == 0 ? 0 : ~std::uint64_t{0} >> (64 - before);
                word_escapes &= mask;
                word_highs &= mask;
            }
            escapes |= word_escapes;
            highs |= word_highs;
            if (stops != 0) {
                i += static_cast<std::size_t>(std::countr_zero(stops) / 8);
                seen |= (escapes != 0 ? kEscape : 0) | (highs != 0 ? kHigh : 0);
                return i;
            }
        }
        seen |= (escapes != 0 ? kEscape : 0) | (highs != 0 ? kHigh : 0);
    }
    for (; i < in.size(); ++i) {
        const auto b = static_cast<unsigned char>(in[i]);
        if (b == stop || b == other_stop) {
            break;
        }
        seen |= kClass[b];
    }
    return i;
}

// "+" as a space and percent-escapes decoded in one pass into `out`, which holds `in` already
// when it has no escapes: a "%2B" stays a plus. `seen` is the classes of the bytes of `in`.
void decode(std::string_view in, unsigned char seen, std::string& out) {
    if ((seen & kEscape) != 0) {
        seen = 0;
        const auto decode_to = [in, &seen](char* buffer) {
            char* written = buffer;
            const char* p = in.data();
            const char* const end = p + in.size();
            while (p != end) {
                char c = *p++;
                if (c == '+') {
                    c = ' ';
                } else if (c == '%' && end - p >= 2) {
                    const int high = kHexValue[static_cast<unsigned char>(p[0])];
                    const int low = kHexValue[static_cast<unsigned char>(p[1])];
                    if ((high | low) >= 0) {
                        c = static_cast<char>(high * 16 + low);
                        p += 2;
                    }
                }
                seen |= static_cast<unsigned char>(c);
                *written++ = c;
            }
            seen = (seen & 0x80) != 0 ? kHigh : 0;
            return static_cast<std::size_t>(written - buffer);
        };
        // Escapes shrink the text: short text is decoded on the stack first, so that a result
        // that fits in the string itself needs no allocation.
        if (constexpr std::size_t kShort = 64; in.size() <= kShort) {
            char buffer[kShort];
            out.assign(buffer, decode_to(buffer));
        } else {
            out.resize_and_overwrite(in.size(),
                                     [&](char* buffer, std::size_t) { return decode_to(buffer); });
        }
    }
    if ((seen & kHigh) != 0 && !formats::is_valid_utf8(out)) {
        out = formats::utf8_lossy(out);
    }
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input) {
    std::vector<std::pair<std::string, std::string>> pairs;
    pairs.reserve(count_ampersands(input) + 1);
    // One scan finds each piece's end and its "=" and what its name and value need.
    const std::size_t size = input.size();
    std::size_t i = 0;
    while (i <= size) {
        const std::size_t start = i;
        std::size_t eq = std::string_view::npos;
        unsigned char name_seen = 0;
        unsigned char value_seen = 0;
        i = scan<'&', '='>(input, i, name_seen);
        if (i < size && input[i] == '=') {
            eq = i;
            i = scan<'&', '&'>(input, i + 1, value_seen);
        }
        if (i > start) {
            const auto name_text = input.substr(start, std::min(eq, i) - start);
            const auto value_text = eq < i ? input.substr(eq + 1, i - eq - 1) : std::string_view();
            // Text without escapes, the usual case, is copied as the strings are made.
            const auto copied = [](std::string_view text, unsigned char seen) {
                return (seen & kEscape) == 0 ? text : std::string_view();
            };
            const auto name_copy = copied(name_text, name_seen);
            const auto value_copy = copied(value_text, value_seen);
            auto& [name, value] = pairs.emplace_back(
                std::piecewise_construct, std::forward_as_tuple(name_copy.data(), name_copy.size()),
                std::forward_as_tuple(value_copy.data(), value_copy.size()));
            if ((name_seen & (kEscape | kHigh)) != 0) {
                decode(name_text, name_seen, name);
            }
            if ((value_seen & (kEscape | kHigh)) != 0) {
                decode(value_text, value_seen, value);
            }
        }
        ++i;
    }
    return pairs;
}

}  // namespace brenvelt::url
