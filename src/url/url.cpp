/*
 * Parses URL strings into Url records with a byte-level state machine and serializes them back to
 * text. preprocess trims and cleans the input first; parse then walks it with one pointer that a
 * state steps back to re-read a byte in the next state, or moves forward over whole runs found
 * with find_stop. Host text goes through parse_host, which chooses IPv6, an opaque host, IPv4 or a
 * domain passed through libidn2 one label at a time. Path segments, query and fragment are
 * percent-encoded while they are gathered, so the Url fields already hold serialized text and href
 * only joins them. Form-encoded name and value pairs are decoded at the end.
 */
#include "url/url.hpp"

#include <idn2.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <memory>

namespace brenvelt::url {

namespace {

// ---------------------------------------------------------------------------------------------
// Code point classes. The parser walks UTF-8 bytes: every class it tests is ASCII, and every
// percent-encode set contains all bytes above 0x7E, so a non-ASCII code point is encoded byte by
// byte exactly as its UTF-8 form would be.

constexpr int kEof = -1;

bool is_alpha(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(int c) {
    return c >= '0' && c <= '9';
}
bool is_hex(int c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_alnum(int c) {
    return is_alpha(c) || is_digit(c);
}
// Only ASCII capitals change; bytes from 0x80 up pass through, so UTF-8 sequences stay intact.
char to_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
int hex_value(int c) {
    if (is_digit(c)) {
        return c - '0';
    }
    // (c | 0x20) folds an upper-case hex letter to lower case, so 'B' gives 11; the result means
    // something only for a byte is_hex accepted.
    return (c | 0x20) - 'a' + 10;
}

bool is_forbidden_host(unsigned char c) {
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

// A domain also refuses every C0 control, "%" and 0x7F; the check runs on the decoded and mapped
// domain, so "%25" in the input fails here as a bare "%".
bool is_forbidden_domain(unsigned char c) {
    return is_forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo, component };

// Every set holds the C0 controls and each byte from 0x7F up; component adds "$", "%", "&", "+"
// and "," to userinfo, which in turn adds to path.
constexpr bool in_set_slow(unsigned char c, EncodeSet set) {
    if (c <= 0x1F || c > 0x7E) {
        return true;
    }
    switch (set) {
        case EncodeSet::c0_control:
            return false;
        case EncodeSet::fragment:
            return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        case EncodeSet::query:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
        case EncodeSet::special_query:
            return in_set_slow(c, EncodeSet::query) || c == '\'';
        case EncodeSet::path:
            return in_set_slow(c, EncodeSet::query) || c == '?' || c == '^' || c == '`' ||
                   c == '{' || c == '}';
        case EncodeSet::userinfo:
            return in_set_slow(c, EncodeSet::path) || c == '/' || c == ':' || c == ';' ||
                   c == '=' || c == '@' || (c >= '[' && c <= '^') || c == '|';
        case EncodeSet::component:
            return in_set_slow(c, EncodeSet::userinfo) || (c >= '$' && c <= '&') || c == '+' ||
                   c == ',';
    }
    return true;
}

// One bit per set for each byte.
constexpr std::array<std::uint8_t, 256> kEncodeTable = [] {
    // Built at compile time: bit n of entry c says whether byte c is in set n, so in_set costs one
    // lookup and a shift.
    std::array<std::uint8_t, 256> table{};
    for (int c = 0; c < 256; ++c) {
        for (int set = 0; set <= static_cast<int>(EncodeSet::component); ++set) {
            if (in_set_slow(static_cast<unsigned char>(c), static_cast<EncodeSet>(set))) {
                table[c] |= static_cast<std::uint8_t>(1u << set);
            }
        }
    }
    return table;
}();

inline bool in_set(unsigned char c, EncodeSet set) {
    return (kEncodeTable[c] >> static_cast<int>(set)) & 1u;
}

// Escapes with upper-case hex, so 0x7F becomes "%7F"; the string form below calls it only for
// bytes already known to be in the set.
inline void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    if (in_set(c, set)) {
        const char escape[3] = {'%', kHex[c >> 4], kHex[c & 0xF]};
        out.append(escape, 3);
    } else {
        out += static_cast<char>(c);
    }
}

// Runs that need no escape are copied whole.
void append_encoded(std::string& out, std::string_view bytes, EncodeSet set) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t j = i;
        // Each outer turn copies one run of bytes outside the set in a single append and then
        // escapes the byte that ended it.
        while (j < bytes.size() && !in_set(static_cast<unsigned char>(bytes[j]), set)) {
            ++j;
        }
        out.append(bytes.substr(i, j - i));
        if (j < bytes.size()) {
            append_encoded(out, static_cast<unsigned char>(bytes[j]), set);
            ++j;
        }
        i = j;
    }
}

// Stop sets for copying runs of input; find_first_of would search its needle per byte.
using ByteSet = std::array<bool, 256>;

constexpr ByteSet make_set(std::string_view chars) {
    ByteSet set{};
    for (char c : chars) {
        set[static_cast<unsigned char>(c)] = true;
    }
    return set;
}

// Each set lists the bytes that end a run copied in one step by a state of parse; the special
// variants add "\\", which special schemes treat like "/".
constexpr ByteSet kAuthorityStop = make_set("@/?#");
constexpr ByteSet kSpecialAuthorityStop = make_set("@/?#\\");
constexpr ByteSet kHostStop = make_set(":/?#[]");
constexpr ByteSet kSpecialHostStop = make_set(":/?#[]\\");
constexpr ByteSet kPathStop = make_set("/?#");
constexpr ByteSet kSpecialPathStop = make_set("/?#\\");

// The first byte at or after `from` in `stop`, or the size.
std::ptrdiff_t find_stop(std::string_view s, std::size_t from, const ByteSet& stop) {
    // When no stop byte follows, s.size() comes back; parse then sets pointer to size - 1 so that
    // its next turn reads kEof.
    while (from < s.size() && !stop[static_cast<unsigned char>(s[from])]) {
        ++from;
    }
    return static_cast<std::ptrdiff_t>(std::min(from, s.size()));
}

// "%" followed by two hex digits becomes that byte; any other "%" stays as it is.
std::string percent_decode(std::string_view in) {
    // Without any "%" the input comes back as a plain copy and the scan is skipped.
    if (in.find('%') == std::string_view::npos) {
        return std::string(in);
    }
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        // i + 2 < size makes sure both digits exist, so a trailing "%4" or a "%zz" is copied as it
        // is, while "%20" becomes one space and i skips its two digits.
        if (in[i] == '%' && i + 2 < in.size() && is_hex(in[i + 1]) && is_hex(in[i + 2])) {
            out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
            i += 2;
        } else {
            out += in[i];
        }
    }
    return out;
}

// UTF-8 decode with replacement: each maximal subpart of an ill-formed sequence becomes one
// U+FFFD, so that bytes from outside never reach the rest of the parser as broken UTF-8.
std::string utf8_sanitize(std::string_view in) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        const auto b = static_cast<unsigned char>(in[i]);
        // ASCII bytes are always well formed and are copied one by one.
        if (b < 0x80) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        std::size_t needed = 0;
        unsigned char lower = 0x80;
        unsigned char upper = 0xBF;
        // Lead bytes 0xC2 to 0xDF, 0xE0 to 0xEF and 0xF0 to 0xF4 expect one, two or three
        // continuation bytes; 0x80 to 0xC1 and 0xF5 up can never start a sequence and become one
        // replacement each.
        if (b >= 0xC2 && b <= 0xDF) {
            needed = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            needed = 2;
            // The first continuation byte has a narrower range after 0xE0, 0xED, 0xF0 and 0xF4,
            // which rules out overlong forms, surrogates and code points above U+10FFFF; the loop
            // widens the range back to 0x80 to 0xBF for the bytes after it.
            lower = b == 0xE0 ? 0xA0 : 0x80;
            upper = b == 0xED ? 0x9F : 0xBF;
        } else if (b >= 0xF0 && b <= 0xF4) {
            needed = 3;
            lower = b == 0xF0 ? 0x90 : 0x80;
            upper = b == 0xF4 ? 0x8F : 0xBF;
        } else {
            out += kReplacement;
            ++i;
            continue;
        }
        std::size_t seen = 0;
        std::size_t j = i + 1;
        while (seen < needed && j < in.size()) {
            const auto next = static_cast<unsigned char>(in[j]);
            // An out-of-range byte ends the subpart without being consumed and is read again as a
            // new lead: lead 0xE2, then 0x82, then "A" gives one replacement for the first two
            // bytes and keeps "A".
            if (next < lower || next > upper) {
                break;
            }
            lower = 0x80;
            upper = 0xBF;
            ++seen;
            ++j;
        }
        // A sequence cut short by the end of input also becomes one replacement; a complete one is
        // copied as its own bytes.
        if (seen == needed) {
            out.append(in.substr(i, needed + 1));
        } else {
            out += kReplacement;
        }
        i = j;
    }
    return out;
}

