// The labels that skip libidn2 must come out exactly as libidn2 gives them.
#include <idn2.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "url/idna.hpp"

namespace brenvelt::url::detail {
namespace {

std::optional<std::string> libidn2(const std::string& label) {
    char* out = nullptr;
    const int rc = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(label.c_str()),
                                  reinterpret_cast<std::uint8_t**>(&out), IDN2_NONTRANSITIONAL);
    std::optional<std::string> result;
    if (rc == IDN2_OK && out != nullptr) {
        result = out;
    }
    idn2_free(out);
    return result;
}

std::string utf8(char32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

// Returns whether the label took the simple way; if it did, checks it against libidn2.
bool check(const std::string& label) {
    std::string out = "kept.";
    if (!simple_label_to_ascii(label, out)) {
        EXPECT_EQ(out, "kept.") << "a refused label leaves the output alone";
        return false;
    }
    const auto expected = libidn2(label);
    EXPECT_TRUE(expected) << "libidn2 refuses " << label << ", which gave " << out;
    if (expected) {
        EXPECT_EQ(out, "kept." + *expected) << label;
    }
    return true;
}

TEST(SimpleLabels, EveryCodePointUpToCyrillicAloneAndBetweenLetters) {
    int simple = 0;
    for (char32_t cp = 0x80; cp < 0x500; ++cp) {
        for (const auto& label : {utf8(cp), "a" + utf8(cp) + "b", utf8(cp) + "1", "9" + utf8(cp),
                                  "X" + utf8(cp) + utf8(cp) + "-" + utf8(cp)}) {
            simple += check(label) ? 1 : 0;
        }
    }
    // 61 Latin-1 letters and 96 Cyrillic ones, in five labels each.
    EXPECT_EQ(simple, 5 * (61 + 96));
}

TEST(SimpleLabels, KnownAnswers) {
    struct Case {
        const char* label;
        const char* ascii;  // nullptr: left to libidn2
    };
    for (const auto& c : {
             Case{"касса", "xn--80aa2a3aa"}, Case{"КАССА", "xn--80aa2a3aa"}, Case{"рф", "xn--p1ai"},
             Case{"магазин-продукты", "xn----7sbalhqhskpmln5an4k"}, Case{"bücher", "xn--bcher-kva"},
             Case{"café", "xn--caf-dma"}, Case{"ß", nullptr},  // a deviation character
             Case{"a\xC3\x97"
                  "b",
                  nullptr},             // U+00D7, a sign
             Case{"-кас", nullptr},     // hyphen rules are libidn2's
             Case{"кас-", nullptr},     //
             Case{"ка--сса", nullptr},  //
             Case{"kassa", nullptr},    // ASCII labels are not IDNA's business
             Case{"ка\xE2\x80\x8D"
                  "с",
                  nullptr},          // U+200D
             Case{"ка_с", nullptr},  // STD3 rules differ
         }) {
        std::string out;
        const bool simple = simple_label_to_ascii(c.label, out);
        EXPECT_EQ(simple, c.ascii != nullptr) << c.label;
        if (simple && c.ascii != nullptr) {
            EXPECT_EQ(out, c.ascii) << c.label;
            check(c.label);
        }
    }
}

TEST(SimpleLabels, RandomLabelsAgreeWithLibidn2) {
    std::vector<std::string> alphabet;
    for (char32_t cp : {U'a',      U'z',      U'A',      U'Q',      U'0',      U'7',      U'-',
                        U'-',      U'\u00C0', U'\u00D6', U'\u00D8', U'\u00DE', U'\u00E0', U'\u00E9',
                        U'\u00F6', U'\u00F8', U'\u00FF', U'\u0400', U'\u040F', U'\u0410', U'\u042F',
                        U'\u0430', U'\u0435', U'\u044F', U'\u0450', U'\u045F'}) {
        alphabet.push_back(utf8(cp));
    }
    std::mt19937 rng(4242);
    int simple = 0;
    for (int round = 0; round < 5000; ++round) {
        std::string label;
        const std::size_t length = 1 + rng() % 70;
        for (std::size_t i = 0; i < length; ++i) {
            label += alphabet[rng() % alphabet.size()];
        }
        simple += check(label) ? 1 : 0;
        if (HasFailure()) {
            return;
        }
    }
    EXPECT_GT(simple, 1000);
}

}  // namespace
}  // namespace brenvelt::url::detail
