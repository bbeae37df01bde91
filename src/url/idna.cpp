#include "url/idna.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

#include "formats/text.hpp"

namespace brenvelt::url::detail {

namespace {

constexpr std::size_t kMaxLabel = 63;  // libidn2's limit on an ASCII label

// The lower-case form of a code point of the simple set, or 0 when it is not in it.
char32_t simple_lower(char32_t cp) {
    if ((cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9') || cp == '-') {
        return cp;
    }
    if (cp >= 'A' && cp <= 'Z') {
        return cp + 0x20;
    }
    // Latin-1 letters, without U+00D7 and U+00F7 (signs) and U+00DF (a deviation character).
    if (cp >= 0xC0 && cp <= 0xFF && cp != 0xD7 && cp != 0xF7 && cp != 0xDF) {
        return cp < 0xE0 ? cp + 0x20 : cp;
    }
    // Basic Cyrillic: U+0400 to U+040F and U+0410 to U+042F are the capitals of U+0450 to
    // U+045F and U+0430 to U+044F.
    if (cp >= 0x400 && cp <= 0x45F) {
        if (cp < 0x410) {
            return cp + 0x50;
        }
        return cp < 0x430 ? cp + 0x20 : cp;
    }
    return 0;
}

// Punycode (RFC 3492) of code points that are all at most U+FFFF, at most kMaxLabel of them.
void punycode(const char32_t* input, std::size_t length, std::string& out) {
    constexpr std::uint32_t kBase = 36;
    constexpr std::uint32_t kTMin = 1;
    constexpr std::uint32_t kTMax = 26;
    constexpr std::uint32_t kSkew = 38;
    constexpr std::uint32_t kDamp = 700;
    const auto digit = [](std::uint32_t d) {
        return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26));
    };
    const auto adapt = [&](std::uint32_t delta, std::uint32_t points, bool first) {
        delta = first ? delta / kDamp : delta / 2;
        delta += delta / points;
        std::uint32_t k = 0;
        while (delta > ((kBase - kTMin) * kTMax) / 2) {
            delta /= kBase - kTMin;
            k += kBase;
        }
        return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
    };

    std::uint32_t basic = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (input[i] < 0x80) {
            out += static_cast<char>(input[i]);
            ++basic;
        }
    }
    if (basic > 0) {
        out += '-';
    }
    std::uint32_t n = 0x80;
    std::uint32_t delta = 0;
    std::uint32_t bias = 72;
    for (std::uint32_t handled = basic; handled < length; ++delta, ++n) {
        char32_t next = 0x10FFFF;
        for (std::size_t i = 0; i < length; ++i) {
            if (input[i] >= n && input[i] < next) {
                next = input[i];
            }
        }
        // Small enough not to overflow: at most 63 code points below U+10000.
        delta += (next - n) * (handled + 1);
        n = next;
        for (std::size_t i = 0; i < length; ++i) {
            if (input[i] < n) {
                ++delta;
            } else if (input[i] == n) {
                std::uint32_t q = delta;
                for (std::uint32_t k = kBase;; k += kBase) {
                    const std::uint32_t t = k <= bias           ? kTMin
                                            : k >= bias + kTMax ? kTMax
                                                                : k - bias;
                    if (q < t) {
                        break;
                    }
                    out += digit(t + (q - t) % (kBase - t));
                    q = (q - t) / (kBase - t);
                }
                out += digit(q);
                bias = adapt(delta, handled + 1, handled == basic);
                delta = 0;
                ++handled;
            }
        }
    }
}

}  // namespace

bool simple_label_to_ascii(std::string_view label, std::string& out) {
    std::array<char32_t, kMaxLabel> points{};
    std::size_t length = 0;
    bool non_ascii = false;
    for (std::size_t i = 0; i < label.size();) {
        const auto cp = formats::decode_utf8(label, i);
        const char32_t lower = cp ? simple_lower(*cp) : 0;
        if (lower == 0 || length == points.size()) {
            return false;
        }
        non_ascii = non_ascii || lower >= 0x80;
        points[length++] = lower;
    }
    // libidn2 applies the IDNA2008 hyphen rules; URL hosts do not. Let it decide those.
    if (!non_ascii || points[0] == '-' || points[length - 1] == '-' ||
        (length >= 4 && points[2] == '-' && points[3] == '-')) {
        return false;
    }
    const std::size_t start = out.size();
    out += "xn--";
    punycode(points.data(), length, out);
    if (out.size() - start > kMaxLabel) {
        out.resize(start);
        return false;
    }
    return true;
}

}  // namespace brenvelt::url::detail
