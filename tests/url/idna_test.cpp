// Domain-to-ASCII: the rules URL hosts follow, the shortcut for Latin and Cyrillic labels
// against the full way, and (where the build machine's ICU is at hand) the full way against
// ICU's UTS #46 over random domains.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "formats/text.hpp"
#include "url/idna.hpp"
#include "url/url.hpp"

#ifdef BRENVELT_TEST_WITH_ICU
#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/uversion.h>
#endif

namespace brenvelt::url::detail {
namespace {

std::string utf8(std::u32string_view points) {
    std::string out;
    for (const char32_t cp : points) {
        formats::append_utf8(out, cp);
    }
    return out;
}

std::optional<std::string> full(const std::string& domain) {
    std::string out = "kept.";
    if (!full_domain_to_ascii(domain, out)) {
        EXPECT_EQ(out, "kept.") << "a refused domain leaves the output alone";
        return std::nullopt;
    }
    return out.substr(5);
}

// Returns whether the label took the shortcut; if it did, checks it against the full way.
bool check_simple(const std::string& label) {
    std::string out = "kept.";
    if (!simple_label_to_ascii(label, out)) {
        EXPECT_EQ(out, "kept.") << "a refused label leaves the output alone";
        return false;
    }
    const auto expected = full(label);
    EXPECT_TRUE(expected) << "the full way refuses " << label << ", which gave " << out;
    if (expected) {
        EXPECT_EQ(out, "kept." + *expected) << label;
    }
    return true;
}

TEST(SimpleLabels, EveryCodePointUpToCyrillicAloneAndBetweenLetters) {
    int simple = 0;
    for (char32_t cp = 0x80; cp < 0x500; ++cp) {
        const auto c = utf8(std::u32string(1, cp));
        for (const auto& label : {c, "a" + c + "b", c + "1", "9" + c, "X" + c + c + "-" + c,
                                  "-" + c + "--", "ab--" + c}) {
            simple += check_simple(label) ? 1 : 0;
        }
    }
    // 62 Latin-1 letters and 96 Cyrillic ones, in seven labels each.
    EXPECT_EQ(simple, 7 * (62 + 96));
}

TEST(SimpleLabels, RandomLabelsAgreeWithTheFullWay) {
    const std::u32string alphabet =
        U"azAQ07--\u00C0\u00D6\u00D8\u00DE\u00DF\u00E0\u00E9\u00F6\u00F8\u00FF\u0400\u040F"
        U"\u0410\u042F\u0430\u0435\u044F\u0450\u045FxXnN";
    std::mt19937 rng(4242);
    int simple = 0;
    for (int round = 0; round < 5000; ++round) {
        std::u32string label;
        const std::size_t length = 1 + rng() % 80;
        for (std::size_t i = 0; i < length; ++i) {
            label += alphabet[rng() % alphabet.size()];
        }
        simple += check_simple(utf8(label)) ? 1 : 0;
        if (HasFailure()) {
            return;
        }
    }
    EXPECT_GT(simple, 1000);
}

// Hosts of https URLs: the UTS #46 rules as URL hosts take them. Expected null: no URL.
struct HostCase {
    const char* name;
    const char* input;
    const char* host;
};

void PrintTo(const HostCase& c, std::ostream* os) {
    *os << c.input;
}

class InternationalHosts : public ::testing::TestWithParam<HostCase> {};

TEST_P(InternationalHosts, Serialize) {
    const auto& c = GetParam();
    const auto parsed = parse(std::string("https://") + c.input + "/");
    if (c.host == nullptr) {
        EXPECT_FALSE(parsed) << "parsed as " << parsed->hostname();
    } else {
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(parsed->hostname(), c.host);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Idna, InternationalHosts,
    ::testing::Values(
        // ASCII beside letters of other scripts: no STD3 rules, no hyphen rules, no length limit
        HostCase{"symbol_beside_letters", "exa\u02B6m+ple.com", "xn--exam+ple-90d.com"},
        HostCase{"hyphens_around", "-\u00E9-", "xn-----bja"},
        HostCase{"hyphens_in_places_3_and_4", "ab--\u00E9", "xn--ab---epa"},
        HostCase{"almost_an_ace_prefix", "xn-\u043A-", "xn--xn---n5d"},
        HostCase{"label_of_70_letters",
                 "\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9"
                 "\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9"
                 "\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9"
                 "\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9"
                 "\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9"
                 "\u00E9\u00E9\u00E9\u00E9\u00E9",
                 "xn--9caaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
        // mapping and NFC, non-transitional
        HostCase{"sharp_s_kept", "fa\u00DF.de", "xn--fa-hia.de"},
        HostCase{"capital_sharp_s", "\u1E9E.com", "xn--zca.com"},
        HostCase{"final_sigma_kept", "\u03C2", "xn--3xa"},
        HostCase{"composed_after_mapping", "A\u0300", "xn--0ca"},
        HostCase{"soft_hyphen_ignored", "ex\u00ADample.\u043A", "example.xn--j1a"},
        HostCase{"ideographic_full_stop", "\u043A\u3002com", "xn--j1a.com"},
        HostCase{"disallowed", "\u0378.com", nullptr},
        HostCase{"leading_combining_mark", "\u0301a", nullptr},
        // "xn--" labels of a domain that is not all ASCII are decoded and checked
        HostCase{"ace_label_valid", "\u00E9.xn--9ca", "xn--9ca.xn--9ca"},
        HostCase{"ace_label_bad_punycode", "\u00E9.xn--a", nullptr},
        HostCase{"ace_label_empty", "\u00E9.xn--", nullptr},
        HostCase{"ace_label_only_ascii", "\u00E9.xn--abc-", nullptr},
        HostCase{"ace_label_not_nfc", "\u00E9.xn--e-xbb", nullptr},
        HostCase{"ace_label_bare_joiner", "\u00E9.xn--1ug", nullptr},
        HostCase{"ace_label_with_non_ascii", "xn--\u00E9", nullptr},
        // ASCII domains are only lower-cased
        HostCase{"ascii_bare_ace_prefix", "XN--", "xn--"},
        HostCase{"ascii_bad_punycode", "xn--a.example", "xn--a.example"},
        // joiners
        HostCase{"joiner_after_virama", "\u0915\u094D\u200D\u0937", "xn--11b2ezcw70k"},
        HostCase{"joiner_between_letters", "a\u200Db", nullptr},
        HostCase{"non_joiner_between_joining_letters", "\u0628\u200C\u0628", "xn--ngba799q"},
        HostCase{"non_joiner_after_right_joining", "\u0627\u200C\u0628", nullptr},
        // the bidi rule, in every label of a domain with right-to-left text
        HostCase{"rtl_label_and_ltr_label", "\u05D0\u05D1.com", "xn--4dbc.com"},
        HostCase{"rtl_label_ending_in_digit", "\u05D01", "xn--1-zhc"},
        HostCase{"label_starting_with_digit_beside_rtl", "\u05D0.1", nullptr},
        HostCase{"arabic_and_european_digits_mixed", "\u0627\u0660\u06F0", nullptr},
        HostCase{"ltr_label_with_rtl_letter", "a\u05D0", nullptr}),
    [](const ::testing::TestParamInfo<HostCase>& info) { return std::string(info.param.name); });

#ifdef BRENVELT_TEST_WITH_ICU

// ICU's UTS #46 as URL hosts use it: the hyphen, length and empty-label errors do not count.
std::optional<std::string> icu(const std::string& domain) {
    UErrorCode error = U_ZERO_ERROR;
    static UIDNA* idna = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &error);
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    std::string out(domain.size() * 8 + 64, '\0');
    const auto length =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &error);
    constexpr std::uint32_t kIgnored =
        UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
        UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    if (U_FAILURE(error) || (info.errors & ~kIgnored) != 0) {
        return std::nullopt;
    }
    out.resize(static_cast<std::size_t>(length));
    return out;
}

// Random domains from code points that exercise every step: mapping, ignoring, NFC with
// reordering and Hangul, disallowed ones, joiners after viramas and between Arabic letters, and
// the bidi classes. Without "x", so that no label starts with "xn--" (where ICU is older than
// the rules hosts follow) and without U+1E9E (whose mapping changed after ICU 72).
TEST(IcuAgreement, RandomDomains) {
    ASSERT_STREQ(U_UNICODE_VERSION, idna_unicode_version().data());
    const std::u32string alphabet =
        U"aBz09-._+=\u00AD\u00C0\u00DF\u00E9\u00A8\u0300\u0301\u0327\u0338\u0345\u03A3\u03C2"
        U"\u0130\u1F80\u1100\u1161\u11A8\uAC00\u05D0\u05D1\u05B0\u0627\u0628\u0644\u0660\u064B"
        U"\u06F0\u200C\u200D\u0915\u094D\u0958\u2260\u0378\uFB01\u2165\uFF21\u3002\uFF0E\uFDFA"
        U"\u4E00\U0001F600\U0001E900\U00010B90\u0F73\u0F75\u0CCB\u0CC2\u0CD5";
    std::mt19937 rng(2026);
    int accepted = 0;
    for (int round = 0; round < 30000; ++round) {
        std::u32string domain;
        const std::size_t length = 1 + rng() % 9;
        for (std::size_t i = 0; i < length; ++i) {
            domain += alphabet[rng() % alphabet.size()];
        }
        const std::string text = utf8(domain);
        const auto ours = full(text);
        EXPECT_EQ(ours, icu(text)) << text;
        accepted += ours ? 1 : 0;
        if (HasFailure()) {
            return;
        }
    }
    EXPECT_GT(accepted, 3000);
}

#endif

}  // namespace
}  // namespace brenvelt::url::detail
