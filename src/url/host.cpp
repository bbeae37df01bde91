#include "url/host.hpp"

#include <idn2.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>

#include "url/ascii.hpp"
#include "url/idna.hpp"
#include "url/percent_encoding.hpp"

namespace brenvelt::url::detail {

namespace {

constexpr bool is_forbidden_host(unsigned char c) {
    switch (c) {
        case 0x00:
        case '\t':
        case '\n':
        case '\r':
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|':
            return true;
        default:
            return false;
    }
}

constexpr bool is_forbidden_domain(unsigned char c) {
    return is_forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

constexpr std::array<bool, 256> kForbiddenDomain = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c) {
        table[c] = is_forbidden_domain(static_cast<unsigned char>(c));
    }
    return table;
}();

// IPv4 number parser: decimal, "0x" hex or "0" octal; an empty rest after the prefix is 0.
// Values are capped just above 32 bits so that any length of digits stays defined.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view in) {
    if (in.empty()) {
        return std::nullopt;
    }
    int radix = 10;
    if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
        in.remove_prefix(2);
        radix = 16;
    } else if (in.size() >= 2 && in[0] == '0') {
        in.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (char c : in) {
        int digit = 0;
        if (radix == 16 && is_hex(c)) {
            digit = hex_value(c);
        } else if (radix == 10 && is_digit(c)) {
            digit = c - '0';
        } else if (radix == 8 && c >= '0' && c <= '7') {
            digit = c - '0';
        } else {
            return std::nullopt;
        }
        value = std::min<std::uint64_t>(value * radix + digit, std::uint64_t{1} << 40);
    }
    return value;
}

// The last label of a domain, a trailing dot not counted.
std::string_view last_label(std::string_view domain) {
    if (domain.ends_with('.')) {
        domain.remove_suffix(1);
    }
    const auto dot = domain.rfind('.');
    return dot == std::string_view::npos ? domain : domain.substr(dot + 1);
}

// A host that ends in a number is read as IPv4, so "1.2.3.0x4" or "example.1" cannot pass as a
// domain.
bool ends_in_number(std::string_view domain) {
    const auto last = last_label(domain);
    // Both kinds of number start with a digit.
    if (last.empty() || !is_digit(last[0])) {
        return false;
    }
    if (std::all_of(last.begin(), last.end(), is_digit)) {
        return true;
    }
    return parse_ipv4_number(last).has_value();
}

// Whether the text is already an IPv4 address as it serializes: four decimal numbers up to 255
// without leading zeros.
bool is_serialized_ipv4(std::string_view in) {
    std::size_t parts = 0;
    for (std::size_t i = 0; i <= in.size(); ++i) {
        const std::size_t start = i;
        unsigned value = 0;
        while (i < in.size() && is_digit(in[i]) && i - start < 3) {
            value = value * 10 + static_cast<unsigned>(in[i] - '0');
            ++i;
        }
        const std::size_t length = i - start;
        if (length == 0 || value > 255 || (length > 1 && in[start] == '0') || ++parts > 4 ||
            (i < in.size() && in[i] != '.')) {
            return false;
        }
    }
    return parts == 4;
}

// Replaces what `out` holds from `from` on with the dotted-decimal form; `in` may be that part.
bool parse_ipv4(std::string_view in, std::string& out, std::size_t from) {
    if (in.ends_with('.') && in.size() > 1) {
        in.remove_suffix(1);
    }
    std::array<std::uint64_t, 4> numbers{};
    std::size_t count = 0;
    for (std::size_t start = 0;;) {
        const auto dot = in.find('.', start);
        const auto part = in.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (count == numbers.size()) {
            return false;
        }
        const auto n = parse_ipv4_number(part);
        if (!n) {
            return false;
        }
        numbers[count++] = *n;
        if (dot == std::string_view::npos) {
            break;
        }
        start = dot + 1;
    }
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (numbers[i] > 255) {
            return false;
        }
    }
    if (numbers[count - 1] >= (std::uint64_t{1} << (8 * (5 - count)))) {
        return false;
    }
    std::uint64_t address = numbers[count - 1];
    for (std::size_t i = 0; i + 1 < count; ++i) {
        address += numbers[i] << (8 * (3 - i));
    }
    char text[16];
    char* end = text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        end = std::to_chars(end, text + sizeof text, (address >> shift) & 0xFF).ptr;
        if (shift != 0) {
            *end++ = '.';
        }
    }
    out.resize(from);
    out.append(text, end);
    return true;
}