bool is_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Only s is lower-cased, so prefix must already be lower case; equals_ci carries the same rule.
bool starts_with_ci(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (to_lower(s[i]) != prefix[i]) {
            return false;
        }
    }
    return true;
}

bool equals_ci(std::string_view a, std::string_view b) {
    return a.size() == b.size() && starts_with_ci(a, b);
}

// Any other scheme gives nullopt, which compares unequal to every port, so the port state keeps
// whatever port such a URL names.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") {
        return 80;
    }
    if (scheme == "https" || scheme == "wss") {
        return 443;
    }
    if (scheme == "ftp") {
        return 21;
    }
    return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
    // file is special but has no entry in default_port.
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
           scheme == "ftp" || scheme == "file";
}

// ---------------------------------------------------------------------------------------------
// Hosts

// IPv4 number parser: decimal, "0x" hex or "0" octal; an empty rest after the prefix is 0.
// Values are capped just above 32 bits so that any length of digits stays defined.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view in) {
    if (in.empty()) {
        return std::nullopt;
    }
    int radix = 10;
    // "0x1" is hex and "010" octal 8, while a lone "0" has one byte and stays decimal.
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
        // The cap of 2^40 lies above anything parse_ipv4 accepts, so a capped number still fails
        // there, and value * 16 + digit stays far below 2^64.
        value = std::min<std::uint64_t>(value * radix + digit, std::uint64_t{1} << 40);
    }
    return value;
}

// There is always at least one part, so callers may take back(); "a..b" gives "a", "" and "b", and
// a trailing dot gives an empty last part.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto dot = s.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, dot - start));
        start = dot + 1;
    }
}

// A host that ends in a number is read as IPv4, so "1.2.3.0x4" or "example.1" cannot pass as a
// domain.
bool ends_in_number(std::string_view domain) {
    // One trailing dot is ignored, so "a.1." still ends in a number; "" and "." both give false.
    auto parts = split_dots(domain);
    if (parts.back().empty()) {
        if (parts.size() == 1) {
            return false;
        }
        parts.pop_back();
    }
    const auto last = parts.back();
    // All-digit labels count even when too large for an address, so parse_ipv4 rejects them rather
    // than letting them pass as a domain.
    if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) {
        return true;
    }
    // Otherwise the whole label must read as one IPv4 number: "0x" and "0x1f" count, "0xg" does
    // not.
    return parse_ipv4_number(last).has_value();
}

