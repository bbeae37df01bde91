/*
 * Checks the URL parser against cases the navigation policy and the update endpoint depend on.
 * Each test calls parse, with a base pointer when one applies, and gets a result that is true on
 * success and otherwise carries readable text in error(). Parameterized suites compare the
 * serialized parts, error texts and form-decoded query pairs, and each is named after its input
 * through test_support::named_by. percent_encode is checked on its own. A randomized round
 * finishes by checking that anything that parses serializes to an href that reads back unchanged.
 */
#include <gtest/gtest.h>

#include "case_names.hpp"

#include <random>
#include <string>
#include <vector>

#include "url/url.hpp"

namespace brenvelt::url {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The parts the navigation policy reads, for the kinds of address a page can navigate to.
struct PartsCase {
    std::string input;
    std::string scheme;
    std::optional<std::string> host;
    std::string path;                  // pathname()
    // nullopt when the input has no "?"; an input ending in "?" gives "" instead, and href then
    // keeps the "?".
    std::optional<std::string> query;  // without "?"
    std::string href;
    // Opaque schemes and file: give the text "null". blob: takes the origin of the URL it wraps.
    std::string origin;
};

class NavigationParts : public ::testing::TestWithParam<PartsCase> {};

// Every part is checked on the same parse, so one case pins both the parsed pieces and their
// serialization together.
TEST_P(NavigationParts, SerializedParts) {
    const auto& c = GetParam();
    const auto u = parse(c.input);
    ASSERT_TRUE(u) << u.error();
    EXPECT_EQ(u->scheme(), c.scheme);
    EXPECT_EQ(u->host(), c.host);
    EXPECT_EQ(u->pathname(), c.path);
    EXPECT_EQ(u->query(), c.query);
    EXPECT_EQ(u->href(), c.href);
    EXPECT_EQ(u->origin(), c.origin);
}

// The default port is dropped (443 for https) while 8443 stays in both href and origin. Userinfo
// stays in href but never reaches origin. Scheme and ASCII host are lowercased, and a trailing dot
// in the host is kept. In "0x7f.1" the hex part gives 127 and the last part 1 fills the remaining
// three bytes, giving 127.0.0.1. The IPv6 run of zeros is compressed to "::".
INSTANTIATE_TEST_SUITE_P(
    Addresses, NavigationParts,
    ::testing::Values(
        PartsCase{"https://brenvelt.test:8443/zezir/fullscreen?x#y", "https", "brenvelt.test",
                  "/zezir/fullscreen", "x", "https://brenvelt.test:8443/zezir/fullscreen?x#y",
                  "https://brenvelt.test:8443"},
        PartsCase{"https://user:pw@BRENVELT.test/download/?install", "https", "brenvelt.test",
                  "/download/", "install", "https://user:pw@brenvelt.test/download/?install",
                  "https://brenvelt.test"},
        PartsCase{"https://brenvelt.test:443/download", "https", "brenvelt.test", "/download",
                  std::nullopt, "https://brenvelt.test/download", "https://brenvelt.test"},
        PartsCase{"https://brenvelt.test/download/?", "https", "brenvelt.test", "/download/", "",
                  "https://brenvelt.test/download/?", "https://brenvelt.test"},
        PartsCase{"http://kassa.brenvelt.test/", "http", "kassa.brenvelt.test", "/", std::nullopt,
                  "http://kassa.brenvelt.test/", "http://kassa.brenvelt.test"},
        PartsCase{"HTTPS://Kassa.Brenvelt.TEST", "https", "kassa.brenvelt.test", "/", std::nullopt,
                  "https://kassa.brenvelt.test/", "https://kassa.brenvelt.test"},
        // Dot segments, also percent-encoded, cannot smuggle a command path past the policy.
        PartsCase{"https://brenvelt.test/a/%2e%2E/zezir/./fullscreen", "https", "brenvelt.test",
                  "/zezir/fullscreen", std::nullopt, "https://brenvelt.test/zezir/fullscreen",
                  "https://brenvelt.test"},
        PartsCase{"https://brenvelt.test\\download\\?install", "https", "brenvelt.test",
                  "/download/", "install", "https://brenvelt.test/download/?install",
                  "https://brenvelt.test"},
        // Other spellings of the site's host come out as the one the policy compares with.
        PartsCase{"https://brenvelt%2Etest/download/?install", "https", "brenvelt.test",
                  "/download/", "install", "https://brenvelt.test/download/?install",
                  "https://brenvelt.test"},
        PartsCase{"https://\xEF\xBC\xA2renvelt\xE3\x80\x82test/zezir/fullscreen", "https",
                  "brenvelt.test", "/zezir/fullscreen", std::nullopt,
                  "https://brenvelt.test/zezir/fullscreen", "https://brenvelt.test"},
        PartsCase{"https://brenvelt.test./", "https", "brenvelt.test.", "/", std::nullopt,
                  "https://brenvelt.test./", "https://brenvelt.test."},
        PartsCase{"mailto:a@b", "mailto", std::nullopt, "a@b", std::nullopt, "mailto:a@b", "null"},
        PartsCase{"about:blank", "about", std::nullopt, "blank", std::nullopt, "about:blank",
                  "null"},
        PartsCase{"data:text/plain,x", "data", std::nullopt, "text/plain,x", std::nullopt,
                  "data:text/plain,x", "null"},
        PartsCase{"blob:https://kassa.brenvelt.test/uuid", "blob", std::nullopt,
                  "https://kassa.brenvelt.test/uuid", std::nullopt,
                  "blob:https://kassa.brenvelt.test/uuid", "https://kassa.brenvelt.test"},
        PartsCase{"file:///C:/kassa/index.html", "file", "", "/C:/kassa/index.html", std::nullopt,
                  "file:///C:/kassa/index.html", "null"},
        PartsCase{"https://xn--80aa2a3aa.xn--p1ai/", "https", "xn--80aa2a3aa.xn--p1ai", "/",
                  std::nullopt, "https://xn--80aa2a3aa.xn--p1ai/",
                  "https://xn--80aa2a3aa.xn--p1ai"},
        PartsCase{"https://КАССА.рф/", "https", "xn--80aa2a3aa.xn--p1ai", "/", std::nullopt,
                  "https://xn--80aa2a3aa.xn--p1ai/", "https://xn--80aa2a3aa.xn--p1ai"},
        PartsCase{"https://0x7f.1/", "https", "127.0.0.1", "/", std::nullopt, "https://127.0.0.1/",
                  "https://127.0.0.1"},
        PartsCase{"https://[0:0:0:0:0:ffff:7f00:1]:8443/", "https", "[::ffff:7f00:1]", "/",
                  std::nullopt, "https://[::ffff:7f00:1]:8443/", "https://[::ffff:7f00:1]:8443"}),
    test_support::named_by(&PartsCase::input));

// The update endpoint may carry placeholders; they are replaced in the serialized text, where
// the braces of a path are percent-encoded and those of a query are not.
TEST(Serialization, BracesInPathAreEncoded) {
    // The placeholders appear twice so that both encodings are visible in one href.
    const auto u =
        parse("https://brenvelt.test/download/{{target}}/{{arch}}/{{current_version}}?v={{arch}}");
    ASSERT_TRUE(u) << u.error();
    EXPECT_EQ(u->href(),
              "https://brenvelt.test/download/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/"
              "%7B%7Bcurrent_version%7D%7D?v={{arch}}");
}

// Each input resolves against a base that has a query and a fragment, so the cases show which of
// those parts survive.
TEST(Serialization, RelativeAgainstBase) {
    const auto base = parse("https://kassa.brenvelt.test/app/sale?x=1#top");
    ASSERT_TRUE(base);
    struct Case {
        const char* input;
        const char* href;
    };
    // "receipt/7" replaces only the last segment "sale", and "../settings" climbs out of /app/.
    // "?y=2" keeps the path and drops the fragment, "#end" keeps the query, and "" drops only the
    // fragment. "https:other" has the base's own scheme, so it is resolved as a relative path.
    for (const auto& c : {
             Case{"receipt/7", "https://kassa.brenvelt.test/app/receipt/7"},
             Case{"../settings", "https://kassa.brenvelt.test/settings"},
             Case{"/download/?install", "https://kassa.brenvelt.test/download/?install"},
             Case{"?y=2", "https://kassa.brenvelt.test/app/sale?y=2"},
             Case{"#end", "https://kassa.brenvelt.test/app/sale?x=1#end"},
             Case{"", "https://kassa.brenvelt.test/app/sale?x=1"},
             Case{"//brenvelt.test/zezir/fullscreen", "https://brenvelt.test/zezir/fullscreen"},
             // Another special scheme takes what follows as its host.
             Case{"http:other", "http://other/"},
             Case{"https:other", "https://kassa.brenvelt.test/app/other"},
         }) {
        // The base is dereferenced only after ASSERT_TRUE above, so &*base always points at a
        // parsed URL.
        const auto u = parse(c.input, &*base);
        ASSERT_TRUE(u) << c.input << ": " << u.error();
        EXPECT_EQ(u->href(), c.href) << c.input;
    }
}

// Raw bytes that are not UTF-8 come from outside; they are read as U+FFFD, never copied on.
TEST(Serialization, InvalidUtf8BecomesReplacementCharacter) {
    // The literal is split after \xFF so that the "b" is not read as one more hex digit of the
    // escape.
    const auto u = parse(
        "https://brenvelt.test/a\xFF"
        "b?\xC3(#\xE2\x82");
    ASSERT_TRUE(u) << u.error();
    EXPECT_EQ(u->href(), "https://brenvelt.test/a%EF%BF%BDb?%EF%BF%BD(#%EF%BF%BD");
}

// The second argument adds bytes to the set being encoded. "+" becomes %2B, while controls, 0x7F
// and non-ASCII bytes are encoded in any case. "%", "{" and "}" pass through, so the base set does
// not contain them and existing escapes are not encoded twice.
TEST(PercentEncode, ControlsNonAsciiAndTheNamedBytes) {
    const std::pair<std::string, std::string> cases[] = {
        {"0.2.1", "0.2.1"},
        {"0.2.1+build.5", "0.2.1%2Bbuild.5"},
        {"a b\x01\x1F\x7F", "a b%01%1F%7F"},
        {"\xC3\xA9+", "%C3%A9%2B"},
        {"%{}", "%{}"},
    };
    for (const auto& [input, encoded] : cases) {
        EXPECT_EQ(percent_encode(input, "+"), encoded) << input;
    }
    // With no extra set, "+" is left alone.
    EXPECT_EQ(percent_encode("a+b"), "a+b");
}

struct ErrorCase {
    std::string input;
    std::string error;
};

class ParseErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ParseErrors, ReadableText) {
    const auto u = parse(GetParam().input);
    // The message after << is evaluated only when the assertion fails, that is when u did parse,
    // so u->href() is never read from a failed result.
    ASSERT_FALSE(u) << "parsed as " << u->href();
    EXPECT_EQ(u.error(), GetParam().error);
}

