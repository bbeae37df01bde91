// application/x-www-form-urlencoded pairs: every name and value is UTF-8, and the pairs,
// serialized by the same standard and parsed again, are the same pairs.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "check.hpp"
#include "url/url.hpp"

namespace {

bool is_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t length = 0;
        char32_t cp = 0;
        if (b < 0x80) {
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            cp = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            cp = b & 0x07;
        } else {
            return false;
        }
        if (i + length > s.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (c & 0x3F);
        }
        if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

// The urlencoded serializer: space as "+", the unreserved bytes as they are, every other byte
// percent-encoded.
std::string serialize(const std::vector<std::pair<std::string, std::string>>& pairs) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const auto encode = [](std::string& out, std::string_view s) {
        for (const char c : s) {
            const auto b = static_cast<unsigned char>(c);
            if (c == ' ') {
                out += '+';
            } else if ((b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') ||
                       c == '*' || c == '-' || c == '.' || c == '_') {
                out += c;
            } else {
                out += '%';
                out += kHex[b >> 4];
                out += kHex[b & 0xF];
            }
        }
    };
    std::string out;
    for (const auto& [name, value] : pairs) {
        if (!out.empty()) {
            out += '&';
        }
        encode(out, name);
        out += '=';
        encode(out, value);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto pairs = brenvelt::url::parse_form_urlencoded(brenvelt::fuzz::as_text(data, size));
    for (const auto& [name, value] : pairs) {
        FUZZ_CHECK(is_utf8(name));
        FUZZ_CHECK(is_utf8(value));
    }
    FUZZ_CHECK(brenvelt::url::parse_form_urlencoded(serialize(pairs)) == pairs);
    return 0;
}
