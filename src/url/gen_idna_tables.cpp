// Build tool, run on the build machine: writes the Unicode tables of domain-to-ASCII (UTS #46,
// non-transitional) as C++ arrays, read from the machine's ICU. The client itself does not link
// ICU, so the Linux and Windows programs carry the same tables and give the same answers.
//
// Usage: gen_idna_tables OUTPUT.inc
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uversion.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

// Keep in step with idna.cpp.
enum Status : std::uint32_t { kValid = 0, kMapped = 1, kIgnored = 2, kDisallowed = 3 };
constexpr std::uint32_t kHasDecomposition = 1u << 2;
constexpr std::uint32_t kMark = 1u << 3;
constexpr int kJoiningShift = 4;  // 3 bits: ICU's UJoiningType
constexpr int kBidiShift = 7;     // 5 bits: ICU's UCharDirection
constexpr int kCccShift = 12;     // 8 bits: canonical combining class
constexpr UChar32 kHangulFirst = 0xAC00;
constexpr UChar32 kHangulLast = 0xD7A3;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "gen_idna_tables: %s\n", what);
    std::exit(1);
}

// Mappings that Unicode 15.1 added or corrected, for code points whose new form is a single
// valid one: capitals that ICU 72 still disallows or maps to "ss" (the Georgian capitals, U+04C0,
// U+2132, U+2183, U+1E9E) map to their simple case folding, and five compatibility ideographs
// map to the ideographs they stand for.
char32_t later_mapping(UChar32 cp) {
    const bool capital = (cp >= 0x10A0 && cp <= 0x10C5) || cp == 0x10C7 || cp == 0x10CD ||
                         cp == 0x04C0 || cp == 0x2132 || cp == 0x2183 || cp == 0x1E9E;
    if (capital) {
        return static_cast<char32_t>(u_foldCase(cp, U_FOLD_CASE_DEFAULT));
    }
    switch (cp) {
        case 0x2F868:
            return 0x36FC;
        case 0x2F874:
            return 0x5F53;
        case 0x2F91F:
            return 0x243AB;
        case 0x2F95F:
            return 0x7AEE;
        case 0x2F9BF:
            return 0x45D7;
        default:
            return 0;
    }
}

