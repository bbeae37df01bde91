// RFC 3339 date-times: a text that reads has every field in range, and written out again in
// the canonical form it reads back as the same date-time.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "check.hpp"
#include "formats/rfc3339.hpp"

namespace {

using brenvelt::formats::DateTime;

// Writes nine fraction digits and a numeric offset: -330 minutes gives abs 330, 330/60 = 5 and
// 330%60 = 30, so "-05:30"; 0 gives "+00:00".
std::string canonical(const DateTime& dt) {
    char text[64];
    const int offset = std::abs(dt.offset_minutes);
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%09u%c%02d:%02d", dt.year,
                  dt.month, dt.day, dt.hour, dt.minute, dt.second,
                  static_cast<unsigned>(dt.nanosecond), dt.offset_minutes < 0 ? '-' : '+',
                  offset / 60, offset % 60);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = brenvelt::fuzz::as_text(data, size);
    const auto dt = brenvelt::formats::parse_rfc3339(text);
    if (!dt) {
        // A failed parse may report only one of these four texts.
        FUZZ_CHECK(dt.error() == "premature end of input" ||
                   dt.error() == "input contains invalid characters" ||
                   dt.error() == "trailing input" || dt.error() == "input is out of range");
        return 0;
    }
    FUZZ_CHECK(dt->year >= 0 && dt->year <= 9999);
    FUZZ_CHECK(dt->month >= 1 && dt->month <= 12);
    FUZZ_CHECK(dt->day >= 1 && dt->day <= 31);
    FUZZ_CHECK(dt->hour >= 0 && dt->hour <= 23);
    FUZZ_CHECK(dt->minute >= 0 && dt->minute <= 59);
    // Second 60 is allowed for a leap second.
    FUZZ_CHECK(dt->second >= 0 && dt->second <= 60);
    FUZZ_CHECK(dt->nanosecond < 1'000'000'000);
    // The offset must stay strictly within one day on either side.
    FUZZ_CHECK(dt->offset_minutes > -24 * 60 && dt->offset_minutes < 24 * 60);
    // The canonical form must read back to a date-time equal to the first one.
    const auto again = brenvelt::formats::parse_rfc3339(canonical(*dt));
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *dt);
    return 0;
}