// 65536 is one past the largest 16-bit port. The "%25" escape decodes to "%", which a domain may
// not hold, so the check runs after percent-decoding. In "brenvelt.0x" the last label looks
// numeric, which sends the whole host to IPv4 parsing. An embedded IPv4 part with a leading zero
// ("04") is refused.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseErrors,
    ::testing::Values(
        ErrorCase{"", "relative URL without a base"},
        ErrorCase{"/download/files/version.json", "relative URL without a base"},
        ErrorCase{"brenvelt.test/download/", "relative URL without a base"},
        ErrorCase{"https://", "empty host"}, ErrorCase{"https://user:pw@/", "empty host"},
        ErrorCase{"https://brenvelt.test:65536/", "invalid port number"},
        ErrorCase{"https://brenvelt.test:8o/", "invalid port number"},
        ErrorCase{"https://bren velt.test/", "invalid domain character"},
        ErrorCase{"https://brenvelt%25.test/", "invalid domain character"},
        ErrorCase{"foo://a<b/", "invalid domain character"},
        // A NUL, raw or escaped, in a label beside a non-ASCII character.
        ErrorCase{"https://kassa.brenvelt.\xEF\xBD\x94\xEF\xBD\x85\xEF\xBD\x93"
                  "\xEF\xBD\x94%00attacker/",
                  "invalid domain character"},
        ErrorCase{"http://127.0.0.1%00\xC3\xA9/", "invalid domain character"},
        ErrorCase{"http://\xC3\xA9%00%01<>^|x.com/", "invalid domain character"},
        ErrorCase{std::string("http://\xC3\xA9\0x.com/", 16), "invalid domain character"},
        ErrorCase{"http://\xC3\xA9.xn--9ca%00x/", "invalid domain character"},
        ErrorCase{"https://xn--a.\xC3\x9F/", "invalid international domain name"},
        ErrorCase{"https://\xE2\x99\xA5.\xD7\x90/", "invalid international domain name"},
        ErrorCase{"https://1.2.3.256/", "invalid IPv4 address"},
        ErrorCase{"https://brenvelt.0x/", "invalid IPv4 address"},
        ErrorCase{"https://[::1/", "invalid IPv6 address"},
        ErrorCase{"https://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address"},
        ErrorCase{"https://[::1.2.3.04]/", "invalid IPv6 address"}),
    test_support::named_by(&ErrorCase::input));

