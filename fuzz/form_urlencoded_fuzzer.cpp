// application/x-www-form-urlencoded pairs: every name and value is UTF-8, and the pairs,
// serialized by the same standard and parsed again, are the same pairs.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "check.hpp"
#include "formats/text.hpp"
#include "url/url.hpp"

namespace {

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
        FUZZ_CHECK(brenvelt::formats::is_valid_utf8(name));
        FUZZ_CHECK(brenvelt::formats::is_valid_utf8(value));
    }
    FUZZ_CHECK(brenvelt::url::parse_form_urlencoded(serialize(pairs)) == pairs);
    return 0;
}
