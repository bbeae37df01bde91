#pragma once
// The release manifest an update endpoint returns, and the choice of the entry for this
// computer.
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/json.hpp"
#include "formats/rfc3339.hpp"
#include "formats/semver.hpp"

namespace brenvelt::update {

struct PlatformEntry {
    std::string url;  // serialized absolute URL
    std::string signature;
};

struct ReleaseManifest {
    formats::Version version;
    std::optional<std::string> notes;
    std::optional<formats::DateTime> pub_date;
    // Present: the multi-platform form; the top-level url and signature are then ignored.
    std::optional<std::map<std::string, PlatformEntry, std::less<>>> platforms;
    std::optional<std::string> url;
    std::optional<std::string> signature;
};

// Reads the object form or the array form [version, notes, pub_date, platforms, url,
// signature]. Fails with the text the user will see.
std::expected<ReleaseManifest, std::string> read_manifest(const formats::JsonValue& json);

// target-arch-bundle (unless the bundle type is "unknown"), then target-arch.
std::vector<std::string> candidate_keys(std::string_view target, std::string_view arch,
                                        std::string_view bundle_type);

// The first candidate that yields a URL and a signature, or the fallback-platforms text.
std::expected<PlatformEntry, std::string> select_entry(const ReleaseManifest& manifest,
                                                       std::span<const std::string> candidates);

}  // namespace brenvelt::update