// A mailto: base has an opaque path, so a relative path cannot be joined to it. A fragment-only
// input is still accepted and is appended to the base unchanged.
TEST(ParseErrors, RelativeAgainstOpaquePathBase) {
    const auto base = parse("mailto:kassa@brenvelt.test");
    ASSERT_TRUE(base);
    const auto relative = parse("other", &*base);
    ASSERT_FALSE(relative);
    EXPECT_EQ(relative.error(), "relative URL with an opaque-path base");
    const auto fragment = parse("#f", &*base);
    ASSERT_TRUE(fragment) << fragment.error();
    EXPECT_EQ(fragment->href(), "mailto:kassa@brenvelt.test#f");
}

// Query pairs as the navigation policy reads them: does a pair named "install" exist?
struct InstallCase {
    std::string query;
    bool has_install;
};

class InstallPair : public ::testing::TestWithParam<InstallCase> {};

// Names are compared after form decoding and are case-sensitive. An escaped letter therefore still
// matches, "install+" decodes to "install " and fails, and a value of "install" counts for
// nothing.
TEST_P(InstallPair, NameMatchesExactly) {
    const auto pairs = parse_form_urlencoded(GetParam().query);
    const bool found =
        std::any_of(pairs.begin(), pairs.end(), [](const auto& p) { return p.first == "install"; });
    EXPECT_EQ(found, GetParam().has_install) << GetParam().query;
}