std::expected<std::string, std::string> parse_ipv4(std::string_view in) {
    auto parts = split_dots(in);
    // One trailing dot is dropped, so "1.2.3.4." has four numbers; an empty input keeps its single
    // empty part, which fails below.
    if (parts.back().empty() && parts.size() > 1) {
        parts.pop_back();
    }
    if (parts.size() > 4) {
        return std::unexpected("invalid IPv4 address");
    }
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto n = parse_ipv4_number(part);
        if (!n) {
            return std::unexpected("invalid IPv4 address");
        }
        numbers.push_back(*n);
    }
    // Every number but the last must fit in one byte.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) {
            return std::unexpected("invalid IPv4 address");
        }
    }
    // The last number fills the bytes the others leave: with n numbers it must be below 2^(8 * (5
    // - n)), so with two numbers the last may reach 2^24 - 1.
    if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) {
        return std::unexpected("invalid IPv4 address");
    }
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        address += numbers[i] << (8 * (3 - i));
    }
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        // Written as four decimal bytes, most significant first.
        out += std::to_string((address >> shift) & 0xFF);
        if (shift != 0) {
            out += '.';
        }
    }
    return out;
}

// Fills eight 16-bit pieces left to right; compress records the piece index just after "::", and
// the pieces written after it are moved to the end once the input is read.
std::expected<std::string, std::string> parse_ipv6(std::string_view in) {
    const std::unexpected<std::string> fail("invalid IPv6 address");
    std::array<std::uint16_t, 8> address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    const auto at = [&](std::size_t i) -> int {
        return i < in.size() ? static_cast<unsigned char>(in[i]) : kEof;
    };

    // A leading ":" must be the first half of "::"; "::1" skips two bytes and sets piece and
    // compress to 1.
    if (at(p) == ':') {
        if (at(p + 1) != ':') {
            return fail;
        }
        p += 2;
        ++piece;
        compress = piece;
    }
    while (at(p) != kEof) {
        if (piece == 8) {
            return fail;
        }
        // A ":" at the start of a piece is the second half of "::", the first having been consumed
        // after the previous piece; a second "::" fails.
        if (at(p) == ':') {
            if (compress) {
                return fail;
            }
            ++p;
            ++piece;
            compress = piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        // At most four hex digits are read; in "12345" the fifth digit is then neither ".", ":"
        // nor the end, and fails below.
        while (length < 4 && is_hex(at(p))) {
            value = value * 16 + hex_value(at(p));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            // An IPv4 address in the last two pieces.
            if (length == 0) {
                return fail;
            }
            // The digits just read were decimal, not hex, so they are read again as the dotted
            // part: four numbers from 0 to 255 without leading zeros, filling two pieces, which
            // piece > 6 would not leave room for.
            p -= length;
            if (piece > 6) {
                return fail;
            }
            int numbers_seen = 0;
            while (at(p) != kEof) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) {
                        ++p;
                    } else {
                        return fail;
                    }
                }
                if (!is_digit(at(p))) {
                    return fail;
                }
                while (is_digit(at(p))) {
                    const unsigned number = at(p) - '0';
                    // A number that starts with 0 may not have more digits, so "01" fails.
                    if (!ipv4_piece) {
                        ipv4_piece = number;
                    } else if (*ipv4_piece == 0) {
                        return fail;
                    } else {
                        ipv4_piece = *ipv4_piece * 10 + number;
                    }
                    if (*ipv4_piece > 255) {
                        return fail;
                    }
                    ++p;
                }
                // Each number shifts into the current piece a byte at a time, so "1.2" makes the
                // piece 0x0102.
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) {
                    ++piece;
                }
            }
            if (numbers_seen != 4) {
                return fail;
            }
            break;
        }
        if (at(p) == ':') {
            ++p;
            if (at(p) == kEof) {
                return fail;
            }
        } else if (at(p) != kEof) {
            return fail;
        }
        // A single ":" must be followed by another piece, so a trailing ":" fails above.
        address[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    if (compress) {
        // Pieces after compress move to the end, back to front: "1::2" writes 1 to piece 0, leaves
        // piece 1 for the "::", sets compress to 2 and writes 2 to piece 2; with one swap, piece 2
        // trades places with piece 7.
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return fail;
    }

    // Serialize, compressing the first longest run of two or more zero pieces.
    std::optional<std::size_t> zero_start;
    // best starts at 1 so only runs of two or more zeros compress, and the strict > keeps the
    // first of equal runs: 1:0:0:2:0:0:3:4 becomes "1::2:0:0:3:4".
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
    std::string out = "[";
    for (std::size_t i = 0; i < 8; ++i) {
        if (zero_start && i == *zero_start) {
            // The piece before a middle run already wrote its ":", so one more makes "::"; a run
            // at piece 0 writes both, and a run reaching piece 7 leaves the text ending in "::".
            out += i == 0 ? "::" : ":";
            i += best - 1;
            continue;
        }
        char buf[8];
        // Base 16 gives lower-case digits without leading zeros, at most four of them for a 16-bit
        // piece.
        const auto r = std::to_chars(buf, buf + sizeof buf, address[i], 16);
        out.append(buf, r.ptr);
        if (i != 7) {
            out += ':';
        }
    }
    out += ']';
    return out;
}

// Non-special hosts are never decoded or mapped: forbidden bytes fail, and only C0 controls and
// bytes from 0x7F up are escaped; "%" passes as it is.
std::expected<std::string, std::string> parse_opaque_host(std::string_view in) {
    for (char c : in) {
        if (is_forbidden_host(static_cast<unsigned char>(c))) {
            return std::unexpected("invalid domain character");
        }
    }
    std::string out;
    append_encoded(out, in, EncodeSet::c0_control);
    return out;
}

