/*
 * Percent-decodes a string, turning each "%" plus two hex digits into one byte, and
 * percent-encodes bytes against the C0-control set widened by the caller's extra bytes through
 * append_encoded_if.
 */
#include "url/percent_encoding.hpp"

#include "url/ascii.hpp"
#include "url/url.hpp"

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

}  // namespace brenvelt::url::detail

namespace brenvelt::url {

std::string percent_encode(std::string_view bytes, std::string_view also) {
    std::string out;
    out.reserve(bytes.size());
    // Escapes C0 controls, every byte from 0x7F up and each byte listed in `also`, so "a b" with
    // also " " gives "a%20b".
    detail::append_encoded_if(out, bytes, [also](unsigned char c) {
        return detail::in_set(c, detail::EncodeSet::c0_control) ||
               also.find(static_cast<char>(c)) != std::string_view::npos;
    });
    return out;
}

}  // namespace brenvelt::url
