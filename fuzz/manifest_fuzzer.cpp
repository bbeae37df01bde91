// The release manifest as the update check reads it: JSON, then the manifest record, then the
// entry for this computer.
#include <algorithm>
#include <string>

#include "check.hpp"
#include "formats/json.hpp"
#include "formats/semver.hpp"
#include "update/manifest.hpp"
#include "url/url.hpp"

namespace {

void check_absolute_url(const std::string& text) {
    const auto url = brenvelt::url::parse(text);
    FUZZ_CHECK(url.has_value());
    FUZZ_CHECK(url->href() == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brenvelt;
    const auto text = fuzz::as_text(data, size);
    const auto json = formats::read_json(text);
    if (!json) {
        return 0;
    }
    // A body that reads as JSON holds no NUL or other control byte JSON forbids.
    FUZZ_CHECK(std::none_of(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r';
    }));
    const auto manifest = update::read_manifest(*json);
    if (!manifest) {
        FUZZ_CHECK(!manifest.error().empty());
        return 0;
    }
    const auto version = formats::parse_version(formats::to_string(manifest->version));
    FUZZ_CHECK(version.has_value() && *version == manifest->version);
    if (manifest->url) {
        check_absolute_url(*manifest->url);
    }
    if (manifest->platforms) {
        for (const auto& [key, entry] : *manifest->platforms) {
            check_absolute_url(entry.url);
        }
    }
    for (const char* bundle : {"nsis", "unknown"}) {
        const auto keys = update::candidate_keys("windows", "x86_64", bundle);
        const auto entry = update::select_entry(*manifest, keys);
        if (!manifest->platforms) {
            // The single-platform form serves every key.
            FUZZ_CHECK(entry.has_value());
            FUZZ_CHECK(entry->url == *manifest->url && entry->signature == *manifest->signature);
        } else if (entry) {
            FUZZ_CHECK(std::any_of(keys.begin(), keys.end(), [&](const std::string& key) {
                return manifest->platforms->contains(key);
            }));
        } else {
            FUZZ_CHECK(
                entry.error().starts_with("None of the fallback platforms `[\"windows-x86_64"));
        }
    }
    return 0;
}