// Lets unique_ptr hand the buffer that idn2_lookup_u8 allocates to idn2_free on every return path.
struct FreeIdn2 {
    void operator()(char* p) const { idn2_free(p); }
};

std::optional<std::string> idn2_label(const std::string& label, int flags, int& rc) {
    char* raw = nullptr;
    // rc carries the libidn2 status back to label_to_ascii, which uses it to decide on a second
    // attempt.
    rc = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(label.c_str()),
                        reinterpret_cast<std::uint8_t**>(&raw), flags);
    std::unique_ptr<char, FreeIdn2> result(raw);
    if (rc != IDN2_OK || !result) {
        return std::nullopt;
    }
    // The text is copied out before the unique_ptr frees the buffer.
    return std::string(result.get());
}

// Code points of the right-to-left scripts (bidi classes R, AL and AN). A domain with any of
// them is a bidi domain name, whose every label must pass the bidi rule.
bool has_rtl(std::string_view s) {
    // The lead byte alone picks the length and the payload bits are masked without checking
    // continuation bytes; in this file the domain has been through utf8_sanitize first. Bytes 0xD7
    // 0x90 give (0x17 << 6) | 0x10 = 0x5D0, inside the first range.
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        char32_t cp = b;
        std::size_t len = 1;
        if (b >= 0xF0 && i + 3 < s.size()) {
            cp = (char32_t{b & 0x07u} << 18) | (char32_t{s[i + 1] & 0x3Fu} << 12) |
                 (char32_t{s[i + 2] & 0x3Fu} << 6) | char32_t{s[i + 3] & 0x3Fu};
            len = 4;
        } else if (b >= 0xE0 && i + 2 < s.size()) {
            cp = (char32_t{b & 0x0Fu} << 12) | (char32_t{s[i + 1] & 0x3Fu} << 6) |
                 char32_t{s[i + 2] & 0x3Fu};
            len = 3;
        } else if (b >= 0xC0 && i + 1 < s.size()) {
            cp = (char32_t{b & 0x1Fu} << 6) | char32_t{s[i + 1] & 0x3Fu};
            len = 2;
        }
        if ((cp >= 0x0590 && cp <= 0x08FF) || cp == 0x200F || (cp >= 0xFB1D && cp <= 0xFDFF) ||
            (cp >= 0xFE70 && cp <= 0xFEFF) || (cp >= 0x10800 && cp <= 0x10FFF) ||
            (cp >= 0x1E800 && cp <= 0x1EFFF)) {
            return true;
        }
        i += len;
    }
    return false;
}

// One label through UTS #46 ToASCII, non-transitional.
std::optional<std::string> label_to_ascii(std::string label, bool bidi_domain) {
    // libidn2 2.3.3 maps U+1E9E to "ss"; since Unicode 15.1 it maps to U+00DF. Remove once the
    // packaged libidn2 has the newer table.
    for (auto pos = label.find("\xE1\xBA\x9E"); pos != std::string::npos;
         pos = label.find("\xE1\xBA\x9E", pos)) {
        // The search resumes at pos; the two replacement bytes cannot start another match there,
        // since their first byte differs from the pattern's.
        label.replace(pos, 3, "\xC3\x9F");
    }
    int rc = 0;
    // The strict non-transitional lookup comes first, and its success is final.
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
    // Any other failure, a deviation character or a bidi domain makes the label fail.
    if (rc == IDN2_DISALLOWED && !has_deviation && !bidi_domain) {
        return idn2_label(label, IDN2_TRANSITIONAL, rc);
    }
    return std::nullopt;
}

// UTS #46 ToASCII without the hyphen, STD3 and DNS-length checks. An ASCII domain is only
// lower-cased, its "xn--" labels unchecked. libidn2 enforces DNS lengths and rejects empty
// labels, so it sees one label at a time.
std::expected<std::string, std::string> domain_to_ascii(std::string_view domain) {
    std::string out;
    // An all-ASCII domain never reaches libidn2, so empty labels as in "a..b" survive and the
    // result is returned as "a..b".
    if (is_ascii(domain)) {
        out.reserve(domain.size());
        for (char c : domain) {
            out += to_lower(c);
        }
    } else {
        // bidi_domain is decided once for the whole domain, because one right-to-left label puts
        // every label under the bidi rule.
        const bool bidi_domain = has_rtl(domain);
        std::size_t start = 0;
        while (true) {
            // The label separators of UTS #46: ".", "。", "．", "｡".
            std::size_t end = start;
            std::size_t sep_len = 0;
            // end stops at the next separator and sep_len records its byte length, one for "." and
            // three for each other form, so start can jump past it.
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
            const auto label = domain.substr(start, end - start);
            // ASCII labels without an "xn--" prefix are only lower-cased, so empty labels between
            // separators never reach libidn2, while an "xn--" label goes there to be checked.
            if (is_ascii(label) && !starts_with_ci(label, "xn--")) {
                for (char c : label) {
                    out += to_lower(c);
                }
            } else {
                auto ascii = label_to_ascii(std::string(label), bidi_domain);
                if (!ascii) {
                    return std::unexpected("invalid international domain name");
                }
                out += *ascii;
            }
            if (sep_len == 0) {
                break;
            }
            // Every separator form is written out as ".".
            out += '.';
            start = end + sep_len;
        }
    }
    // The checks apply to the joined result, whichever branch built it; an empty domain fails here
    // as an empty host.
    if (out.empty()) {
        return std::unexpected("empty host");
    }
    for (char c : out) {
        if (is_forbidden_domain(static_cast<unsigned char>(c))) {
            return std::unexpected("invalid domain character");
        }
    }
    return out;
}

