/*
 * Tests UTF-8 validation, lossy conversion, code-point decoding and encoding over one table, then
 * ASCII-only case folding. Each table row is checked four ways: validity must equal whether the
 * lossy form is unchanged, the lossy form must match, decode_utf8 stepped across the input must
 * give the listed points, and valid rows must re-encode to the original bytes.
 */
#include "formats/text.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace brenvelt::formats {
namespace {

struct Utf8Case {
    std::string input;
    std::string lossy;             // the same as `input` exactly when it is valid
    std::vector<char32_t> points;  // what decode_utf8 gives, 0 for each ill-formed subpart
};

TEST(Utf8, StrictDecoding) {
    // A truncated start of an otherwise valid sequence yields a single U+FFFD, while an overlong
    // form, an encoded surrogate or a value above U+10FFFF yields one per byte, e.g. four for the
    // four-byte case.
    const Utf8Case cases[] = {
        {"", "", {}},
        {"plain", "plain", {'p', 'l', 'a', 'i', 'n'}},
        {"Касса", "Касса", {0x41A, 0x430, 0x441, 0x441, 0x430}},
        {"Касса €𝄞", "Касса €𝄞", {0x41A, 0x430, 0x441, 0x441, 0x430, ' ', 0x20AC, 0x1D11E}},
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80", {0x1F600}},
        {"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf", {0x10FFFF}},
        {"a\xFF"
         "b",
         "a\uFFFD"
         "b",
         {'a', 0, 'b'}},
        {"\xC0\xAF", "\uFFFD\uFFFD", {0, 0}},                            // overlong "/"
        {"\xe0\x80\xaf", "\uFFFD\uFFFD\uFFFD", {0, 0, 0}},               // overlong, three bytes
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD", {0, 0, 0}},               // an encoded surrogate
        {"\xE2\x82", "\uFFFD", {0}},                                     // cut short
        {"\xE2\x82x", "\uFFFDx", {0, 'x'}},                              // cut short before ASCII
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD", {0, 0, 0, 0}},  // above U+10FFFF
        {"\x80", "\uFFFD", {0}},
        {"\xff", "\uFFFD", {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(is_valid_utf8(c.input), c.input == c.lossy);
        EXPECT_EQ(utf8_lossy(c.input), c.lossy);
        std::vector<char32_t> points;
        // decode_utf8 advances i itself, by a whole character on success and past the failed part
        // otherwise; each failure is recorded as 0, and the loop requires i to move on failure too
        // or it never ends.
        for (std::size_t i = 0; i < c.input.size();) {
            points.push_back(decode_utf8(c.input, i).value_or(0));
        }
        EXPECT_EQ(points, c.points);
        // Only valid rows are re-encoded, because a 0 recorded for a bad part cannot give back the
        // original bytes.
        if (c.input == c.lossy) {
            std::string encoded;
            for (const char32_t point : c.points) {
                append_utf8(encoded, point);
            }
            EXPECT_EQ(encoded, c.input);
        }
    }
}

TEST(AsciiCase, OnlyAsciiLettersFold) {
    struct Case {
        std::string a, b;
        bool equal;
    };
    // "@" and "`", "[" and "{" differ only in the case bit but are not letters; non-ASCII
    // letters are compared as they are.
    const Case cases[] = {
        {"", "", true},           {"Accept", "accept", true}, {"HTTPS", "https", true},
        {"https", "http", false}, {"@", "`", false},          {"[", "{", false},
        {"Ä", "ä", false},        {"\xC4", "\xE4", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a + " / " + c.b);
        EXPECT_EQ(equals_ignoring_ascii_case(c.a, c.b), c.equal);
        // Both argument orders are checked so the comparison must be symmetric.
        EXPECT_EQ(equals_ignoring_ascii_case(c.b, c.a), c.equal);
    }
    EXPECT_TRUE(starts_with_ignoring_ascii_case("HTTPS://a.test", "https://"));
    EXPECT_TRUE(starts_with_ignoring_ascii_case("xN--abc", "xn--"));
    EXPECT_FALSE(starts_with_ignoring_ascii_case("http://a.test", "https://"));
    // A text shorter than the prefix never matches, even when it is itself a prefix of the prefix.
    EXPECT_FALSE(starts_with_ignoring_ascii_case("xn-", "xn--"));
    EXPECT_EQ(ascii_lower('Z'), 'z');
    // Only 'A' to 'Z' are lowered; '[' follows 'Z' and stays.
    EXPECT_EQ(ascii_lower('['), '[');
}

}  // namespace
}  // namespace brenvelt::formats
