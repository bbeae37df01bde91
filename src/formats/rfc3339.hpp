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

std::expected<DateTime, std::string> parse_rfc3339(std::string_view text);

}  // namespace brenvelt::formats
