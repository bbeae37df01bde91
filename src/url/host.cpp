#include "url/host.hpp"

#include <algorithm>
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

// What a domain's bytes ask of domain-to-ASCII beyond copying.
constexpr unsigned char kNonAscii = 1;
constexpr unsigned char kEscape = 2;
constexpr unsigned char kForbidden = 4;
constexpr unsigned char kUpper = 8;
constexpr std::array<unsigned char, 256> kDomainByte = [] {
    std::array<unsigned char, 256> table{};
    for (int c = 0; c < 256; ++c) {
        table[c] = static_cast<unsigned char>(
            (c >= 0x80 ? kNonAscii : 0) | (c == '%' ? kEscape : 0) |
            (kForbiddenDomain[c] ? kForbidden : 0) | (c >= 'A' && c <= 'Z' ? kUpper : 0));
    }
    return table;
}();

// Appends `in` lower-cased (ASCII letters only) and returns the classes of its bytes: the usual
// host needs nothing more. It is copied whole, and only lower-cased when it has capitals.
unsigned char append_lowered(std::string_view in, std::string& out) {
    unsigned char seen = 0;
    for (const char c : in) {
        seen |= kDomainByte[static_cast<unsigned char>(c)];
    }
    const std::size_t start = out.size();
    out.append(in);
    if ((seen & kUpper) != 0) {
        std::transform(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(),
                       out.begin() + static_cast<std::ptrdiff_t>(start), ascii_lower);
    }
    return seen;
}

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

// Domain-to-ASCII of a domain with non-ASCII text or escapes (decoded already), appended to
// `out`: an ASCII domain is only lower-cased, its "xn--" labels taken as they are; any other
// goes through UTS #46 ToASCII. Then the forbidden code points are refused.
std::expected<void, std::string> domain_to_ascii(std::string_view domain, std::string& out) {
    // A NUL is refused for what it is, whatever label it stands in.
    if (domain.find('\0') != std::string_view::npos) {
        return std::unexpected("invalid domain character");
    }
    const std::size_t start = out.size();
    if ((append_lowered(domain, out) & kNonAscii) != 0) {
        out.resize(start);
        if (!domain_to_ascii_idna(domain, out)) {
            return std::unexpected("invalid international domain name");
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

// A domain already written to `out` from `start` on, in lower-case ASCII without forbidden code
// points: one that ends in a number is read as IPv4.
std::expected<void, std::string> finish_ascii_domain(std::string& out, std::size_t start) {
    const auto domain = std::string_view(out).substr(start);
    if (ends_in_number(domain) && !is_serialized_ipv4(domain) && !parse_ipv4(domain, out, start)) {
        return std::unexpected("invalid IPv4 address");
    }
    return {};
}

}  // namespace

std::expected<void, std::string> parse_plain_host(std::string_view in, bool is_opaque,
                                                  std::string& out) {
    const std::size_t start = out.size();
    out.append(in);
    if (is_opaque) {
        return {};
    }
    return finish_ascii_domain(out, start);
}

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
    // The usual host, ASCII without escapes, is only lower-cased.
    const std::size_t start = out.size();
    const unsigned char seen = append_lowered(in, out);
    if ((seen & (kNonAscii | kEscape)) == 0) {
        if (in.empty()) {
            return std::unexpected("empty host");
        }
        if ((seen & kForbidden) != 0) {
            return std::unexpected("invalid domain character");
        }
        return finish_ascii_domain(out, start);
    }
    out.resize(start);
    // Escapes may decode to bytes that are not UTF-8.
    std::string decoded;
    std::string_view domain = in;
    if ((seen & kEscape) != 0 || !formats::is_valid_utf8(in)) {
        decoded = formats::utf8_lossy(percent_decode(in));
        domain = decoded;
    }
    if (auto ascii = domain_to_ascii(domain, out); !ascii) {
        return ascii;
    }
    return finish_ascii_domain(out, start);
}

}  // namespace brenvelt::url::detail
