/*
 * Checks the semantic-version parser, printer and orderings against tables. Valid texts must parse
 * into major, minor, patch and dot-separated pre-release and build identifiers, and to_string must
 * give back the exact input. Invalid texts must fail with one exact message each. Ordering cases
 * run compare_for_update in both directions and also require operator!= to hold, while a fixed
 * chain is compared pair by pair; the helper version() parses text for these tests and reports a
 * parse failure as a test failure instead of aborting.
 */
#include "formats/semver.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "case_names.hpp"

namespace brenvelt::formats {
namespace {

// One accepted input and the parts it must parse to; pre and build hold the identifiers split at
// each '.', with the leading '-' or '+' dropped, e.g. "1.2.3-alpha.1+build.5" gives pre
// {"alpha","1"} and build {"build","5"}.
struct ValidCase {
    std::string text;
    std::uint64_t major, minor, patch;
    std::vector<std::string> pre, build;
};

// Lets googletest show a failing parameter as its quoted text instead of raw bytes.
void PrintTo(const ValidCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class VersionParsesValid : public testing::TestWithParam<ValidCase> {};

TEST_P(VersionParsesValid, PartsAndTextRoundTrip) {
    const ValidCase& c = GetParam();
    const auto version = parse_version(c.text);
    // The streamed error() is only evaluated when the assertion fails, that is, when there is no
    // value, so it never reads the error of a success.
    ASSERT_TRUE(version.has_value()) << version.error();
    EXPECT_EQ(version->major, c.major);
    EXPECT_EQ(version->minor, c.minor);
    EXPECT_EQ(version->patch, c.patch);
    EXPECT_EQ(version->pre, c.pre);
    EXPECT_EQ(version->build, c.build);
    // Printing must reproduce the input byte for byte, so build identifiers with leading zeros
    // such as "0001" must survive as text rather than as numbers.
    EXPECT_EQ(to_string(*version), c.text);
}

// Besides ordinary versions, the table accepts a pre-release numeric identifier far beyond 64
// bits, while the three core numbers are checked as std::uint64_t and may each reach its largest
// value.
INSTANTIATE_TEST_SUITE_P(
    Table, VersionParsesValid,
    testing::Values(
        ValidCase{"0.2.1", 0, 2, 1, {}, {}}, ValidCase{"0.0.0", 0, 0, 0, {}, {}},
        ValidCase{"1.2.3-alpha.1+build.5", 1, 2, 3, {"alpha", "1"}, {"build", "5"}},
        ValidCase{"1.0.0-0.3.7", 1, 0, 0, {"0", "3", "7"}, {}},
        ValidCase{"1.0.0-x-y-z.--", 1, 0, 0, {"x-y-z", "--"}, {}},
        ValidCase{"1.0.0-0a.00a", 1, 0, 0, {"0a", "00a"}, {}},
        ValidCase{"1.0.0-alpha+001", 1, 0, 0, {"alpha"}, {"001"}},
        ValidCase{"1.0.0+0001.00", 1, 0, 0, {}, {"0001", "00"}},
        ValidCase{"1.0.0+21AF26D3----117B344092BD", 1, 0, 0, {}, {"21AF26D3----117B344092BD"}},
        ValidCase{"1.0.0-99999999999999999999999", 1, 0, 0, {"99999999999999999999999"}, {}},
        ValidCase{"18446744073709551615.18446744073709551615.18446744073709551615",
                  18446744073709551615ULL,
                  18446744073709551615ULL,
                  18446744073709551615ULL,
                  {},
                  {}}),
    test_support::named_by(&ValidCase::text));

// A rejected input and the full message the parser must report for it.
struct InvalidCase {
    std::string text;
    std::string error;
};

void PrintTo(const InvalidCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class VersionRejectsInvalid : public testing::TestWithParam<InvalidCase> {};

TEST_P(VersionRejectsInvalid, WithReadableText) {
    const auto version = parse_version(GetParam().text);
    // The message after ASSERT_FALSE is built only when a value was returned, so dereferencing it
    // there is valid.
    ASSERT_FALSE(version.has_value()) << to_string(*version);
    EXPECT_EQ(version.error(), GetParam().error);
}

// Messages name the part being parsed and whether input ended or an unexpected character appeared;
// printable characters are quoted as they are, a well-formed multi-byte character is quoted whole,
// and a control or invalid byte is shown as an escape in upper-case hex, e.g. byte 0x01 as \x01.
// Core numbers above 18446744073709551615 fail with a message naming that limit rather than
// wrapping.
INSTANTIATE_TEST_SUITE_P(
    Table, VersionRejectsInvalid,
    testing::Values(
        InvalidCase{"", "empty string, expected a semantic version"},
        InvalidCase{"1", "unexpected end of input after major version number, expected '.'"},
        InvalidCase{"1.2", "unexpected end of input after minor version number, expected '.'"},
        InvalidCase{"1.2.", "unexpected end of input while parsing patch version number"},
        InvalidCase{"1..3", "unexpected character '.' while parsing minor version number"},
        InvalidCase{"1.2.-3", "unexpected character '-' while parsing patch version number"},
        InvalidCase{"01.2.3", "invalid leading zero in major version number"},
        InvalidCase{"1.02.3", "invalid leading zero in minor version number"},
        InvalidCase{"1.2.00", "invalid leading zero in patch version number"},
        InvalidCase{"1.2.3x", "unexpected character 'x' after patch version number"},
        InvalidCase{"1.2.3.4", "unexpected character '.' after patch version number"},
        InvalidCase{"1.2.3 ", "unexpected character ' ' after patch version number"},
        InvalidCase{"1x.2.3", "unexpected character 'x' after major version number"},
        InvalidCase{"v1.2.3", "unexpected character 'v' while parsing major version number"},
        InvalidCase{" 1.2.3", "unexpected character ' ' while parsing major version number"},
        InvalidCase{"1.2.3-", "empty identifier segment in pre-release identifier"},
        InvalidCase{"1.2.3-a..b", "empty identifier segment in pre-release identifier"},
        InvalidCase{"1.2.3-a.", "empty identifier segment in pre-release identifier"},
        InvalidCase{"1.2.3-+b", "empty identifier segment in pre-release identifier"},
        InvalidCase{"1.2.3-01", "invalid leading zero in pre-release identifier"},
        InvalidCase{"1.2.3-rc.00", "invalid leading zero in pre-release identifier"},
        InvalidCase{"1.2.3-a_b", "unexpected character '_' in pre-release identifier"},
        InvalidCase{"1.2.3-\xd0\xb1\xd0\xb5\xd1\x82\xd0\xb0",
                    "unexpected character '\xd0\xb1' in pre-release identifier"},
        InvalidCase{"1.2.3-a\x01", "unexpected character '\\x01' in pre-release identifier"},
        InvalidCase{"1.2.3-a\xff", "unexpected character '\\xFF' in pre-release identifier"},
        InvalidCase{"1.2.3+", "empty identifier segment in build metadata"},
        InvalidCase{"1.2.3+a..b", "empty identifier segment in build metadata"},
        InvalidCase{"1.2.3+a+b", "unexpected character '+' in build metadata"},
        InvalidCase{"1.2.3+a-b c", "unexpected character ' ' in build metadata"},
        InvalidCase{"18446744073709551616.0.0",
                    "value of major version number exceeds 18446744073709551615"},
        InvalidCase{"0.99999999999999999999999.0",
                    "value of minor version number exceeds 18446744073709551615"}),
    test_support::named_by(&InvalidCase::text));

// Parses text for the tests below; on failure it records a non-fatal failure naming the text and
// returns a default Version so the calling test can go on.
Version version(std::string_view text) {
    auto parsed = parse_version(text);
    EXPECT_TRUE(parsed.has_value()) << text << ": " << parsed.error();
    return parsed.value_or(Version{});
}

// Two versions, lower strictly ranking below higher.
struct OrderCase {
    std::string lower;
    std::string higher;
};

void PrintTo(const OrderCase& c, std::ostream* os) {
    *os << c.lower << " < " << c.higher;
}

class VersionOrder : public testing::TestWithParam<OrderCase> {};

TEST_P(VersionOrder, LowerRanksBelowHigherBothWays) {
    const Version lower = version(GetParam().lower);
    const Version higher = version(GetParam().higher);
    EXPECT_EQ(compare_for_update(lower, higher), std::strong_ordering::less);
    EXPECT_EQ(compare_for_update(higher, lower), std::strong_ordering::greater);
    // The pair must also differ under operator!=, so no ordering case may rest on versions that
    // are equal but ranked apart.
    EXPECT_NE(lower, higher);
}

// The build-metadata cases show compare_for_update ranks versions that differ only in build
// metadata instead of treating them as equal: a version without build ranks below the same version
// with one, numeric identifiers compare by value and below alphanumeric ones, at equal value fewer
// leading zeros rank lower ("+1" below "+01"), and other identifiers compare byte by byte, so "B"
// is below "a" and "a-b" below "ab" because '-' sorts before 'b'.
INSTANTIATE_TEST_SUITE_P(
    Table, VersionOrder,
    testing::Values(
        // Against the running 0.2.1.
        OrderCase{"0.2.1-rc.1", "0.2.1"}, OrderCase{"0.2.1", "0.2.2-beta.1"},
        OrderCase{"0.2.1", "0.2.1+2"}, OrderCase{"0.2.1", "0.3.0"},
        // Numbers by value, not by text.
        OrderCase{"1.9.0", "1.10.0"}, OrderCase{"1.0.9", "1.0.10"}, OrderCase{"9.0.0", "10.0.0"},
        OrderCase{"18446744073709551614.0.0", "18446744073709551615.0.0"},
        OrderCase{"1.0.0-2", "1.0.0-10"},
        OrderCase{"1.0.0-99999999999999999999", "1.0.0-100000000000000000000"},
        OrderCase{"1.0.0-9", "1.0.0-a"}, OrderCase{"1.0.0-Alpha", "1.0.0-alpha"},
        OrderCase{"1.0.0-alpha", "1.0.0-alpha.0"},
        // Pre-release decides before build metadata.
        OrderCase{"1.0.0-rc.1+zzz", "1.0.0-rc.2"}, OrderCase{"1.0.0-rc.1+zzz", "1.0.0"},
        // Build metadata.
        OrderCase{"1.0.0+1", "1.0.0+01"}, OrderCase{"1.0.0+0", "1.0.0+00"},
        OrderCase{"1.0.0+01", "1.0.0+2"}, OrderCase{"1.0.0+2", "1.0.0+10"},
        OrderCase{"1.0.0+9", "1.0.0+a"}, OrderCase{"1.0.0+99", "1.0.0+0a"},
        OrderCase{"1.0.0+a", "1.0.0+a.1"}, OrderCase{"1.0.0+a", "1.0.0+b"},
        OrderCase{"1.0.0+B", "1.0.0+a"}, OrderCase{"1.0.0+1.a", "1.0.0+1.b"},
        OrderCase{"1.0.0+a-b", "1.0.0+ab"}),
    test_support::named_by([](const OrderCase& c) { return c.lower + " < " + c.higher; }));

// The chain from the versioning rules, checked over every pair.
TEST(VersionOrder, PrecedenceChainIsTotal) {
    // Listed in strictly increasing rank, so each index doubles as the expected position.
    const char* chain[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                           "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                           "1.0.0-rc.1",  "1.0.0",         "1.0.0+0",
                           "2.0.0",       "2.1.0",         "2.1.1"};
    const std::size_t n = std::size(chain);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            // i <=> j on indices yields std::strong_ordering, so every pair, including each
            // version against itself, must compare exactly like its positions, e.g. entries 7 and
            // 8 ("1.0.0" and "1.0.0+0") must give less.
            EXPECT_EQ(compare_for_update(version(chain[i]), version(chain[j])), i <=> j)
                << chain[i] << " vs " << chain[j];
        }
    }
}

TEST(VersionEquality, EveryPartCounts) {
    EXPECT_EQ(version("1.2.3-rc.1+b.01"), version("1.2.3-rc.1+b.01"));
    EXPECT_EQ(compare_for_update(version("1.2.3-rc.1+b.01"), version("1.2.3-rc.1+b.01")),
              std::strong_ordering::equal);
    // Equality covers build metadata as well and compares its identifiers as text, so "+1" and
    // "+01" differ.
    EXPECT_NE(version("0.2.2"), version("0.2.2+build5"));
    EXPECT_NE(version("1.0.0+1"), version("1.0.0+01"));
    EXPECT_NE(version("1.0.0-rc.1"), version("1.0.0-rc.2"));
}

// Parts are set directly, so this checks printing alone: '-' and the pre-release come before '+'
// and the build, each list joined with '.'.
TEST(VersionToString, WritesEveryPart) {
    Version v;
    v.major = 3;
    v.minor = 0;
    v.patch = 12;
    EXPECT_EQ(to_string(v), "3.0.12");
    v.build = {"exp", "sha", "5114f85"};
    EXPECT_EQ(to_string(v), "3.0.12+exp.sha.5114f85");
    v.pre = {"rc", "1"};
    EXPECT_EQ(to_string(v), "3.0.12-rc.1+exp.sha.5114f85");
}

// Every leading lower-case 'v' is removed, not just one; an input of only "v" gives an empty
// result, and 'V' or a 'v' later in the text stays.
TEST(StripLeadingV, OnlyLowerCaseVsAtTheStart) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"vv1.0.0", "1.0.0"}, {"1.0.0", "1.0.0"},     {"v", ""},
        {"V1.0.0", "V1.0.0"}, {"1.0.0-v", "1.0.0-v"},
    };
    for (const auto& [text, stripped] : cases) {
        EXPECT_EQ(strip_leading_v(text), stripped) << text;
    }
}

}  // namespace
}  // namespace brenvelt::formats
