#pragma once
// RFC 3339 date-time: full-date "T" full-time, seconds required, optional fraction, "Z" or a
// numeric offset; "T" and "Z" in either case; leap second 60 accepted.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace brenvelt::formats {

struct DateTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    std::uint32_t nanosecond = 0;
    int offset_minutes = 0;  // east of UTC
    bool operator==(const DateTime&) const = default;
};

// The form is checked first, then the values. Errors: "premature end of input" (the text stops
// early), "input contains invalid characters" (a wrong character where a digit or separator
// belongs), "trailing input" (anything after the offset), "input is out of range" (month,
// day for that month and year, hour, minute, second, offset hours or minutes). Fractions
// longer than nanoseconds are accepted and cut to nanoseconds.
std::expected<DateTime, std::string> parse_rfc3339(std::string_view text);

}  // namespace brenvelt::formats