std::vector<char32_t> code_points(const icu::UnicodeString& s) {
    std::vector<char32_t> out;
    for (int32_t i = 0; i < s.length(); i = s.moveIndex32(i, 1)) {
        out.push_back(static_cast<char32_t>(s.char32At(i)));
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fail("usage: gen_idna_tables OUTPUT.inc");
    }
    UErrorCode error = U_ZERO_ERROR;
    const icu::Normalizer2* uts46 =
        icu::Normalizer2::getInstance(nullptr, "uts46", UNORM2_COMPOSE, error);
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(error);
    if (U_FAILURE(error)) {
        fail("ICU has no uts46 or nfc normalizer");
    }

    std::vector<std::pair<UChar32, std::uint32_t>> ranges;  // start, properties
    std::vector<std::pair<UChar32, std::vector<char32_t>>> decompositions;
    std::map<std::pair<char32_t, char32_t>, char32_t> compositions;
    for (UChar32 cp = 0; cp <= 0x10FFFF; ++cp) {
        const bool hangul = cp >= kHangulFirst && cp <= kHangulLast;
        std::uint32_t props = 0;
        std::vector<char32_t> decomposition;
        if (cp == 0xFFFD || (cp >= 0xD800 && cp <= 0xDFFF)) {
            // ICU's table marks a disallowed code point by mapping it to U+FFFD.
            props = kDisallowed;
        } else {
            const icu::UnicodeString one(cp);
            const icu::UnicodeString mapped = uts46->normalize(one, error);
            icu::UnicodeString full;
            const bool decomposes = uts46->getDecomposition(cp, full);
            if (mapped.indexOf(static_cast<char16_t>(0xFFFD)) >= 0) {
                props = kDisallowed;
            } else if (mapped.isEmpty()) {
                props = kIgnored;
            } else {
                props = mapped == one ? kValid : kMapped;
                // Hangul syllables decompose and compose by rule, not by table.
                if (decomposes && !hangul) {
                    props |= kHasDecomposition;
                    decomposition = code_points(full);
                    if (decomposition.empty() || decomposition.size() > 31) {
                        fail("decomposition does not fit");
                    }
                }
            }
            if (const char32_t later = later_mapping(cp); later != 0) {
                props = kMapped | kHasDecomposition;
                decomposition = {later};
            }
            icu::UnicodeString raw;
            if (!hangul && nfc->getRawDecomposition(cp, raw) && raw.countChar32() == 2) {
                const auto pair = code_points(raw);
                if (nfc->composePair(static_cast<UChar32>(pair[0]),
                                     static_cast<UChar32>(pair[1])) == cp) {
                    compositions[{pair[0], pair[1]}] = static_cast<char32_t>(cp);
                }
            }
        }
        const auto category = u_charType(cp);
        if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK ||
            category == U_COMBINING_SPACING_MARK) {
            props |= kMark;
        }
        props |= static_cast<std::uint32_t>(u_getIntPropertyValue(cp, UCHAR_JOINING_TYPE))
                 << kJoiningShift;
        props |= static_cast<std::uint32_t>(u_charDirection(cp)) << kBidiShift;
        props |= static_cast<std::uint32_t>(u_getCombiningClass(cp)) << kCccShift;
        if (U_FAILURE(error)) {
            fail("ICU failed");
        }
        // Code points with a decomposition each start a range of their own, so that the
        // decomposition is found by the range's start.
        if (ranges.empty() || ranges.back().second != props || (props & kHasDecomposition)) {
            ranges.emplace_back(cp, props);
        }
        if (!decomposition.empty()) {
            decompositions.emplace_back(cp, std::move(decomposition));
        }
    }

    std::ofstream out(argv[1], std::ios::binary);
    out << "// Generated by gen_idna_tables from ICU " U_ICU_VERSION " (Unicode " U_UNICODE_VERSION
           "). Do not edit.\n";
    out << "inline constexpr char kUnicodeVersion[] = \"" U_UNICODE_VERSION "\";\n";
    // Ranges: start and properties; a range with a decomposition has one code point.
    out << "inline constexpr PropertyRange kPropertyRanges[] = {\n";
    std::size_t decomposition_index = 0;
    std::vector<char32_t> text;
    std::string line;
    const auto flush_item = [&](const std::string& item) {
        if (line.size() + item.size() > 98) {
            out << line << "\n";
            line.clear();
        }
        line += item;
    };
    for (const auto& [start, props] : ranges) {
        std::uint32_t extra = 0;
        if (props & kHasDecomposition) {
            const auto& [cp, points] = decompositions[decomposition_index++];
            if (cp != start || text.size() >= (1u << 16)) {
                fail("decomposition table out of step");
            }
            extra = static_cast<std::uint32_t>(text.size()) << 5 |
                    static_cast<std::uint32_t>(points.size());
            text.insert(text.end(), points.begin(), points.end());
        }
        flush_item("{" + std::to_string(start) + "," + std::to_string(props) + "," +
                   std::to_string(extra) + "},");
    }
    out << line << "\n};\n";
    line.clear();
    out << "inline constexpr char32_t kDecompositionText[] = {\n";
    for (const char32_t cp : text) {
        flush_item(std::to_string(cp) + ",");
    }
    out << line << "\n};\n";
    line.clear();
    out << "inline constexpr Composition kCompositions[] = {\n";
    for (const auto& [pair, composed] : compositions) {
        flush_item("{" + std::to_string(pair.first) + "," + std::to_string(pair.second) + "," +
                   std::to_string(composed) + "},");
    }
    out << line << "\n};\n";
    return out ? 0 : 1;
}
