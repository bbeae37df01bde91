/*
 * Converts between UTF-16 and UTF-8. from_utf16 pairs surrogates and either replaces or rejects
 * unpaired ones. utf8_to_utf16 splits code points above U+FFFF into surrogate pairs.
 */
#include <optional>
#include <string>
#include <string_view>

#include "formats/text.hpp"
#include "os/os.hpp"

namespace brenvelt::os {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

template <bool Lossy>
std::optional<std::string> from_utf16(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // A high surrogate followed by a low one forms one code point. D83D DE00 gives 0x10000
            // + (0x3D << 10) + 0x200 = U+1F600.
            formats::append_utf8(out,
                                 0x10000 + ((char32_t(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            if (!Lossy) {
                return std::nullopt;
            }
            formats::append_utf8(out, kReplacement);
        } else {
            formats::append_utf8(out, u);
        }
    }
    return out;
}
}  // namespace

std::string utf16_to_utf8_lossy(std::u16string_view text) {
    // The lossy instance never returns nothing, so the dereference always has a value.
    return *from_utf16<true>(text);
}

std::optional<std::string> utf16_to_utf8(std::u16string_view text) {
    return from_utf16<false>(text);
}

std::u16string utf8_to_utf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // The loop has no step of its own, so decode_utf8 must advance i. Bytes it cannot decode
        // become U+FFFD.
        const char32_t c = formats::decode_utf8(text, i).value_or(kReplacement);
        if (c >= 0x10000) {
            // U+1F600 gives 0xF600 after the subtraction, so 0xD800 + 0x3D = D83D and 0xDC00 +
            // 0x200 = DE00.
            out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

}  // namespace brenvelt::os
