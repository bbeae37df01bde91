#include <array>

#include "url/ascii.hpp"
#include "url/percent_encoding.hpp"
#include "url/url.hpp"

namespace brenvelt::url {

namespace {

// Whether the bytes are ASCII and two-byte UTF-8 only, as most form text is; anything else goes
// to the full check.
bool is_simple_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            continue;
        }
        if (b < 0xC2 || b > 0xDF || i + 1 == s.size() ||
            (static_cast<unsigned char>(s[i + 1]) & 0xC0) != 0x80) {
            return false;
        }
        ++i;
    }
    return true;
}

// Bytes that decoding changes, and bytes that need the UTF-8 check.
constexpr unsigned char kEscape = 1;
constexpr unsigned char kHigh = 2;
constexpr std::array<unsigned char, 256> kClass = [] {
    std::array<unsigned char, 256> table{};
    table['+'] = table['%'] = kEscape;
    for (int c = 0x80; c < 0x100; ++c) {
        table[c] = kHigh;
    }
    return table;
}();

// "+" as a space and percent-escapes decoded in one pass into `out`: a "%2B" stays a plus.
void decode(std::string_view in, std::string& out) {
    unsigned char seen = 0;
    for (const char c : in) {
        seen |= kClass[static_cast<unsigned char>(c)];
    }
    if ((seen & kEscape) == 0) {
        // Plain text, the usual name, is copied whole.
        out.assign(in);
    } else {
        seen = 0;
        out.resize_and_overwrite(in.size(), [in, &seen](char* buffer, std::size_t) {
            char* written = buffer;
            const char* p = in.data();
            const char* const end = p + in.size();
            while (p != end) {
                char c = *p++;
                if (c == '+') {
                    c = ' ';
                } else if (c == '%' && end - p >= 2 && detail::is_hex(p[0]) &&
                           detail::is_hex(p[1])) {
                    c = static_cast<char>(detail::hex_value(p[0]) * 16 + detail::hex_value(p[1]));
                    p += 2;
                }
                seen |= static_cast<unsigned char>(c);
                *written++ = c;
            }
            seen = (seen & 0x80) != 0 ? kHigh : 0;
            return static_cast<std::size_t>(written - buffer);
        });
    }
    if ((seen & kHigh) != 0 && !is_simple_utf8(out) && !detail::is_utf8(out)) {
        out = detail::utf8_sanitize(out);
    }
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t pieces = 1;
    for (auto amp = input.find('&'); amp != std::string_view::npos;
         amp = input.find('&', amp + 1)) {
        ++pieces;
    }
    pairs.reserve(pieces);
    std::size_t start = 0;
    while (start <= input.size()) {
        auto end = input.find('&', start);
        if (end == std::string_view::npos) {
            end = input.size();
        }
        const auto piece = input.substr(start, end - start);
        if (!piece.empty()) {
            const auto eq = piece.find('=');
            auto& [name, value] = pairs.emplace_back();
            decode(piece.substr(0, eq), name);
            if (eq != std::string_view::npos) {
                decode(piece.substr(eq + 1), value);
            }
        }
        start = end + 1;
    }
    return pairs;
}

}  // namespace brenvelt::url
