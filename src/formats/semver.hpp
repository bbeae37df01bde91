#pragma once
// Semantic Versioning 2.0.0 versions.
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace brenvelt::formats {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;    // pre-release identifiers
    std::vector<std::string> build;  // build metadata identifiers
    // Equal when every part is, build metadata included.
    bool operator==(const Version&) const = default;
};

// Strict parsing: no leading zeros in numeric identifiers, no empty identifiers, only ASCII
// alphanumerics and "-". Leading "v"s are the caller's business.
std::expected<Version, std::string> parse_version(std::string_view text);

// The text without its leading "v"s ("vv1.0.0" gives "1.0.0"), as release versions are read.
std::string_view strip_leading_v(std::string_view text);

// major.minor.patch[-pre][+build]
std::string to_string(const Version& version);

// Precedence, then build metadata: empty below non-empty; identifiers from the left, numeric by
// value (on equal value fewer leading zeros ranks lower), numeric below alphanumeric,
// alphanumeric by bytes, a prefix below the longer list.
std::strong_ordering compare_for_update(const Version& a, const Version& b);

}  // namespace brenvelt::formats