std::expected<std::string, std::string> parse_host(std::string_view in, bool is_opaque) {
    // Brackets mean IPv6 for any scheme; otherwise an opaque host is kept nearly raw, while a
    // special host is percent-decoded, repaired as UTF-8, mapped to ASCII and read as IPv4 if its
    // last label is numeric.
    if (in.starts_with('[')) {
        if (!in.ends_with(']') || in.size() < 2) {
            return std::unexpected("invalid IPv6 address");
        }
        return parse_ipv6(in.substr(1, in.size() - 2));
    }
    if (is_opaque) {
        return parse_opaque_host(in);
    }
    const auto domain = utf8_sanitize(percent_decode(in));
    auto ascii = domain_to_ascii(domain);
    if (!ascii) {
        return ascii;
    }
    if (ends_in_number(*ascii)) {
        return parse_ipv4(*ascii);
    }
    return ascii;
}

// ---------------------------------------------------------------------------------------------
// Paths

bool is_windows_drive_letter(std::string_view s) {
    // The second byte may be ":" or "|"; only ":" counts as normalized, and the path state writes
    // that form into the first file segment.
    return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}

bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) {
        return false;
    }
    // A drive letter starts the string only if it is the whole string or is followed by "/", "\\",
    // "?" or "#", so "c:x" does not count.
    return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

bool is_single_dot(std::string_view s) {
    // The "%2e" spellings match case-insensitively, so "%2E" counts; the path buffer never escapes
    // "." or "%", so they appear there as typed.
    return s == "." || equals_ci(s, "%2e");
}

bool is_double_dot(std::string_view s) {
    return s == ".." || equals_ci(s, ".%2e") || equals_ci(s, "%2e.") || equals_ci(s, "%2e%2e");
}

void shorten_path(Url& url) {
    auto& path = url.path_segments;
    if (url.scheme == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) {
        return;
    }
    if (!path.empty()) {
        path.pop_back();
    }
}

// The current state decides how each turn of the parse loop treats the byte at pointer.
enum class State {
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
};

// Leading and trailing C0 controls and spaces go, and so do tabs and newlines anywhere.
std::string preprocess(std::string_view raw) {
    // <= 0x20 treats every C0 control and the space alike.
    const auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!raw.empty() && is_c0_or_space(raw.front())) {
        raw.remove_prefix(1);
    }
    while (!raw.empty() && is_c0_or_space(raw.back())) {
        raw.remove_suffix(1);
    }
    std::string out;
    out.reserve(raw.size());
    while (!raw.empty()) {
        // Tab, LF and CR go from the middle too; find_first_of gives npos when none is left, which
        // min turns into the size of the rest.
        const auto cut = std::min(raw.find_first_of("\t\n\r"), raw.size());
        out.append(raw.substr(0, cut));
        raw.remove_prefix(std::min(cut + 1, raw.size()));
    }
    // Only non-ASCII input pays for the UTF-8 repair, after which every later stage sees
    // well-formed UTF-8.
    return is_ascii(out) ? out : utf8_sanitize(out);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The basic URL parser, without a state override (setters are not needed here).

