#include <algorithm>

#include "url/ascii.hpp"
#include "url/percent_encoding.hpp"
#include "url/url.hpp"

namespace brenvelt::url {

namespace {

// "+" as a space and percent-escapes decoded in one pass: a "%2B" stays a plus.
std::string decode(std::string_view in) {
    std::string out(in.size(), '\0');
    char* written = out.data();
    unsigned char high_bits = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c == '+') {
            c = ' ';
        } else if (c == '%' && i + 2 < in.size() && detail::is_hex(in[i + 1]) &&
                   detail::is_hex(in[i + 2])) {
            c = static_cast<char>(detail::hex_value(in[i + 1]) * 16 + detail::hex_value(in[i + 2]));
            i += 2;
        }
        high_bits |= static_cast<unsigned char>(c);
        *written++ = c;
    }
    out.resize(static_cast<std::size_t>(written - out.data()));
    if ((high_bits & 0x80) != 0 && !detail::is_utf8(out)) {
        return detail::utf8_sanitize(out);
    }
    return out;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input) {
    std::vector<std::pair<std::string, std::string>> pairs;
    pairs.reserve(static_cast<std::size_t>(std::count(input.begin(), input.end(), '&')) + 1);
    std::size_t start = 0;
    while (start <= input.size()) {
        auto end = input.find('&', start);
        if (end == std::string_view::npos) {
            end = input.size();
        }
        const auto piece = input.substr(start, end - start);
        if (!piece.empty()) {
            const auto eq = piece.find('=');
            const auto name = piece.substr(0, eq);
            const auto value =
                eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
            pairs.emplace_back(decode(name), decode(value));
        }
        start = end + 1;
    }
    return pairs;
}

}  // namespace brenvelt::url