// Appends the bracketed, compressed form.
bool parse_ipv6(std::string_view in, std::string& out) {
    constexpr bool kFail = false;
    std::array<std::uint16_t, 8> address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    const auto at = [&](std::size_t i) -> int {
        return i < in.size() ? static_cast<unsigned char>(in[i]) : kEof;
    };

    if (at(p) == ':') {
        if (at(p + 1) != ':') {
            return kFail;
        }
        p += 2;
        ++piece;
        compress = piece;
    }
    while (at(p) != kEof) {
        if (piece == 8) {
            return kFail;
        }
        if (at(p) == ':') {
            if (compress) {
                return kFail;
            }
            ++p;
            ++piece;
            compress = piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && is_hex(at(p))) {
            value = value * 16 + hex_value(at(p));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            // An IPv4 address in the last two pieces.
            if (length == 0) {
                return kFail;
            }
            p -= length;
            if (piece > 6) {
                return kFail;
            }
            int numbers_seen = 0;
            while (at(p) != kEof) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) {
                        ++p;
                    } else {
                        return kFail;
                    }
                }
                if (!is_digit(at(p))) {
                    return kFail;
                }
                while (is_digit(at(p))) {
                    const unsigned number = at(p) - '0';
                    if (!ipv4_piece) {
                        ipv4_piece = number;
                    } else if (*ipv4_piece == 0) {
                        return kFail;
                    } else {
                        ipv4_piece = *ipv4_piece * 10 + number;
                    }
                    if (*ipv4_piece > 255) {
                        return kFail;
                    }
                    ++p;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) {
                    ++piece;
                }
            }
            if (numbers_seen != 4) {
                return kFail;
            }
            break;
        }
        if (at(p) == ':') {
            ++p;
            if (at(p) == kEof) {
                return kFail;
            }
        } else if (at(p) != kEof) {
            return kFail;
        }
        address[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    if (compress) {
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return kFail;
    }

    // Serialize, compressing the first longest run of two or more zero pieces.
    std::optional<std::size_t> zero_start;
    std::size_t best = 1;
    for (std::size_t i = 0; i < 8;) {
        std::size_t j = i;
        while (j < 8 && address[j] == 0) {
            ++j;
        }
        if (j - i > best) {
            best = j - i;
            zero_start = i;
        }
        i = j == i ? i + 1 : j;
    }
    char text[48];  // "[" and eight "ffff:" at most, "]"
    char* end = text;
    *end++ = '[';
    for (std::size_t i = 0; i < 8; ++i) {
        if (zero_start && i == *zero_start) {
            *end++ = ':';
            if (i == 0) {
                *end++ = ':';
            }
            i += best - 1;
            continue;
        }
        end = std::to_chars(end, text + sizeof text, address[i], 16).ptr;
        if (i != 7) {
            *end++ = ':';
        }
    }
    *end++ = ']';
    out.append(text, end);
    return true;
}