std::expected<Url, std::string> parse(std::string_view raw_input, const Url* base) {
    const std::string input = preprocess(raw_input);
    const std::ptrdiff_t size = static_cast<std::ptrdiff_t>(input.size());

    Url url;
    State state = State::scheme_start;
    std::string buffer;
    // These flags live across turns, because the authority and host states see their input over
    // several turns.
    bool at_sign_seen = false;
    bool inside_brackets = false;
    bool password_token_seen = false;
    bool special = false;  // follows url.scheme

    // Positions outside the input read as kEof; the loop runs pointer up to size inclusive, so
    // each parse gets one kEof turn at the end.
    const auto at = [&](std::ptrdiff_t i) -> int {
        return i >= 0 && i < size ? static_cast<unsigned char>(input[static_cast<std::size_t>(i)])
                                  : kEof;
    };
    // The text after the current code point.
    const auto remaining = [&](std::ptrdiff_t pointer) -> std::string_view {
        const auto from = static_cast<std::size_t>(std::min<std::ptrdiff_t>(pointer + 1, size));
        return std::string_view(input).substr(from);
    };
    // rest_from includes the current byte, which the drive-letter checks need; remaining starts
    // just after it, and both clamp to an empty view at the end.
    const auto rest_from = [&](std::ptrdiff_t pointer) -> std::string_view {
        const auto from = static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(pointer, 0, size));
        return std::string_view(input).substr(from);
    };

    // States move pointer themselves: --pointer makes the next turn read the same byte again in
    // the new state, and pointer = end - 1 lands the loop's increment on a stop byte.
    for (std::ptrdiff_t pointer = 0; pointer <= size; ++pointer) {
        const int c = at(pointer);
        switch (state) {
            case State::scheme_start:
                // Any first byte that is not a letter, kEof included, means there is no scheme,
                // and that byte is read again in no_scheme.
                if (is_alpha(c)) {
                    buffer += to_lower(static_cast<char>(c));
                    state = State::scheme;
                } else {
                    state = State::no_scheme;
                    --pointer;
                }
                break;

            case State::scheme:
                if (is_alnum(c) || c == '+' || c == '-' || c == '.') {
                    buffer += to_lower(static_cast<char>(c));
                } else if (c == ':') {
                    url.scheme = std::move(buffer);
                    buffer.clear();
                    special = url.is_special();
                    // file has its own states; a special scheme equal to the base's may be
                    // relative; other special schemes need an authority; a non-special scheme
                    // takes a path or authority only if "/" follows, and otherwise an opaque path
                    // as in "mailto:x".
                    if (url.scheme == "file") {
                        state = State::file;
                    } else if (special && base && base->scheme == url.scheme) {
                        state = State::special_relative_or_authority;
                    } else if (special) {
                        state = State::special_authority_slashes;
                    } else if (remaining(pointer).starts_with('/')) {
                        state = State::path_or_authority;
                        // The "/" is consumed here, so path_or_authority looks at the byte after
                        // it.
                        ++pointer;
                    } else {
                        url.has_opaque_path = true;
                        state = State::opaque_path;
                    }
                } else {
                    // Not a scheme after all: start over without one.
                    buffer.clear();
                    state = State::no_scheme;
                    // pointer becomes -1 so that the loop's increment restarts at 0; "ab c", or
                    // "a" alone, is therefore read as relative to the base.
                    pointer = -1;
                }
                break;

            case State::no_scheme:
                if (!base) {
                    return std::unexpected("relative URL without a base");
                }
                // Against an opaque-path base only a pure fragment such as "#x" resolves; it
                // copies the scheme, path and query, and the "#" is consumed before the fragment
                // state.
                if (base->has_opaque_path && c != '#') {
                    return std::unexpected("relative URL with an opaque-path base");
                }
                if (base->has_opaque_path) {
                    url.scheme = base->scheme;
                    special = url.is_special();
                    url.has_opaque_path = true;
                    url.opaque_path = base->opaque_path;
                    url.query = base->query;
                    url.fragment = "";
                    state = State::fragment;
                } else if (base->scheme != "file") {
                    state = State::relative;
                    --pointer;
                } else {
                    state = State::file;
                    --pointer;
                }
                break;

            case State::special_relative_or_authority:
                // Two slashes after a scheme equal to the base's start an authority; anything
                // else, as in "http:foo" against an http base, is resolved as relative.
                if (c == '/' && remaining(pointer).starts_with('/')) {
                    state = State::special_authority_ignore_slashes;
                    ++pointer;
                } else {
                    state = State::relative;
                    --pointer;
                }
                break;

            case State::path_or_authority:
                if (c == '/') {
                    state = State::authority;
                } else {
                    state = State::path;
                    --pointer;
                }
                break;

            case State::relative:
                // special is refreshed because the scheme is now the base's.
                url.scheme = base->scheme;
                special = url.is_special();
                // A leading slash, or backslash for special schemes, replaces the base path; any
                // other start keeps everything up to the path from the base.
                if (c == '/' || (special && c == '\\')) {
                    state = State::relative_slash;
                } else {
                    url.username = base->username;
                    url.password = base->password;
                    url.host = base->host;
                    url.port = base->port;
                    url.path_segments = base->path_segments;
                    url.query = base->query;
                    // At kEof the base's path and query are kept whole; a path byte drops the
                    // query and the base's last segment, so "c" against "/a/b" gives "/a/c".
                    if (c == '?') {
                        url.query = "";
                        state = State::query;
                    } else if (c == '#') {
                        url.fragment = "";
                        state = State::fragment;
                    } else if (c != kEof) {
                        url.query.reset();
                        shorten_path(url);
                        state = State::path;
                        --pointer;
                    }
                }
                break;

            case State::relative_slash:
                // A second slash starts an authority, "\\" counting too for special schemes; a
                // single slash keeps the base's credentials and host but not its path.
                if (special && (c == '/' || c == '\\')) {
                    state = State::special_authority_ignore_slashes;
                } else if (c == '/') {
                    state = State::authority;
                } else {
                    url.username = base->username;
                    url.password = base->password;
                    url.host = base->host;
                    url.port = base->port;
                    state = State::path;
                    --pointer;
                }
                break;

            case State::special_authority_slashes:
                state = State::special_authority_ignore_slashes;
                // Without "//" the byte is read again and slashes skipped, so "http:example.com"
                // without a matching base still takes example.com as its host.
                if (c == '/' && remaining(pointer).starts_with('/')) {
                    ++pointer;
                } else {
                    --pointer;
                }
                break;

            case State::special_authority_ignore_slashes:
                // Any run of slashes and backslashes before the authority is skipped.
                if (c != '/' && c != '\\') {
                    state = State::authority;
                    --pointer;
                }
                break;

            case State::authority:
                if (c == '@') {
                    // Every "@" but the last belongs to the credentials.
                    if (at_sign_seen) {
                        // "a@b@c" ends with username "a%40b" and host "c", the earlier "@" joining
                        // the credentials.
                        buffer.insert(0, "%40");
                    }
                    at_sign_seen = true;
                    for (char b : buffer) {
                        // Only the first ":" ever seen splits username from password; later ones
                        // are escaped into the password as "%3A".
                        if (b == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        append_encoded(password_token_seen ? url.password : url.username,
                                       static_cast<unsigned char>(b), EncodeSet::userinfo);
                    }
                    buffer.clear();
                } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                           (special && c == '\\')) {
                    // Credentials followed by nothing fail; otherwise pointer steps back over the
                    // buffer and the stop byte, so the next turn reads the buffer's first byte in
                    // the host state.
                    if (at_sign_seen && buffer.empty()) {
                        return std::unexpected("empty host");
                    }
                    // No "@" follows: read what was gathered again, as the host.
                    pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                    buffer.clear();
                    state = State::host;
                } else {
                    const auto end = find_stop(input, static_cast<std::size_t>(pointer) + 1,
                                               special ? kSpecialAuthorityStop : kAuthorityStop);
                    // The whole run up to the next stop byte is gathered at once; the stop byte
                    // itself is handled on the next turn.
                    buffer.append(input, static_cast<std::size_t>(pointer),
                                  static_cast<std::size_t>(end - pointer));
                    pointer = end - 1;
                }
                break;

            case State::host:
                // A ":" between brackets belongs to an IPv6 address, not to the port.
                if (c == ':' && !inside_brackets) {
                    if (buffer.empty()) {
                        return std::unexpected("empty host");
                    }
                    // Non-special schemes take an opaque host.
                    auto host = parse_host(buffer, !special);
                    if (!host) {
                        return std::unexpected(host.error());
                    }
                    url.host = std::move(*host);
                    buffer.clear();
                    state = State::port;
                } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                           (special && c == '\\')) {
                    --pointer;
                    if (special && buffer.empty()) {
                        return std::unexpected("empty host");
                    }
                    auto host = parse_host(buffer, !special);
                    if (!host) {
                        return std::unexpected(host.error());
                    }
                    url.host = std::move(*host);
                    buffer.clear();
                    state = State::path_start;
                } else if (c == '[' || c == ']') {
                    inside_brackets = c == '[';
                    buffer += static_cast<char>(c);
                } else {
                    const auto end = find_stop(input, static_cast<std::size_t>(pointer) + 1,
                                               special ? kSpecialHostStop : kHostStop);
                    buffer.append(input, static_cast<std::size_t>(pointer),
                                  static_cast<std::size_t>(end - pointer));
                    pointer = end - 1;
                }
                break;

            case State::port:
                if (is_digit(c)) {
                    buffer += static_cast<char>(c);
                } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                           (special && c == '\\')) {
                    if (!buffer.empty()) {
                        // Leading zeros are allowed, so look at the value, not the length.
                        std::uint32_t port = 0;
                        for (char d : buffer) {
                            port = port * 10 + static_cast<std::uint32_t>(d - '0');
                            if (port > 65535) {
                                return std::unexpected("invalid port number");
                            }
                        }
                        if (default_port(url.scheme) == port) {
                            url.port.reset();
                        } else {
                            url.port = static_cast<std::uint16_t>(port);
                        }
                        buffer.clear();
                    }
                    state = State::path_start;
                    --pointer;
                } else {
                    // Any other byte, a letter included, fails the parse.
                    return std::unexpected("invalid port number");
                }
                break;

            case State::file:
                // Without slashes a file URL is relative to a file base's path, except that a
                // leading drive letter starts the path afresh.
                url.scheme = "file";
                special = true;
                url.host = "";
                if (c == '/' || c == '\\') {
                    state = State::file_slash;
                } else if (base && base->scheme == "file") {
                    url.host = base->host;
                    url.path_segments = base->path_segments;
                    url.query = base->query;
                    if (c == '?') {
                        url.query = "";
                        state = State::query;
                    } else if (c == '#') {
                        url.fragment = "";
                        state = State::fragment;
                    } else if (c != kEof) {
                        url.query.reset();
                        // Against a file base, "C:/x" clears the base path, while "x" only drops
                        // its last segment.
                        if (!starts_with_windows_drive_letter(rest_from(pointer))) {
                            shorten_path(url);
                        } else {
                            url.path_segments.clear();
                        }
                        state = State::path;
                        --pointer;
                    }
                } else {
                    // With no file base the rest is a path from scratch.
                    state = State::path;
                    --pointer;
                }
                break;

            case State::file_slash:
                // "/path" against a file base keeps the base's drive letter.
                if (c == '/' || c == '\\') {
                    state = State::file_host;
                } else {
                    if (base && base->scheme == "file") {
                        url.host = base->host;
                        if (!starts_with_windows_drive_letter(rest_from(pointer)) &&
                            !base->path_segments.empty() &&
                            is_normalized_windows_drive_letter(base->path_segments[0])) {
                            url.path_segments.push_back(base->path_segments[0]);
                        }
                    }
                    state = State::path;
                    --pointer;
                }
                break;

            case State::file_host:
                if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --pointer;
                    // The stop byte is read again in the next state.
                    if (is_windows_drive_letter(buffer)) {
                        // "file://C|/": the drive letter is the first path segment, not a
                        // host; the buffer carries on into the path state.
                        state = State::path;
                    } else if (buffer.empty()) {
                        url.host = "";
                        state = State::path_start;
                    } else {
                        auto host = parse_host(buffer, false);
                        if (!host) {
                            return std::unexpected(host.error());
                        }
                        url.host = *host == "localhost" ? "" : std::move(*host);
                        buffer.clear();
                        state = State::path_start;
                    }
                } else {
                    // File hosts are gathered one byte per turn.
                    buffer += static_cast<char>(c);
                }
                break;

            case State::path_start:
                // Special schemes always enter the path and consume one leading slash or
                // backslash; non-special ones may go straight to query or fragment, and at kEof
                // keep an empty path.
                if (special) {
                    state = State::path;
                    if (c != '/' && c != '\\') {
                        --pointer;
                    }
                } else if (c == '?') {
                    url.query = "";
                    state = State::query;
                } else if (c == '#') {
                    url.fragment = "";
                    state = State::fragment;
                } else if (c != kEof) {
                    state = State::path;
                    if (c != '/') {
                        --pointer;
                    }
                }
                break;

            case State::path:
                // Dot segments, also spelled "%2e", are resolved as each segment ends.
                if (c == kEof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
                    const bool slash = c == '/' || (special && c == '\\');
                    // ".." drops the last segment, and at the end of the path an empty segment is
                    // pushed, so "/a/b/.." serializes as "/a/"; "." behaves the same without the
                    // drop.
                    if (is_double_dot(buffer)) {
                        shorten_path(url);
                        if (!slash) {
                            url.path_segments.emplace_back();
                        }
                    } else if (is_single_dot(buffer)) {
                        if (!slash) {
                            url.path_segments.emplace_back();
                        }
                    } else {
                        if (url.scheme == "file" && url.path_segments.empty() &&
                            is_windows_drive_letter(buffer)) {
                            // Only the first segment of a file path can become a drive letter,
                            // "C|" being written as "C:".
                            buffer[1] = ':';
                        }
                        url.path_segments.push_back(std::move(buffer));
                    }
                    buffer.clear();
                    // A "?" or "#" ends the path after the segment has been stored.
                    if (c == '?') {
                        url.query = "";
                        state = State::query;
                    } else if (c == '#') {
                        url.fragment = "";
                        state = State::fragment;
                    }
                } else {
                    // The rest of the segment in one go.
                    const auto end = find_stop(input, static_cast<std::size_t>(pointer) + 1,
                                               special ? kSpecialPathStop : kPathStop);
                    // Encoding happens while the run is copied, so the dot checks see "%2e" as
                    // typed while a space is already "%20".
                    append_encoded(
                        buffer,
                        std::string_view(input).substr(static_cast<std::size_t>(pointer),
                                                       static_cast<std::size_t>(end - pointer)),
                        EncodeSet::path);
                    pointer = end - 1;
                }
                break;

            case State::opaque_path:
                if (c == '?') {
                    url.query = "";
                    state = State::query;
                } else if (c == '#') {
                    url.fragment = "";
                    state = State::fragment;
                } else if (c == ' ') {
                    // A space just before "?" or "#" would be lost as trailing space on a later
                    // parse of the serialization.
                    const auto rest = remaining(pointer);
                    // Elsewhere the space stays literal.
                    url.opaque_path += rest.starts_with('?') || rest.starts_with('#') ? "%20" : " ";
                } else if (c != kEof) {
                    // Other bytes, non-ASCII ones included, are escaped only when in the
                    // C0-control set.
                    append_encoded(url.opaque_path, static_cast<unsigned char>(c),
                                   EncodeSet::c0_control);
                }
                break;

            case State::query:
                if (c == '#') {
                    url.fragment = "";
                    state = State::fragment;
                } else if (c != kEof) {
                    // The rest up to "#" is encoded in one step; npos from find turns into -1 when
                    // cast, and the check maps that to size.
                    auto end = static_cast<std::ptrdiff_t>(
                        input.find('#', static_cast<std::size_t>(pointer) + 1));
                    if (end < 0) {
                        end = size;
                    }
                    append_encoded(
                        *url.query,
                        std::string_view(input).substr(static_cast<std::size_t>(pointer),
                                                       static_cast<std::size_t>(end - pointer)),
                        special ? EncodeSet::special_query : EncodeSet::query);
                    pointer = end - 1;
                }
                break;

            case State::fragment:
                if (c != kEof) {
                    append_encoded(
                        *url.fragment,
                        std::string_view(input).substr(static_cast<std::size_t>(pointer)),
                        EncodeSet::fragment);
                    // A "#" inside the fragment is kept; the whole rest is encoded at once, and
                    // size - 1 leaves the one kEof turn.
                    pointer = size - 1;
                }
                break;
        }
    }
    // The loop ends after the kEof turn in whatever state is current; only failures return early.
    return url;
}

