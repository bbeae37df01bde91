#include "url/percent_encoding.hpp"

#include "url/ascii.hpp"

namespace brenvelt::url::detail {

std::string percent_decode(std::string_view in) {
    if (in.find('%') == std::string_view::npos) {
        return std::string(in);
    }
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && i + 2 < in.size() && is_hex(in[i + 1]) && is_hex(in[i + 2])) {
            out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
            i += 2;
        } else {
            out += in[i];
        }
    }
    return out;
}

namespace {

// The length of the well-formed UTF-8 sequence at `i`, or of the maximal subpart of an
// ill-formed one as a negative number.
std::ptrdiff_t utf8_sequence(std::string_view in, std::size_t i) {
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
        lower = b == 0xE0 ? 0xA0 : 0x80;
        upper = b == 0xED ? 0x9F : 0xBF;
    } else if (b >= 0xF0 && b <= 0xF4) {
        needed = 3;
        lower = b == 0xF0 ? 0x90 : 0x80;
        upper = b == 0xF4 ? 0x8F : 0xBF;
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

}  // namespace

bool is_utf8(std::string_view in) {
    for (std::size_t i = 0; i < in.size();) {
        const auto length = utf8_sequence(in, i);
        if (length < 0) {
            return false;
        }
        i += static_cast<std::size_t>(length);
    }
    return true;
}

std::string utf8_sanitize(std::string_view in) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size();) {
        const auto length = utf8_sequence(in, i);
        if (length > 0) {
            out.append(in.substr(i, static_cast<std::size_t>(length)));
            i += static_cast<std::size_t>(length);
        } else {
            out += kReplacement;
            i += static_cast<std::size_t>(-length);
        }
    }
    return out;
}

}  // namespace brenvelt::url::detail
