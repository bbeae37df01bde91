/*
 * Parses, prints and orders semantic versions of the form MAJOR.MINOR.PATCH[-pre][+build].
 * parse_version moves a Cursor left to right through three numbers and two dots, then the optional
 * pre-release and build identifier lists. Each error names the part that failed and quotes the
 * offending character. to_string writes the stored parts back in the same layout.
 * compare_for_update ranks by the numbers, then pre-release, then build metadata, so 1.0.0 <
 * 1.0.0+1 < 1.0.0+2.
 */
#include "formats/semver.hpp"

#include <algorithm>
#include <limits>

namespace brenvelt::formats {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The only characters an identifier may contain; any other character ends the identifier and is
// judged by the caller.
bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

bool is_numeric(std::string_view identifier) {
    return std::all_of(identifier.begin(), identifier.end(), is_digit);
}

// Shows the offending character readably: printable ASCII as it is, a whole UTF-8 sequence as
// it is, anything else as a hex escape.
std::string quote_char(std::string_view rest) {
    // Printable ASCII is quoted as is, e.g. 'x'.
    const auto byte = static_cast<unsigned char>(rest.front());
    if (byte >= 0x20 && byte < 0x7F) {
        return std::string("'") + rest.front() + "'";
    }
    std::size_t length = 0;
    // Lead bytes of 2-, 3- and 4-byte UTF-8 sequences. Any other byte keeps length 0 and is shown
    // as an escape such as '\x80'.
    if (byte >= 0xC2 && byte <= 0xDF) {
        length = 2;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
        length = 3;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
        length = 4;
    }
    // The sequence is quoted whole only if enough bytes remain and each follower has the 10xxxxxx
    // continuation pattern. A cut or broken sequence falls back to escaping its first byte.
    const bool whole =
        length != 0 && rest.size() >= length &&
        std::all_of(rest.begin() + 1, rest.begin() + static_cast<long>(length),
                    [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; });
    if (whole) {
        return "'" + std::string(rest.substr(0, length)) + "'";
    }
    constexpr std::string_view kHex = "0123456789ABCDEF";
    return std::string("'\\x") + kHex[byte >> 4] + kHex[byte & 0x0F] + "'";
}

struct Cursor {
    std::string_view text;
    std::size_t pos = 0;
    bool at_end() const { return pos >= text.size(); }
    char peek() const { return text[pos]; }
    std::string_view rest() const { return text.substr(pos); }
};

std::expected<std::uint64_t, std::string> parse_number(Cursor& cursor, std::string_view part) {
    if (cursor.at_end()) {
        return std::unexpected("unexpected end of input while parsing " + std::string(part));
    }
    if (!is_digit(cursor.peek())) {
        return std::unexpected("unexpected character " + quote_char(cursor.rest()) +
                               " while parsing " + std::string(part));
    }
    const std::size_t start = cursor.pos;
    std::uint64_t value = 0;
    bool overflow = false;
    // Digits are still consumed after an overflow, so the cursor passes the whole number and the
    // leading-zero check below still sees it. The guard keeps value * 10 + digit within 64 bits.
    while (!cursor.at_end() && is_digit(cursor.peek())) {
        const auto digit = static_cast<std::uint64_t>(cursor.peek() - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
            overflow = true;
        } else {
            value = value * 10 + digit;
        }
        ++cursor.pos;
    }
    // A leading zero is reported before an overflow: "01", and "0" followed by twenty digits, both
    // fail as leading zero, while "0" alone is fine.
    if (cursor.pos - start > 1 && cursor.text[start] == '0') {
        return std::unexpected("invalid leading zero in " + std::string(part));
    }
    if (overflow) {
        return std::unexpected("value of " + std::string(part) + " exceeds " +
                               std::to_string(std::numeric_limits<std::uint64_t>::max()));
    }
    return value;
}

std::expected<void, std::string> expect_dot(Cursor& cursor, std::string_view after) {
    if (cursor.at_end()) {
        return std::unexpected("unexpected end of input after " + std::string(after) +
                               ", expected '.'");
    }
    if (cursor.peek() != '.') {
        return std::unexpected("unexpected character " + quote_char(cursor.rest()) + " after " +
                               std::string(after));
    }
    ++cursor.pos;
    return {};
}

// Identifiers separated by "."; stops at the end or at a character of `stops` ("+" ends the
// pre-release).
std::expected<std::vector<std::string>, std::string> parse_identifiers(
    Cursor& cursor, std::string_view part, std::string_view stops, bool numeric_leading_zero_ok) {
    // Reads peek, so each use below tests at_end first. An empty stops string never matches, which
    // is how build metadata runs to the end.
    const auto at_stop = [&] { return stops.find(cursor.peek()) != std::string_view::npos; };
    std::vector<std::string> identifiers;
    while (true) {
        const std::size_t start = cursor.pos;
        while (!cursor.at_end() && is_identifier_char(cursor.peek())) {
            ++cursor.pos;
        }
        const std::string_view identifier = cursor.text.substr(start, cursor.pos - start);
        // An identifier must end at the end of the text, at a ".", or at a stop character;
        // "1.0.0-a_b" fails here on '_'.
        const bool ends_here = cursor.at_end() || cursor.peek() == '.' || at_stop();
        if (!ends_here) {
            return std::unexpected("unexpected character " + quote_char(cursor.rest()) + " in " +
                                   std::string(part));
        }
        // Catches "1.0.0-", "1.0.0-a..b" and a trailing ".".
        if (identifier.empty()) {
            return std::unexpected("empty identifier segment in " + std::string(part));
        }
        // Only purely numeric identifiers are held to this rule: in a pre-release "01" fails,
        // while "0" and "0a" pass.
        if (!numeric_leading_zero_ok && identifier.size() > 1 && identifier.front() == '0' &&
            is_numeric(identifier)) {
            return std::unexpected("invalid leading zero in " + std::string(part));
        }
        identifiers.emplace_back(identifier);
        if (cursor.at_end() || at_stop()) {
            return identifiers;
        }
        // The cursor stands on a "." here; skipping it starts the next identifier.
        ++cursor.pos;  // the "."
    }
}

// Both identifiers numeric and free of leading zeros: a longer one is larger.
std::strong_ordering compare_digits(std::string_view a, std::string_view b) {
    // Compares the digit strings as text, so no integer conversion is needed and any length works.
    // At equal length, byte order matches numeric order: "123" < "129". Otherwise the shorter one
    // is smaller: "9" < "10".
    if (a.size() != b.size()) {
        return a.size() <=> b.size();
    }
    return a.compare(b) <=> 0;
}

// Dot-separated identifiers from the left: numeric ones by value, and on equal value the one
// written with fewer leading zeros first (only build metadata may have them); numeric below
// alphanumeric; alphanumeric by bytes; a list that is a prefix of the other first.
std::strong_ordering compare_identifiers(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b) {
    // Strips leading zeros, leaving an empty view for all-zero text. "0" and "00" thus both
    // compare as zero, and then the shorter spelling ranks first.
    const auto value = [](std::string_view digits) {
        return digits.substr(std::min(digits.find_first_not_of('0'), digits.size()));
    };
    const std::size_t shared = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < shared; ++i) {
        const bool a_numeric = is_numeric(a[i]);
        const bool b_numeric = is_numeric(b[i]);
        std::strong_ordering order = std::strong_ordering::equal;
        if (a_numeric && b_numeric) {
            order = compare_digits(value(a[i]), value(b[i]));
            if (order == 0) {
                order = a[i].size() <=> b[i].size();
            }
        } else if (a_numeric != b_numeric) {
            order = a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
        } else {
            // Byte order, so uppercase ranks below lowercase: "RC" < "alpha".
            order = a[i].compare(b[i]) <=> 0;
        }
        if (order != 0) {
            return order;
        }
    }
    // When every shared identifier is equal, the shorter list ranks first, e.g. alpha < alpha.1.
    return a.size() <=> b.size();
}

