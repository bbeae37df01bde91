/*
 * Converts a domain to its ASCII form under IDNA. domain_to_ascii_idna first tries a simple path
 * for domains whose labels are ASCII, or are made only of ASCII letters and digits, "-", Latin-1
 * letters and basic Cyrillic, and falls back to the full path. The full path maps each code point
 * through the property tables, normalizes to NFC, splits at dots, decodes and checks "xn--"
 * labels, applies the joiner and bidi rules, and Punycode-encodes the non-ASCII labels. Each code
 * point query is a binary search over ranges sorted by start, reading bits of the range's props
 * word. Both paths leave `out` at its former size when they fail.
 */
#include "url/idna.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

#include "formats/text.hpp"
#include "url/ascii.hpp"

namespace brenvelt::url::detail {

namespace {

// One entry covers the code points from `start` up to the next entry's start. Because the length
// is kept in five bits, a decomposition holds at most 31 code points.
struct PropertyRange {
    std::uint32_t start;
    std::uint32_t props;
    std::uint32_t decomposition;  // offset << 5 | length, in kDecompositionText
};

// compose_pair searches kCompositions with lower_bound on (first, second), so the table must be
// sorted by that pair.
struct Composition {
    char32_t first;
    char32_t second;
    char32_t composed;
};

#include "url/idna_tables.inc"

// The layout of PropertyRange::props, as gen_idna_tables writes it.
enum class Status : std::uint32_t { valid = 0, mapped = 1, ignored = 2, disallowed = 3 };
// Bits 0 and 1 hold the Status and bit 2 flags a decomposition. Going by the masks used below, the
// joining type takes three bits from bit 4, the bidi class five bits from bit 7, and the combining
// class eight bits from bit 12.
constexpr std::uint32_t kHasDecomposition = 1u << 2;
constexpr std::uint32_t kMark = 1u << 3;
constexpr int kJoiningShift = 4;
constexpr int kBidiShift = 7;
constexpr int kCccShift = 12;

// ICU's numbering of joining types and bidi classes, which the tables keep.
enum class Joining : std::uint32_t { none = 0, causing, dual, left, right, transparent };
// Only the classes the bidi rule tests are named. Each value is a bit position for bit(), so every
// one must stay below 32.
enum class Bidi : std::uint32_t {
    L = 0,
    R = 1,
    EN = 2,
    ES = 3,
    ET = 4,
    AN = 5,
    CS = 6,
    ON = 10,
    AL = 13,
    NSM = 17,
    BN = 18,
};
constexpr std::uint32_t bit(Bidi b) {
    return 1u << static_cast<std::uint32_t>(b);
}

constexpr char32_t kZeroWidthNonJoiner = 0x200C;
constexpr char32_t kZeroWidthJoiner = 0x200D;
constexpr int kVirama = 9;  // canonical combining class

// Hangul syllables decompose and compose by rule.
constexpr char32_t kSBase = 0xAC00, kLBase = 0x1100, kVBase = 0x1161, kTBase = 0x11A7;
// kNCount is 21 * 28 = 588 and kSCount is 19 * 588 = 11172 precomposed syllables.
constexpr char32_t kLCount = 19, kVCount = 21, kTCount = 28, kNCount = kVCount * kTCount,
                   kSCount = kLCount * kNCount;

// upper_bound finds the first range that starts after cp, so the range before it holds cp. For
// this to work for every code point, the table's first range must start at 0.
const PropertyRange& properties(char32_t cp) {
    const auto it =
        std::upper_bound(std::begin(kPropertyRanges), std::end(kPropertyRanges), cp,
                         [](char32_t c, const PropertyRange& range) { return c < range.start; });
    return *(it - 1);
}

Status status(const PropertyRange& r) {
    return static_cast<Status>(r.props & 3u);
}
int combining_class(char32_t cp) {
    return static_cast<int>(properties(cp).props >> kCccShift & 0xFFu);
}
Bidi bidi_class(char32_t cp) {
    return static_cast<Bidi>(properties(cp).props >> kBidiShift & 0x1Fu);
}
Joining joining_type(char32_t cp) {
    return static_cast<Joining>(properties(cp).props >> kJoiningShift & 7u);
}

// Appends the full decomposition of `cp` under the mapping (with its canonical decomposition).
void append_decomposed(char32_t cp, const PropertyRange& r, std::u32string& out) {
    // Example: U+AC01 gives s = 1. L is U+1100 + 1 / 588 = U+1100, V is U+1161 + (1 % 588) / 28 =
    // U+1161, and since 1 % 28 is 1, T is U+11A7 + 1 = U+11A8.
    if (cp >= kSBase && cp < kSBase + kSCount) {
        const char32_t s = cp - kSBase;
        out += kLBase + s / kNCount;
        out += kVBase + (s % kNCount) / kTCount;
        if (s % kTCount != 0) {
            out += kTBase + s % kTCount;
        }
    } else if (r.props & kHasDecomposition) {
        // The offset into kDecompositionText is the high bits and the length is the low five.
        // Mapped code points also take this branch, so for them the stored text is the mapping.
        const auto* text = kDecompositionText + (r.decomposition >> 5);
        out.append(text, text + (r.decomposition & 31u));
    } else {
        out += cp;
    }
}

// Canonical ordering: each run of non-starters sorted by combining class, stably.
void reorder(std::u32string& s) {
    // This is an insertion sort. The strict ">" keeps equal classes in order, and a starter (class
    // 0) is never greater than cc, so no mark moves past the starter before it.
    for (std::size_t i = 1; i < s.size(); ++i) {
        const int cc = combining_class(s[i]);
        if (cc == 0) {
            continue;
        }
        std::size_t j = i;
        while (j > 0 && combining_class(s[j - 1]) > cc) {
            std::swap(s[j], s[j - 1]);
            --j;
        }
    }
}

char32_t compose_pair(char32_t first, char32_t second) {
    if (first >= kLBase && first < kLBase + kLCount && second >= kVBase &&
        second < kVBase + kVCount) {
        // An L and a V form an LV syllable. For example, U+1100 with U+1161 gives U+AC00 + (0 * 21
        // + 0) * 28 = U+AC00.
        return kSBase + ((first - kLBase) * kVCount + (second - kVBase)) * kTCount;
    }
    // Only an LV syllable (no trailing part, so the offset is divisible by 28) takes a T. The T
    // must be above U+11A7, because kTBase itself is no trailing consonant.
    if (first >= kSBase && first < kSBase + kSCount && (first - kSBase) % kTCount == 0 &&
        second > kTBase && second < kTBase + kTCount) {
        return first + (second - kTBase);
    }
    const auto it = std::lower_bound(std::begin(kCompositions), std::end(kCompositions),
                                     std::pair{first, second},
                                     [](const Composition& c, std::pair<char32_t, char32_t> key) {
                                         return std::pair{c.first, c.second} < key;
                                     });
    if (it != std::end(kCompositions) && it->first == first && it->second == second) {
        return it->composed;
    }
    // 0 means "no composition". Callers test for it, so 0 must never be a composed result.
    return 0;
}

// Canonical composition of a decomposed, reordered string.
void compose(std::u32string& s) {
    if (s.empty()) {
        return;
    }
    // When the string opens with a non-starter, have_starter stays false until the first starter,
    // so nothing before that starter composes.
    std::size_t starter = 0;
    bool have_starter = combining_class(s[0]) == 0;
    int last_class = have_starter ? 0 : 256;
    std::size_t write = 1;
    for (std::size_t read = 1; read < s.size(); ++read) {
        const char32_t c = s[read];
        const int cc = combining_class(c);
        // A character may join the last starter when the character kept just before it has a lower
        // class, or is the starter itself (last_class 0). A character with an equal or higher
        // class in between blocks it.
        if (have_starter && (last_class < cc || last_class == 0)) {
            // On success the character is dropped and last_class is left as it was, so the next
            // character is still checked against the last kept one.
            if (const char32_t composed = compose_pair(s[starter], c); composed != 0) {
                s[starter] = composed;
                continue;
            }
        }
        if (cc == 0) {
            starter = write;
            have_starter = true;
        }
        last_class = cc;
        // `write` never passes `read`, so the string is compacted in place and then cut at
        // `write`.
        s[write++] = c;
    }
    s.resize(write);
}

// The mapping step and NFC. False when a code point is disallowed.
bool map_and_normalize(std::string_view domain, std::u32string& out) {
    for (std::size_t i = 0; i < domain.size();) {
        // decode_utf8 advances `i` past the sequence. Invalid UTF-8 makes the whole domain fail.
        const auto cp = formats::decode_utf8(domain, i);
        if (!cp) {
            return false;
        }
        const auto& r = properties(*cp);
        switch (status(r)) {
            // Ignored code points are dropped from the output.
            case Status::ignored:
                break;
            case Status::disallowed:
                return false;
            case Status::valid:
            case Status::mapped:
                append_decomposed(*cp, r, out);
                break;
        }
    }
    reorder(out);
    compose(out);
    return true;
}

// These are the Punycode parameters. kMaxInt bounds every running value to 32 bits.
constexpr std::uint32_t kBase = 36;
constexpr std::uint32_t kTMin = 1;
constexpr std::uint32_t kTMax = 26;
constexpr std::uint32_t kSkew = 38;
constexpr std::uint32_t kDamp = 700;
constexpr std::uint64_t kMaxInt = 0xFFFFFFFF;

// Example: first round, delta 1400, one point. 1400 / 700 = 2, plus 2 / 1 gives 4. That is not
// above 455, so k stays 0, and the result is 36 * 4 / (4 + 38) = 3.
std::uint32_t adapt(std::uint64_t delta, std::uint64_t points, bool first) {
    delta = first ? delta / kDamp : delta / 2;
    delta += delta / points;
    std::uint32_t k = 0;
    while (delta > ((kBase - kTMin) * kTMax) / 2) {
        delta /= kBase - kTMin;
        k += kBase;
    }
    return static_cast<std::uint32_t>(k + (kBase - kTMin + 1) * delta / (delta + kSkew));
}

std::uint32_t threshold(std::uint32_t k, std::uint32_t bias) {
    // k - bias is clamped into [1, 26]. With bias 72: k 36 gives 1, k 108 gives 26, and k 80 gives
    // 8.
    return k <= bias ? kTMin : k >= bias + kTMax ? kTMax : k - bias;
}

// Punycode (RFC 3492) of a label. False on overflow, which only absurdly long labels reach.
template <typename Points>
bool punycode_encode(const Points& input, std::string& out) {
    // Digit values 0 to 25 are "a" to "z" and 26 to 35 are "0" to "9".
    const auto digit = [](std::uint64_t d) {
        return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26));
    };
    // The basic code points are copied in their order. The "-" delimiter is written only when
    // there is at least one.
    std::uint64_t basic = 0;
    for (const char32_t cp : input) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
            ++basic;
        }
    }
    if (basic > 0) {
        out += '-';
    }
    const std::uint64_t length = std::size(input);
    std::uint64_t n = 0x80;
    std::uint64_t delta = 0;
    std::uint32_t bias = 72;
    // Each round handles the smallest code point value not below n. After a round, both delta and
    // n are increased by one.
    for (std::uint64_t handled = basic; handled < length; ++delta, ++n) {
        char32_t next = 0x10FFFF;
        for (const char32_t cp : input) {
            if (cp >= n && cp < next) {
                next = cp;
            }
        }
        // This skips delta over every insertion state between n and `next`, for the handled + 1
        // positions.
        delta += (next - n) * (handled + 1);
        if (delta > kMaxInt) {
            return false;
        }
        n = next;
        for (const char32_t cp : input) {
            if (cp < n) {
                if (++delta > kMaxInt) {
                    return false;
                }
            } else if (cp == n) {
                // delta is written as a variable-length number. Each digit below the threshold
                // ends it, and the others carry (q - t) / (36 - t) into the next digit.
                std::uint64_t q = delta;
                for (std::uint32_t k = kBase;; k += kBase) {
                    const std::uint32_t t = threshold(k, bias);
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
    return true;
}

// Punycode decoding of the ASCII text after "xn--". False when it is not valid Punycode.
bool punycode_decode(std::u32string_view in, std::u32string& out) {
    // The basic part ends at the last "-". A "-" at position 0 is not a delimiter; it is then read
    // as a digit and refused. `out` is replaced, not appended to.
    const auto delimiter = in.rfind(U'-');
    std::size_t pos = 0;
    if (delimiter != std::u32string_view::npos && delimiter > 0) {
        out.assign(in.substr(0, delimiter));
        pos = delimiter + 1;
    }
    std::uint64_t n = 0x80;
    std::uint64_t i = 0;
    std::uint32_t bias = 72;
    while (pos < in.size()) {
        const std::uint64_t old_i = i;
        std::uint64_t w = 1;
        for (std::uint32_t k = kBase;; k += kBase) {
            if (pos >= in.size()) {
                return false;
            }
            const char32_t c = in[pos++];
            std::uint64_t digit = 0;
            if (c >= 'a' && c <= 'z') {
                digit = c - 'a';
            } else if (c >= 'A' && c <= 'Z') {
                digit = c - 'A';
            } else if (c >= '0' && c <= '9') {
                digit = c - '0' + 26;
            } else {
                return false;
            }
            // i and w are checked after each step so that neither passes 32 bits.
            i += digit * w;
            if (i > kMaxInt) {
                return false;
            }
            const std::uint32_t t = threshold(k, bias);
            if (digit < t) {
                break;
            }
            w *= kBase - t;
            if (w > kMaxInt) {
                return false;
            }
        }
        // The decoded number encodes both the code point offset (i / points) and the insertion
        // index (i % points) among the points + 1 possible positions.
        const std::uint64_t points = out.size() + 1;
        bias = adapt(i - old_i, points, old_i == 0);
        n += i / points;
        i %= points;
        // Values above U+10FFFF are refused here. Further checks on the code points are left to
        // valid_decoded_label.
        if (n > 0x10FFFF) {
            return false;
        }
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(i), static_cast<char32_t>(n));
        ++i;
    }
    return true;
}

bool starts_with_ace_prefix(std::u32string_view label) {
    return label.starts_with(U"xn--");
}

bool all_ascii(std::u32string_view label) {
    return std::all_of(label.begin(), label.end(), [](char32_t c) { return c < 0x80; });
}

// The joiner rules: U+200D only after a virama; U+200C after a virama, or between a letter
// that joins to the right and one that joins to the left, with transparent ones around it.
bool joiners_allowed(std::u32string_view label) {
    for (std::size_t i = 0; i < label.size(); ++i) {
        if (label[i] != kZeroWidthNonJoiner && label[i] != kZeroWidthJoiner) {
            continue;
        }
        // A joiner straight after a virama is always allowed, whichever of the two it is.
        if (i > 0 && combining_class(label[i - 1]) == kVirama) {
            continue;
        }
        if (label[i] == kZeroWidthJoiner) {
            return false;
        }
        std::size_t before = i;
        // Transparent code points on either side are skipped. Reaching the edge of the label
        // refuses the non-joiner.
        while (before > 0 && joining_type(label[before - 1]) == Joining::transparent) {
            --before;
        }
        if (before == 0) {
            return false;
        }
        const auto left = joining_type(label[before - 1]);
        if (left != Joining::left && left != Joining::dual) {
            return false;
        }
        std::size_t after = i + 1;
        while (after < label.size() && joining_type(label[after]) == Joining::transparent) {
            ++after;
        }
        if (after == label.size()) {
            return false;
        }
        const auto right = joining_type(label[after]);
        if (right != Joining::right && right != Joining::dual) {
            return false;
        }
    }
    return true;
}

// The bidi rule for one label of a domain that has right-to-left text.
bool satisfies_bidi_rule(std::u32string_view label) {
    // An empty label passes. Otherwise the first code point decides the direction and must be L, R
    // or AL.
    if (label.empty()) {
        return true;
    }
    const Bidi first = bidi_class(label[0]);
    const bool rtl = first == Bidi::R || first == Bidi::AL;
    if (!rtl && first != Bidi::L) {
        return false;
    }
    const std::uint32_t allowed =
        rtl ? bit(Bidi::R) | bit(Bidi::AL) | bit(Bidi::AN) | bit(Bidi::EN) | bit(Bidi::ES) |
                  bit(Bidi::CS) | bit(Bidi::ET) | bit(Bidi::ON) | bit(Bidi::BN) | bit(Bidi::NSM)
            : bit(Bidi::L) | bit(Bidi::EN) | bit(Bidi::ES) | bit(Bidi::CS) | bit(Bidi::ET) |
                  bit(Bidi::ON) | bit(Bidi::BN) | bit(Bidi::NSM);
    const std::uint32_t allowed_last =
        rtl ? bit(Bidi::R) | bit(Bidi::AL) | bit(Bidi::EN) | bit(Bidi::AN)
            : bit(Bidi::L) | bit(Bidi::EN);
    std::uint32_t seen = 0;
    std::uint32_t last = 0;
    for (const char32_t cp : label) {
        const std::uint32_t b = bit(bidi_class(cp));
        if ((b & allowed) == 0) {
            return false;
        }
        seen |= b;
        // Trailing NSM is skipped when finding the last class. For example, an RTL label ending in
        // R followed by NSM still passes.
        if (b != bit(Bidi::NSM)) {
            last = b;
        }
    }
    if ((last & allowed_last) == 0) {
        return false;
    }
    // A right-to-left label may not mix European (EN) and Arabic (AN) digits.
    return !(rtl && (seen & bit(Bidi::EN)) && (seen & bit(Bidi::AN)));
}

bool has_rtl(std::u32string_view label) {
    return std::any_of(label.begin(), label.end(), [](char32_t cp) {
        const Bidi b = bidi_class(cp);
        // AN counts as right-to-left here, so Arabic digits alone put the whole domain under the
        // bidi rule.
        return b == Bidi::R || b == Bidi::AL || b == Bidi::AN;
    });
}

// The validity criteria of a label that is already mapped and in NFC.
bool valid_label(std::u32string_view label) {
    // A leading combining mark is refused. After that, every code point must be valid and none may
    // be ".", then the joiner rules decide.
    if (!label.empty() && (properties(label[0]).props & kMark)) {
        return false;
    }
    for (const char32_t cp : label) {
        if (cp == '.' || status(properties(cp)) != Status::valid) {
            return false;
        }
    }
    return joiners_allowed(label);
}

// A label decoded from Punycode must come out as a valid label that mapping and NFC leave
// alone, and must not pose as ASCII.
bool valid_decoded_label(std::u32string_view label) {
    // A decoded label may not be empty, all ASCII, or again start with "xn--".
    if (label.empty() || all_ascii(label) || starts_with_ace_prefix(label) || !valid_label(label)) {
        return false;
    }
    // The decomposition here is canonical only, because valid_label has already made sure every
    // code point is valid. The label passes only if NFC gives back the same text.
    std::u32string normalized;
    for (const char32_t cp : label) {
        append_decomposed(cp, properties(cp), normalized);
    }
    reorder(normalized);
    compose(normalized);
    return normalized == label;
}

}  // namespace

bool full_domain_to_ascii(std::string_view domain, std::string& out) {
    std::u32string mapped;
    if (!map_and_normalize(domain, mapped)) {
        return false;
    }
    struct Label {
        std::u32string unicode;
    };
    // All labels are decoded and checked before anything is written, because whether any label has
    // right-to-left text is known only after the last one.
    std::vector<Label> labels;
    bool bidi_domain = false;
    for (std::size_t start = 0;;) {
        // A missing dot counts as the end of the text. "a..b" gives an empty label, which
        // valid_label accepts and which writes nothing.
        const std::size_t dot = std::min(mapped.find(U'.', start), mapped.size());
        const std::u32string_view label(mapped.data() + start, dot - start);
        Label& item = labels.emplace_back();
        if (starts_with_ace_prefix(label)) {
            if (!all_ascii(label) || !punycode_decode(label.substr(4), item.unicode) ||
                !valid_decoded_label(item.unicode)) {
                return false;
            }
        } else {
            if (!valid_label(label)) {
                return false;
            }
            item.unicode = label;
        }
        bidi_domain = bidi_domain || has_rtl(item.unicode);
        if (dot == mapped.size()) {
            break;
        }
        start = dot + 1;
    }
    const std::size_t size_before = out.size();
    for (const auto& label : labels) {
        if (bidi_domain && !satisfies_bidi_rule(label.unicode)) {
            out.resize(size_before);
            return false;
        }
        if (&label != &labels.front()) {
            out += '.';
        }
        // ASCII labels are copied byte by byte, because mapping has already lower-cased them.
        if (all_ascii(label.unicode)) {
            for (const char32_t cp : label.unicode) {
                out += static_cast<char>(cp);
            }
        } else {
            out += "xn--";
            if (!punycode_encode(label.unicode, out)) {
                out.resize(size_before);
                return false;
            }
        }
    }
    return true;
}

namespace {

// The lower-case form of a code point of the simple set, or 0 when it is not in it.
char32_t simple_lower(char32_t cp) {
    // Example: U+00C9 gives U+00E9, U+0401 gives U+0401 + 0x50 = U+0451, and U+00DF and the
    // lower-case letters are returned as they are.
    if ((cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9') || cp == '-') {
        return cp;
    }
    if (cp >= 'A' && cp <= 'Z') {
        return cp + 0x20;
    }
    // Latin-1 letters, without U+00D7 and U+00F7 (signs); U+00DF stays itself.
    if (cp >= 0xC0 && cp <= 0xFF && cp != 0xD7 && cp != 0xF7) {
        return cp < 0xE0 && cp != 0xDF ? cp + 0x20 : cp;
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

// Domains of ASCII labels (without "xn--") and simple labels only, split at "." alone. Such a
// domain has no right-to-left text, so the bidi rule does not apply.
bool simple_domain_to_ascii(std::string_view domain, std::string& out) {
    const std::size_t size_before = out.size();
    for (std::size_t start = 0;;) {
        const std::size_t dot = std::min(domain.find('.', start), domain.size());
        const auto label = domain.substr(start, dot - start);
        // Any label starting with "xn--", in any case, needs decoding and checks, so it goes to
        // the full path.
        if (starts_with_ignoring_ascii_case(label, "xn--")) {
            out.resize(size_before);
            return false;
        }
        if (is_ascii(label)) {
            for (const char c : label) {
                out += ascii_lower(c);
            }
        } else if (!simple_label_to_ascii(label, out)) {
            out.resize(size_before);
            return false;
        }
        if (dot == domain.size()) {
            return true;
        }
        out += '.';
        start = dot + 1;
    }
}

}  // namespace

bool simple_label_to_ascii(std::string_view label, std::string& out) {
    // A label of more than 63 code points makes this return false, so the full path handles it.
    constexpr std::size_t kMaxSimple = 63;  // a bound for the fixed buffer, not a DNS rule
    std::array<char32_t, kMaxSimple> points{};
    std::size_t length = 0;
    bool non_ascii = false;
    for (std::size_t i = 0; i < label.size();) {
        const auto cp = formats::decode_utf8(label, i);
        // Invalid UTF-8 and code points outside the simple set both give 0, which refuses the
        // label.
        const char32_t lower = cp ? simple_lower(*cp) : 0;
        if (lower == 0 || length == points.size()) {
            return false;
        }
        non_ascii = non_ascii || lower >= 0x80;
        points[length++] = lower;
    }
    // The label is refused when it needs no encoding or, after lower-casing, already starts with
    // "xn--".
    if (!non_ascii || (length >= 4 && points[0] == 'x' && points[1] == 'n' && points[2] == '-' &&
                       points[3] == '-')) {
        return false;
    }
    out += "xn--";
    return punycode_encode(std::u32string_view(points.data(), length), out);
}

bool domain_to_ascii_idna(std::string_view domain, std::string& out) {
    // A failed simple pass has restored `out`, so the full pass starts from the same place.
    return simple_domain_to_ascii(domain, out) || full_domain_to_ascii(domain, out);
}

// This is the Unicode version that the generated tables were built from.
std::string_view idna_unicode_version() {
    return kUnicodeVersion;
}

}  // namespace brenvelt::url::detail