// ---------------------------------------------------------------------------------------------
// Serialization

bool Url::is_special() const {
    return is_special_scheme(scheme);
}

std::string Url::pathname() const {
    // An opaque path is stored encoded and returned whole; otherwise each segment gets a leading
    // "/", so no segments give "" and one empty segment gives "/".
    if (has_opaque_path) {
        return opaque_path;
    }
    std::string out;
    for (const auto& segment : path_segments) {
        out += '/';
        out += segment;
    }
    return out;
}

std::string Url::search() const {
    // An empty query gives an empty search, though href still writes its "?".
    return query && !query->empty() ? "?" + *query : std::string();
}

std::string Url::hash() const {
    return fragment && !fragment->empty() ? "#" + *fragment : std::string();
}

std::string Url::hostname() const {
    return host.value_or("");
}

std::string Url::host_and_port() const {
    if (!host) {
        return {};
    }
    // parse clears port when it equals the scheme's default, so a default port never shows here
    // for a parsed URL.
    return port ? *host + ":" + std::to_string(*port) : *host;
}

std::string Url::href() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        // The "@" appears only with credentials, and the ":" only with a password.
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) {
                out += ':';
                out += password;
            }
            out += '@';
        }
        out += host_and_port();
    } else if (!has_opaque_path && path_segments.size() > 1 && path_segments[0].empty()) {
        // Keeps "web+demo:/.//not-a-host/" from reading back with a host.
        out += "/.";
    }
    out += pathname();
    if (query) {
        out += '?';
        out += *query;
    }
    if (fragment) {
        out += '#';
        out += *fragment;
    }
    return out;
}