std::strong_ordering compare_pre_release(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b) {
    // Both empty compare equal. If exactly one is empty, that one is the release and ranks higher:
    // 1.0.0 > 1.0.0-alpha.
    if (a.empty() || b.empty()) {
        // A release ranks above its pre-releases.
        return b.size() <=> a.size();
    }
    return compare_identifiers(a, b);
}

void append_joined(std::string& out, const std::vector<std::string>& identifiers) {
    for (std::size_t i = 0; i < identifiers.size(); ++i) {
        if (i != 0) {
            out += '.';
        }
        out += identifiers[i];
    }
}

}  // namespace

std::string_view strip_leading_v(std::string_view text) {
    // Removes every leading 'v', so "vv1.2.3" becomes "1.2.3"; other prefixes are left as they
    // are.
    while (text.starts_with('v')) {
        text.remove_prefix(1);
    }
    return text;
}

std::expected<Version, std::string> parse_version(std::string_view text) {
    if (text.empty()) {
        return std::unexpected(std::string("empty string, expected a semantic version"));
    }
    Cursor cursor{text};
    Version version;

    auto major = parse_number(cursor, "major version number");
    if (!major) {
        return std::unexpected(major.error());
    }
    if (auto dot = expect_dot(cursor, "major version number"); !dot) {
        return std::unexpected(dot.error());
    }
    auto minor = parse_number(cursor, "minor version number");
    if (!minor) {
        return std::unexpected(minor.error());
    }
    if (auto dot = expect_dot(cursor, "minor version number"); !dot) {
        return std::unexpected(dot.error());
    }
    auto patch = parse_number(cursor, "patch version number");
    if (!patch) {
        return std::unexpected(patch.error());
    }
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;

    // A "-" right after the patch number starts the pre-release, which runs until "+" or the end.
    if (!cursor.at_end() && cursor.peek() == '-') {
        ++cursor.pos;
        auto pre = parse_identifiers(cursor, "pre-release identifier", "+", false);
        if (!pre) {
            return std::unexpected(pre.error());
        }
        version.pre = std::move(*pre);
    }
    if (!cursor.at_end() && cursor.peek() == '+') {
        ++cursor.pos;
        // Build metadata may carry leading zeros.
        auto build = parse_identifiers(cursor, "build metadata", "", true);
        if (!build) {
            return std::unexpected(build.error());
        }
        version.build = std::move(*build);
    }
    if (!cursor.at_end()) {
        return std::unexpected("unexpected character " + quote_char(cursor.rest()) +
                               " after patch version number");
    }
    return version;
}

std::string to_string(const Version& version) {
    // Identifiers are stored as written, so leading zeros in build metadata reappear unchanged in
    // the output.
    std::string out = std::to_string(version.major) + '.' + std::to_string(version.minor) + '.' +
                      std::to_string(version.patch);
    if (!version.pre.empty()) {
        out += '-';
        append_joined(out, version.pre);
    }
    if (!version.build.empty()) {
        out += '+';
        append_joined(out, version.build);
    }
    return out;
}

std::strong_ordering compare_for_update(const Version& a, const Version& b) {
    // Numbers compare as integers, so 1.10.0 > 1.9.9.
    if (auto order = a.major <=> b.major; order != 0) {
        return order;
    }
    if (auto order = a.minor <=> b.minor; order != 0) {
        return order;
    }
    if (auto order = a.patch <=> b.patch; order != 0) {
        return order;
    }
    // A pre-release difference decides before build metadata, so 1.0.0-beta+5 < 1.0.0+1.
    if (auto order = compare_pre_release(a.pre, b.pre); order != 0) {
        return order;
    }
    // Unlike precedence, build metadata counts; empty metadata ranks below any.
    return compare_identifiers(a.build, b.build);
}

}  // namespace brenvelt::formats