INSTANTIATE_TEST_SUITE_P(
    Queries, InstallPair,
    ::testing::Values(InstallCase{"install", true}, InstallCase{"install=", true},
                      InstallCase{"install=0", true}, InstallCase{"a=1&install=yes", true},
                      InstallCase{"%69nstall", true}, InstallCase{"&&install&&", true},
                      InstallCase{"Install", false}, InstallCase{"installs", false},
                      InstallCase{"install+", false}, InstallCase{"x=install", false},
                      InstallCase{"", false}),
    test_support::named_by(&InstallCase::query));

struct FormCase {
    std::string input;
    Pairs pairs;
};

class FormDecoding : public ::testing::TestWithParam<FormCase> {};

TEST_P(FormDecoding, Pairs) {
    EXPECT_EQ(parse_form_urlencoded(GetParam().input), GetParam().pairs) << GetParam().input;
}

// Each piece is split at its first "=", so later "=" signs belong to the value. Empty pieces
// between "&" separators are skipped, and a piece with no "=" gets an empty value. A "%" not
// followed by two hex digits is copied through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormDecoding,
    ::testing::Values(
        // "+" is a space, but "%2B" is a plus: the order of the two steps matters.
        FormCase{"a+b=c+d", {{"a b", "c d"}}}, FormCase{"x=%2B1+2", {{"x", "+1 2"}}},
        FormCase{"a=b=c", {{"a", "b=c"}}}, FormCase{"=", {{"", ""}}},
        // Broken escapes stay as they are.
        FormCase{"%=%4=%zz", {{"%", "%4=%zz"}}}, FormCase{"a%", {{"a%", ""}}},
        // Invalid UTF-8: one U+FFFD per maximal subpart.
        FormCase{"%FF", {{"\xEF\xBF\xBD", ""}}}, FormCase{"%E2%82", {{"\xEF\xBF\xBD", ""}}},
        FormCase{"%E2%82x", {{"\xEF\xBF\xBDx", ""}}}, FormCase{"%F0%9F%98", {{"\xEF\xBF\xBD", ""}}},
        FormCase{"%C0%AF", {{"\xEF\xBF\xBD\xEF\xBF\xBD", ""}}},
        FormCase{"%ED%A0%80", {{"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", ""}}},
        FormCase{"%F4%90%80%80", {{"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", ""}}},
        FormCase{"\xFFinstall", {{"\xEF\xBF\xBDinstall", ""}}},
        FormCase{"%D0%BA%D0%B0%D1%81%D1%81%D0%B0=%F0%9F%98%80",
                 {{"\xD0\xBA\xD0\xB0\xD1\x81\xD1\x81\xD0\xB0", "\xF0\x9F\x98\x80"}}},
        // Pieces longer than eight bytes, and what follows a piece's end close by belongs to
        // the next piece only.
        FormCase{"shift=3&sort=date&q=%D0%BA+12#row-12",
                 {{"shift", "3"}, {"sort", "date"}, {"q", "\xD0\xBA 12#row-12"}}},
        FormCase{"abc=defg&h+i%41", {{"abc", "defg"}, {"h iA", ""}}},
        FormCase{"longname=plain&\xFF", {{"longname", "plain"}, {"\xEF\xBF\xBD", ""}}},
        FormCase{
            "abcdefghijk=\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9&x=%C3",
            {{"abcdefghijk", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"}, {"x", "\xEF\xBF\xBD"}}},
        FormCase{"a=1&&&&&&&&&&&b=2&", {{"a", "1"}, {"b", "2"}}},
        FormCase{"note=" + std::string(70, '+') + "%41%FF",
                 {{"note", std::string(70, ' ') + "A\xEF\xBF\xBD"}}}),
    test_support::named_by(&FormCase::input));

// Outside input must never crash the parser or make it read past its input (the sanitize
// preset turns any such read into a failure). Every result must serialize to a URL that reads
// back as itself.
TEST(Robustness, ArbitraryInputs) {
    // Every prefix of each seed is parsed, from the empty string up to the full text, so
    // truncations at every position are covered.
    const std::vector<std::string> seeds = {
        "https://user:pw@[::ffff:1.2.3.4]:8443/a/../b/%2e/c?q=1#f",
        "file:///C|/x/../../y",
        "file://host/share/x",
        "blob:https://kassa.brenvelt.test/uuid",
        "http://0x7f.0.0.1.:80/",
        "https://xn--80aa2a3aa.xn--p1ai/",
        "non-special://h:1/p?q#f",
        "mailto:a@b ?x",
        "https://\xD0\xBA\xD0\xB0\xD1\x81\xD1\x81\xD0\xB0.\xD1\x80\xD1\x84/",
    };
    // Each input is tried against all three bases. A base that failed to parse is passed as
    // nullptr instead of being dereferenced.
    const auto bases = {parse("https://kassa.brenvelt.test/app/sale?x"), parse("file:///C:/a/b"),
                        parse("about:blank")};
    const auto check = [&](const std::string& input) {
        for (const auto& base : bases) {
            const auto u = parse(input, base ? &*base : nullptr);
            if (u) {
                // The serialization is parsed again without any base, so an href that still
                // depended on its base would fail here.
                const auto again = parse(u->href());
                ASSERT_TRUE(again) << "input " << testing::PrintToString(input) << " gave "
                                   << u->href() << ", which does not parse: " << again.error();
                EXPECT_EQ(again->href(), u->href()) << testing::PrintToString(input);
            }
        }
    };
    for (const auto& seed : seeds) {
        for (std::size_t n = 0; n <= seed.size(); ++n) {
            check(seed.substr(0, n));
        }
    }
    // A fixed seed keeps the mutated inputs the same on every run, so a failure can be reproduced.
    std::mt19937 rng(20260715);
    const std::string alphabet =
        "/\\:@[]%.?#0x1fF. \t\xFF\xC3\xA9\xE3\x80\x82"
        "ab";
    // Each round takes a random seed string and applies 1 to 4 random edits drawn from an alphabet
    // mixing separators, escape characters, whitespace and raw non-ASCII bytes.
    for (int round = 0; round < 4000; ++round) {
        std::string input = seeds[rng() % seeds.size()];
        const int edits = 1 + static_cast<int>(rng() % 4);
        // An edit would divide by the input's size, so once erasures have emptied the input the
        // remaining edits are skipped.
        for (int e = 0; e < edits && !input.empty(); ++e) {
            const std::size_t at = rng() % input.size();
            const char c = alphabet[rng() % alphabet.size()];
            // The three edits are to overwrite a byte, insert one, or erase one.
            switch (rng() % 3) {
                case 0:
                    input[at] = c;
                    break;
                case 1:
                    input.insert(at, 1, c);
                    break;
                default:
                    input.erase(at, 1);
                    break;
            }
        }
        check(input);
        // The decoded pairs are discarded; this call only has to return without crashing or
        // reading out of bounds.
        parse_form_urlencoded(input);
        // The test stops at the first failing round so that one fault does not add thousands of
        // repeated reports.
        if (HasFailure()) {
            return;
        }
    }
}

}  // namespace
}  // namespace brenvelt::url