bool parse_opaque_host(std::string_view in, std::string& out) {
    for (char c : in) {
        if (is_forbidden_host(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    append_encoded(out, in, EncodeSet::c0_control);
    return true;
}

struct FreeIdn2 {
    void operator()(char* p) const { idn2_free(p); }
};

std::optional<std::string> idn2_label(const std::string& label, int flags, int& rc) {
    char* raw = nullptr;
    rc = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(label.c_str()),
                        reinterpret_cast<std::uint8_t**>(&raw), flags);
    std::unique_ptr<char, FreeIdn2> result(raw);
    if (rc != IDN2_OK || !result) {
        return std::nullopt;
    }
    return std::string(result.get());
}

// Code points of the right-to-left scripts (bidi classes R, AL and AN). A domain with any of
// them is a bidi domain name, whose every label must pass the bidi rule.
bool has_rtl(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const char32_t cp = formats::decode_utf8(s, i).value_or(0);
        if ((cp >= 0x0590 && cp <= 0x08FF) || cp == 0x200F || (cp >= 0xFB1D && cp <= 0xFDFF) ||
            (cp >= 0xFE70 && cp <= 0xFEFF) || (cp >= 0x10800 && cp <= 0x10FFF) ||
            (cp >= 0x1E800 && cp <= 0x1EFFF)) {
            return true;
        }
    }
    return false;
}

// One label through UTS #46 ToASCII, non-transitional.
std::optional<std::string> label_to_ascii(std::string label, bool bidi_domain) {
    // libidn2 2.3.3 maps U+1E9E to "ss"; since Unicode 15.1 it maps to U+00DF. Remove once the
    // packaged libidn2 has the newer table.
    for (auto pos = label.find("\xE1\xBA\x9E"); pos != std::string::npos;
         pos = label.find("\xE1\xBA\x9E", pos)) {
        label.replace(pos, 3, "\xC3\x9F");
    }
    int rc = 0;
    if (auto out = idn2_label(label, IDN2_NONTRANSITIONAL, rc)) {
        return out;
    }
    // In non-transitional mode libidn2 also applies the IDNA2008 disallowed list, which UTS #46
    // does not (symbols such as U+2665 are valid there). Its transitional mode skips that list
    // and differs from non-transitional only on the deviation characters, so without any of
    // those it gives the UTS #46 answer. It also skips the bidi rule, so a bidi domain name
    // keeps the strict answer.
    const bool has_deviation = label.find("\xC3\x9F") != std::string::npos ||      // U+00DF
                               label.find("\xCF\x82") != std::string::npos ||      // U+03C2
                               label.find("\xE2\x80\x8C") != std::string::npos ||  // U+200C
                               label.find("\xE2\x80\x8D") != std::string::npos;    // U+200D
    if (rc == IDN2_DISALLOWED && !has_deviation && !bidi_domain) {
        return idn2_label(label, IDN2_TRANSITIONAL, rc);
    }
    return std::nullopt;
}

// UTS #46 ToASCII without the hyphen, STD3 and DNS-length checks, appended to `out`. An ASCII
// domain is only lower-cased, its "xn--" labels unchecked. libidn2 enforces DNS lengths and
// rejects empty labels, so it sees one label at a time.
std::expected<void, std::string> domain_to_ascii(std::string_view domain, std::string& out) {
    // U+0000 is a forbidden domain code point, and libidn2 would read a label only up to it,
    // so "a\u00e9%00x" would come back as a shorter, different host.
    if (domain.find('\0') != std::string_view::npos) {
        return std::unexpected("invalid domain character");
    }
    const std::size_t start = out.size();
    if (is_ascii(domain)) {
        for (char c : domain) {
            out += ascii_lower(c);
        }
    } else {
        const bool bidi_domain = has_rtl(domain);
        std::size_t label_start = 0;
        while (true) {
            // The label separators of UTS #46: ".", "。", "．", "｡".
            std::size_t end = label_start;
            std::size_t sep_len = 0;
            for (; end < domain.size(); ++end) {
                const auto rest = domain.substr(end);
                if (rest[0] == '.') {
                    sep_len = 1;
                } else if (rest.starts_with("\xE3\x80\x82") || rest.starts_with("\xEF\xBC\x8E") ||
                           rest.starts_with("\xEF\xBD\xA1")) {
                    sep_len = 3;
                }
                if (sep_len != 0) {
                    break;
                }
            }
            const auto label = domain.substr(label_start, end - label_start);
            if (is_ascii(label) && !starts_with_ignoring_ascii_case(label, "xn--")) {
                for (char c : label) {
                    out += ascii_lower(c);
                }
            } else if (bidi_domain || !simple_label_to_ascii(label, out)) {
                auto ascii = label_to_ascii(std::string(label), bidi_domain);
                if (!ascii) {
                    return std::unexpected("invalid international domain name");
                }
                out += *ascii;
            }
            if (sep_len == 0) {
                break;
            }
            out += '.';
            label_start = end + sep_len;
        }
    }
    if (out.size() == start) {
        return std::unexpected("empty host");
    }
    for (const char c : std::string_view(out).substr(start)) {
        if (kForbiddenDomain[static_cast<unsigned char>(c)]) {
            return std::unexpected("invalid domain character");
        }
    }
    return {};
}

}  // namespace

std::expected<void, std::string> parse_host(std::string_view in, bool is_opaque, std::string& out) {
    if (in.starts_with('[')) {
        if (!in.ends_with(']') || in.size() < 2 || !parse_ipv6(in.substr(1, in.size() - 2), out)) {
            return std::unexpected("invalid IPv6 address");
        }
        return {};
    }
    if (is_opaque) {
        if (!parse_opaque_host(in, out)) {
            return std::unexpected("invalid domain character");
        }
        return {};
    }
    const std::size_t start = out.size();
    // Without escapes and non-ASCII bytes, domain-to-ASCII only lower-cases.
    bool plain = true;
    bool forbidden = false;
    for (const char c : in) {
        const auto b = static_cast<unsigned char>(c);
        plain = plain && b < 0x80 && b != '%';
        forbidden = forbidden || kForbiddenDomain[b];
    }
    if (plain) {
        if (in.empty()) {
            return std::unexpected("empty host");
        }
        if (forbidden) {
            return std::unexpected("invalid domain character");
        }
        out.resize(start + in.size());
        std::transform(in.begin(), in.end(), out.begin() + static_cast<std::ptrdiff_t>(start),
                       ascii_lower);
    } else {
        // Escapes may decode to bytes that are not UTF-8.
        std::string decoded;
        std::string_view domain = in;
        if (in.find('%') != std::string_view::npos || !formats::is_valid_utf8(in)) {
            decoded = formats::utf8_lossy(percent_decode(in));
            domain = decoded;
        }
        if (auto ascii = domain_to_ascii(domain, out); !ascii) {
            return ascii;
        }
    }
    return finish_ascii_domain(out, start);
}

std::expected<void, std::string> finish_ascii_domain(std::string& out, std::size_t start) {
    const auto domain = std::string_view(out).substr(start);
    if (ends_in_number(domain) && !is_serialized_ipv4(domain) && !parse_ipv4(domain, out, start)) {
        return std::unexpected("invalid IPv4 address");
    }
    return {};
}

}  // namespace brenvelt::url::detail
