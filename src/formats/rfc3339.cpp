/*
 * Parses an RFC 3339 date-time into DateTime in two phases. A Reader walks the text through
 * fixed-width digit fields and single separator characters, reporting the first thing out of
 * place. Only once the whole text has the right shape are month, day, time and offset checked
 * against their ranges. Errors stay constant strings until the public function copies one out.
 */
#include "formats/rfc3339.hpp"

namespace brenvelt::formats {
namespace {

constexpr std::string_view kPrematureEnd = "premature end of input";
constexpr std::string_view kInvalidCharacters = "input contains invalid characters";
constexpr std::string_view kTrailing = "trailing input";
constexpr std::string_view kOutOfRange = "input is out of range";

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool is_leap_year(int year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int days_in_month(int year, int month) {
    constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // month must already be 1 to 12; the range check below tests that before calling this, thanks
    // to short-circuit evaluation.
    return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

struct Reader {
    std::string_view text;
    std::size_t pos = 0;

    // Reads exactly count digits. Asked for 2 digits, "12:" gives 12, while "1:" fails as invalid
    // characters, so single-digit fields are refused.
    std::expected<int, std::string_view> digits(std::size_t count) {
        int value = 0;
        for (std::size_t i = 0; i < count; ++i, ++pos) {
            if (pos >= text.size()) {
                return std::unexpected(kPrematureEnd);
            }
            if (!is_digit(text[pos])) {
                return std::unexpected(kInvalidCharacters);
            }
            value = value * 10 + (text[pos] - '0');
        }
        return value;
    }

    // One of `choices`; returns the one found.
    std::expected<char, std::string_view> one_of(std::string_view choices) {
        if (pos >= text.size()) {
            return std::unexpected(kPrematureEnd);
        }
        const char c = text[pos];
        if (choices.find(c) == std::string_view::npos) {
            return std::unexpected(kInvalidCharacters);
        }
        ++pos;
        return c;
    }
};

std::expected<DateTime, std::string_view> parse(std::string_view text) {
    Reader in{text};
    DateTime dt;
    int offset_hours = 0;
    int offset_minutes = 0;
    int offset_sign = 1;

    // Each step moves on or fails; the lambda keeps the sequence readable.
    std::string_view error;
    // Each step lambda stores the Reader's error in `error` and returns false. The && chain below
    // therefore stops at the first failing step and reports that step's error.
    const auto number = [&](int& field, std::size_t count) {
        auto value = in.digits(count);
        if (!value) {
            error = value.error();
            return false;
        }
        field = *value;
        return true;
    };
    const auto separator = [&](std::string_view choices) {
        auto c = in.one_of(choices);
        if (!c) {
            error = c.error();
            return false;
        }
        return true;
    };

    // Fields go straight into dt and are range-checked only later. "2023-02-30T10:00:00Z" is thus
    // well formed and fails as out of range, while "2023-13-01X..." fails on the separator first.
    const bool form_ok = number(dt.year, 4) && separator("-") && number(dt.month, 2) &&
                         separator("-") && number(dt.day, 2) && separator("Tt") &&
                         number(dt.hour, 2) && separator(":") && number(dt.minute, 2) &&
                         separator(":") && number(dt.second, 2);
    if (!form_ok) {
        return std::unexpected(error);
    }

    if (in.pos < text.size() && text[in.pos] == '.') {
        ++in.pos;
        const std::size_t start = in.pos;
        // Each fraction digit is worth a tenth of the one before, starting at 100,000,000 ns, so
        // ".5" gives 500,000,000 and ".25" gives 250,000,000. After nine digits scale reaches 0,
        // so any further digits add nothing.
        std::uint32_t scale = 100'000'000;
        while (in.pos < text.size() && is_digit(text[in.pos])) {
            dt.nanosecond += static_cast<std::uint32_t>(text[in.pos] - '0') * scale;
            scale /= 10;
            ++in.pos;
        }
        // A "." must be followed by at least one digit.
        if (in.pos == start) {
            return std::unexpected(in.pos >= text.size() ? kPrematureEnd : kInvalidCharacters);
        }
    }

    auto zone = in.one_of("Zz+-");
    if (!zone) {
        return std::unexpected(zone.error());
    }
    // "Z" leaves the offset at 0; "+05:30" gives 330 minutes and "-05:30" gives -330.
    if (*zone == '+' || *zone == '-') {
        offset_sign = *zone == '-' ? -1 : 1;
        if (!(number(offset_hours, 2) && separator(":") && number(offset_minutes, 2))) {
            return std::unexpected(error);
        }
    }
    if (in.pos != text.size()) {
        return std::unexpected(kTrailing);
    }

    // second may be 60 for a leap second. The year needs no check, as its four digits already keep
    // it within 0 to 9999.
    const bool in_range = dt.month >= 1 && dt.month <= 12 && dt.day >= 1 &&
                          dt.day <= days_in_month(dt.year, dt.month) && dt.hour <= 23 &&
                          dt.minute <= 59 && dt.second <= 60 && offset_hours <= 23 &&
                          offset_minutes <= 59;
    if (!in_range) {
        return std::unexpected(kOutOfRange);
    }
    dt.offset_minutes = offset_sign * (offset_hours * 60 + offset_minutes);
    return dt;
}

}  // namespace

std::expected<DateTime, std::string> parse_rfc3339(std::string_view text) {
    auto result = parse(text);
    if (!result) {
        return std::unexpected(std::string(result.error()));
    }
    return *result;
}

}  // namespace brenvelt::formats
