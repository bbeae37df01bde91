/*
 * Tests parse_rfc3339 with a table of accepted timestamps and the DateTime each must yield, and a
 * table of rejected ones with one of four error texts. Accepted forms include lower-case t and z,
 * leap days under the Gregorian century rule, second 60, years 0000 to 9999, fractions of any
 * length cut to nanoseconds, and offsets held as minutes. The rejections also pin the order of
 * checks: faults in form and trailing text are found before any value is range-checked.
 */
#include "formats/rfc3339.hpp"

#include <string>

#include <gtest/gtest.h>

#include "case_names.hpp"

namespace brenvelt::formats {
namespace {

// expected lists year, month, day, hour, minute, second, nanosecond and offset in minutes, the
// order the failure message prints them.
struct ValidCase {
    std::string text;
    DateTime expected;
};

// Prints the timestamp text in quotes so failures show the exact input.
void PrintTo(const ValidCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class Rfc3339Parses : public testing::TestWithParam<ValidCase> {};

TEST_P(Rfc3339Parses, IntoFields) {
    const auto parsed = parse_rfc3339(GetParam().text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    const DateTime& want = GetParam().expected;
    // Needs DateTime equality; on failure every field is streamed so the differing one is visible.
    EXPECT_EQ(*parsed, want) << parsed->year << '-' << parsed->month << '-' << parsed->day << ' '
                             << parsed->hour << ':' << parsed->minute << ':' << parsed->second
                             << '.' << parsed->nanosecond << " offset " << parsed->offset_minutes;
}

// Fractions are truncated, not rounded: ".1234567899999" gives 123456789 and ".5" gives 500000000.
// Offsets become signed minutes, "+23:59" = 23*60+59 = 1439 and "-05:30" = -330, and "-00:00"
// equals Z. 2000 is a leap year, being divisible by 400, while 1900 is not.
INSTANTIATE_TEST_SUITE_P(
    Table, Rfc3339Parses,
    testing::Values(
        ValidCase{"2024-05-01T12:34:56Z", {2024, 5, 1, 12, 34, 56, 0, 0}},
        ValidCase{"2024-05-01t12:34:56z", {2024, 5, 1, 12, 34, 56, 0, 0}},
        ValidCase{"2024-02-29T00:00:00Z", {2024, 2, 29, 0, 0, 0, 0, 0}},
        ValidCase{"2000-02-29T00:00:00Z", {2000, 2, 29, 0, 0, 0, 0, 0}},
        ValidCase{"1900-02-28T23:59:59Z", {1900, 2, 28, 23, 59, 59, 0, 0}},
        ValidCase{"2024-04-30T00:00:00Z", {2024, 4, 30, 0, 0, 0, 0, 0}},
        ValidCase{"2024-12-31T00:00:00Z", {2024, 12, 31, 0, 0, 0, 0, 0}},
        ValidCase{"2016-12-31T23:59:60Z", {2016, 12, 31, 23, 59, 60, 0, 0}},
        ValidCase{"0000-01-01T00:00:00Z", {0, 1, 1, 0, 0, 0, 0, 0}},
        ValidCase{"9999-12-31T23:59:59Z", {9999, 12, 31, 23, 59, 59, 0, 0}},
        ValidCase{"2024-05-01T12:34:56.5Z", {2024, 5, 1, 12, 34, 56, 500'000'000, 0}},
        ValidCase{"2024-05-01T12:34:56.123456789Z", {2024, 5, 1, 12, 34, 56, 123'456'789, 0}},
        ValidCase{"2024-05-01T12:34:56.1234567899999Z", {2024, 5, 1, 12, 34, 56, 123'456'789, 0}},
        ValidCase{"2024-05-01T12:34:56.000000001+03:00", {2024, 5, 1, 12, 34, 56, 1, 180}},
        ValidCase{"2024-05-01T12:34:56-05:30", {2024, 5, 1, 12, 34, 56, 0, -330}},
        ValidCase{"2024-05-01T12:34:56+23:59", {2024, 5, 1, 12, 34, 56, 0, 1439}},
        ValidCase{"2024-05-01T12:34:56-00:00", {2024, 5, 1, 12, 34, 56, 0, 0}}),
    test_support::named_by(&ValidCase::text));

struct InvalidCase {
    std::string text;
    std::string error;
};

void PrintTo(const InvalidCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class Rfc3339Rejects : public testing::TestWithParam<InvalidCase> {};

// Only the error text is compared, so each case must land in exactly one of the four kinds.
TEST_P(Rfc3339Rejects, WithReadableText) {
    const auto parsed = parse_rfc3339(GetParam().text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error(), GetParam().error);
}

// The four error texts the parser gives, one per kind of fault.
constexpr const char* kRange = "input is out of range";
constexpr const char* kEnd = "premature end of input";
constexpr const char* kInvalid = "input contains invalid characters";
constexpr const char* kTrailing = "trailing input";

// An offset must follow the seconds or fraction, so "56.25" stops early, while "56.Z" lacks a
// fraction digit and "+0300" lacks the colon. Seconds are required, a space cannot stand for T,
// and a leading space, a '+' before the year or a non-ASCII byte sequence in place of a digit are
// invalid characters. "2024-13-01T00:00:00Zx" reports trailing input, not the bad month.
INSTANTIATE_TEST_SUITE_P(
    Table, Rfc3339Rejects,
    testing::Values(
        // Values.
        InvalidCase{"2024-13-01T00:00:00Z", kRange}, InvalidCase{"2024-00-10T00:00:00Z", kRange},
        InvalidCase{"2023-02-29T00:00:00Z", kRange}, InvalidCase{"1900-02-29T00:00:00Z", kRange},
        InvalidCase{"2024-02-30T00:00:00Z", kRange}, InvalidCase{"2024-04-31T00:00:00Z", kRange},
        InvalidCase{"2024-01-00T00:00:00Z", kRange}, InvalidCase{"2024-01-32T00:00:00Z", kRange},
        InvalidCase{"2024-01-01T24:00:00Z", kRange}, InvalidCase{"2024-01-01T23:60:00Z", kRange},
        InvalidCase{"2024-01-01T23:59:61Z", kRange},
        InvalidCase{"2024-01-01T00:00:00+24:00", kRange},
        InvalidCase{"2024-01-01T00:00:00-05:60", kRange},
        // Stops early.
        InvalidCase{"", kEnd}, InvalidCase{"2024-05-01", kEnd},
        InvalidCase{"2024-05-01T12:34", kEnd}, InvalidCase{"2024-05-01T12:34:56", kEnd},
        InvalidCase{"2024-05-01T12:34:56.", kEnd}, InvalidCase{"2024-05-01T12:34:56.25", kEnd},
        InvalidCase{"2024-05-01T12:34:56+03", kEnd}, InvalidCase{"2024-05-01T12:34:56+03:0", kEnd},
        // Wrong characters.
        InvalidCase{"2024-05-01T12:34:56.Z", kInvalid},
        InvalidCase{"2024-05-01T12:34:56+0300", kInvalid},
        InvalidCase{"2024-05-01 12:34:56Z", kInvalid}, InvalidCase{"24-05-01T12:34:56Z", kInvalid},
        InvalidCase{"2024-5-01T12:34:56Z", kInvalid}, InvalidCase{"2024/05/01T12:34:56Z", kInvalid},
        InvalidCase{"2024-05-01T12:34Z", kInvalid}, InvalidCase{" 2024-05-01T12:34:56Z", kInvalid},
        InvalidCase{"2024-05-01T12:34:56UTC", kInvalid},
        InvalidCase{"+2024-05-01T12:34:56Z", kInvalid},
        InvalidCase{"\xef\xbc\x92"
                    "024-05-01T12:34:56Z",
                    kInvalid},
        // Anything after the offset; the form is judged before the values.
        InvalidCase{"2024-05-01T12:34:56Z ", kTrailing},
        InvalidCase{"2024-05-01T12:34:56ZZ", kTrailing},
        InvalidCase{"2024-05-01T12:34:56+03:00junk", kTrailing},
        InvalidCase{"2024-13-01T00:00:00Zx", kTrailing}),
    test_support::named_by(&InvalidCase::text));

}  // namespace
}  // namespace brenvelt::formats
