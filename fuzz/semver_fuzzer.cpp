// Semantic versions: a text that reads is written back unchanged; the update ordering is a
// strict total order (antisymmetric, transitive, equal only for equal versions).
#include <compare>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "formats/semver.hpp"

namespace {

using brenvelt::formats::compare_for_update;
using brenvelt::formats::parse_version;
using brenvelt::formats::Version;

std::strong_ordering reversed(std::strong_ordering o) {
    return 0 <=> o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = brenvelt::fuzz::as_text(data, size);
    if (const auto whole = parse_version(text)) {
        FUZZ_CHECK(to_string(*whole) == text);
        FUZZ_CHECK(compare_for_update(*whole, *whole) == std::strong_ordering::equal);
    }

    // Up to three versions, one a line (a version holds no line feed).
    std::vector<Version> versions;
    std::size_t start = 0;
    while (versions.size() < 3 && start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        if (auto v = parse_version(text.substr(start, end - start))) {
            versions.push_back(std::move(*v));
        }
        start = end + 1;
    }
    for (const auto& a : versions) {
        for (const auto& b : versions) {
            const auto ab = compare_for_update(a, b);
            FUZZ_CHECK(ab == reversed(compare_for_update(b, a)));
            FUZZ_CHECK((ab == std::strong_ordering::equal) == (a == b));
            for (const auto& c : versions) {
                const auto bc = compare_for_update(b, c);
                if (ab <= 0 && bc <= 0) {
                    FUZZ_CHECK(compare_for_update(a, c) <= 0);
                }
                if (ab < 0 && bc < 0) {
                    FUZZ_CHECK(compare_for_update(a, c) < 0);
                }
            }
        }
    }
    return 0;
}