std::string Url::origin() const {
    if (scheme == "blob") {
        // Parsing without a base makes a relative blob path fail, which gives "null".
        const auto inner = parse(pathname());
        if (inner && (inner->scheme == "http" || inner->scheme == "https")) {
            return inner->origin();
        }
        return "null";
    }
    if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
        scheme == "ftp") {
        // A tuple origin: scheme, host and any port that differs from the default.
        return scheme + "://" + host_and_port();
    }
    return "null";
}

// ---------------------------------------------------------------------------------------------
// application/x-www-form-urlencoded

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input) {
    // "+" becomes a space before percent-decoding, so "%2B" still yields a literal "+"; the
    // decoded bytes are then repaired as UTF-8.
    const auto decode = [](std::string_view s) {
        std::string plus_as_space(s);
        std::replace(plus_as_space.begin(), plus_as_space.end(), '+', ' ');
        return utf8_sanitize(percent_decode(plus_as_space));
    };
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t start = 0;
    // The <= lets the piece after the last "&" be read; empty pieces, as in "a=1&&b" or an empty
    // input, add no pair.
    while (start <= input.size()) {
        auto end = input.find('&', start);
        if (end == std::string_view::npos) {
            end = input.size();
        }
        const auto piece = input.substr(start, end - start);
        if (!piece.empty()) {
            // Only the first "=" splits, so "a=b=c" gives name "a" and value "b=c"; with no "="
            // the value is empty.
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
