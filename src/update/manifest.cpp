/*
 * Reads a parsed JSON release manifest, in object or array form, into a ReleaseManifest and picks
 * the platform entry for this computer, with error texts that reach the user. read_manifest hands
 * each known field to read_field, which fills a Draft. The version and pub_date wait in the Draft
 * until all fields are read, so a missing version or a bad date is reported only after every field
 * error. candidate_keys orders the lookup keys, and select_entry walks them over the result.
 */
#include "update/manifest.hpp"

#include <array>

#include "url/url.hpp"

namespace brenvelt::update {
namespace {

using formats::JsonMember;
using formats::JsonValue;

// The error side of every reader is the message text itself.
template <typename Result>
using Read = std::expected<Result, std::string>;

using formats::duplicate_field;
using formats::invalid_type;
using formats::is_null;
using formats::missing_field;

Read<std::string> read_string(const JsonValue& value) {
    auto text = formats::as_string(value);
    if (!text) {
        return std::unexpected(std::move(text.error()));
    }
    return std::string(*text);
}

// An explicit null reads as absent, the same as a missing key.
Read<std::optional<std::string>> read_optional_string(const JsonValue& value) {
    if (is_null(value)) {
        return std::nullopt;
    }
    return read_string(value);
}

// The stored value is the parsed URL's href, not the input text, so entry URLs are always in
// serialized form.
Read<std::string> read_absolute_url(const JsonValue& value) {
    auto text = read_string(value);
    if (!text) {
        return text;
    }
    auto parsed = url::parse(*text);
    if (!parsed) {
        return std::unexpected(parsed.error());
    }
    return parsed->href();
}

Read<formats::Version> read_version(const JsonValue& value) {
    auto text = read_string(value);
    if (!text) {
        return std::unexpected(text.error());
    }
    return formats::parse_version(formats::strip_leading_v(*text));
}

Read<PlatformEntry> read_entry(const JsonValue& value) {
    const JsonValue* url_value = nullptr;
    const JsonValue* signature_value = nullptr;
    PlatformEntry entry;
    if (const auto* members = std::get_if<JsonValue::Object>(&value.value)) {
        for (const JsonMember& member : *members) {
            if (member.name == "url") {
                if (url_value != nullptr) {
                    return std::unexpected(duplicate_field("url"));
                }
                url_value = &member.value;
                auto read = read_absolute_url(member.value);
                if (!read) {
                    return std::unexpected(read.error());
                }
                entry.url = std::move(*read);
            } else if (member.name == "signature") {
                if (signature_value != nullptr) {
                    return std::unexpected(duplicate_field("signature"));
                }
                signature_value = &member.value;
                auto read = read_string(member.value);
                if (!read) {
                    return std::unexpected(read.error());
                }
                entry.signature = std::move(*read);
            }
        }
    } else if (const auto* items = std::get_if<JsonValue::Array>(&value.value)) {
        if (items->size() > 2) {
            return std::unexpected("invalid length " + std::to_string(items->size()) +
                                   ", expected 2 elements");
        }
        if (!items->empty()) {
            url_value = &(*items)[0];
            auto read = read_absolute_url(*url_value);
            if (!read) {
                return std::unexpected(read.error());
            }
            entry.url = std::move(*read);
        }
        if (items->size() > 1) {
            signature_value = &(*items)[1];
            auto read = read_string(*signature_value);
            if (!read) {
                return std::unexpected(read.error());
            }
            entry.signature = std::move(*read);
        }
    } else {
        return std::unexpected(invalid_type("a platform entry (a map or a sequence)", value));
    }
    // url is checked before signature, so an empty object or an empty array reports url.
    if (url_value == nullptr) {
        return std::unexpected(missing_field("url"));
    }
    if (signature_value == nullptr) {
        return std::unexpected(missing_field("signature"));
    }
    return entry;
}

// A null gives nullopt, which counts as the single-platform form. A repeated platform name keeps
// its last entry. An empty object still gives a present but empty map, so select_entry then finds
// nothing even when the top-level url and signature are set.
Read<std::optional<std::map<std::string, PlatformEntry, std::less<>>>> read_platforms(
    const JsonValue& value) {
    if (is_null(value)) {
        return std::nullopt;
    }
    const auto members = formats::as_object(value);
    if (!members) {
        return std::unexpected(std::move(members.error()));
    }
    std::map<std::string, PlatformEntry, std::less<>> platforms;
    for (const JsonMember& member : **members) {
        auto entry = read_entry(member.value);
        if (!entry) {
            return std::unexpected(entry.error());
        }
        platforms.insert_or_assign(member.name, std::move(*entry));
    }
    return platforms;
}

// The order of the enumerators is both the array form's positions and the index into kFieldNames,
// so reordering them changes which array element feeds which field.
enum Field : std::size_t { kVersion, kNotes, kPubDate, kPlatforms, kUrl, kSignature, kFields };
constexpr std::array<std::string_view, kFields> kFieldNames{"version",   "notes", "pub_date",
                                                            "platforms", "url",   "signature"};

// version stays optional until the end so that its absence can be reported, and pub_date stays as
// text until it is checked as RFC 3339.
struct Draft {
    std::optional<formats::Version> version;
    std::optional<std::string> pub_date;
    ReleaseManifest manifest;
};

// A null url resets the field instead of failing, unlike the version and platforms readers. The
// kFields case is never reached from read_manifest, because both loops keep the index below
// kFields.
Read<void> read_field(Field field, const JsonValue& value, Draft& draft) {
    switch (field) {
        case kVersion: {
            auto read = read_version(value);
            if (!read) {
                return std::unexpected(read.error());
            }
            draft.version = std::move(*read);
            return {};
        }
        case kNotes: {
            auto read = read_optional_string(value);
            if (!read) {
                return std::unexpected(read.error());
            }
            draft.manifest.notes = std::move(*read);
            return {};
        }
        case kPubDate: {
            auto read = read_optional_string(value);
            if (!read) {
                return std::unexpected(read.error());
            }
            draft.pub_date = std::move(*read);
            return {};
        }
        case kPlatforms: {
            auto read = read_platforms(value);
            if (!read) {
                return std::unexpected(read.error());
            }
            draft.manifest.platforms = std::move(*read);
            return {};
        }
        case kUrl: {
            if (is_null(value)) {
                draft.manifest.url.reset();
                return {};
            }
            auto read = read_absolute_url(value);
            if (!read) {
                return std::unexpected(read.error());
            }
            draft.manifest.url = std::move(*read);
            return {};
        }
        case kSignature: {
            auto read = read_optional_string(value);
            if (!read) {
                return std::unexpected(read.error());
            }
            draft.manifest.signature = std::move(*read);
            return {};
        }
        case kFields:
            break;
    }
    return {};
}

}  // namespace

Read<ReleaseManifest> read_manifest(const JsonValue& json) {
    Draft draft;
    if (const auto* members = std::get_if<JsonValue::Object>(&json.value)) {
        // A key counts as seen even when its value was null, so a second version or notes key
        // always fails.
        std::array<bool, kFields> seen{};
        for (const JsonMember& member : *members) {
            std::size_t field = 0;
            while (field < kFields && kFieldNames[field] != member.name) {
                ++field;
            }
            if (field == kFields) {
                continue;
            }
            if (seen[field]) {
                return std::unexpected(duplicate_field(kFieldNames[field]));
            }
            seen[field] = true;
            if (auto read = read_field(static_cast<Field>(field), member.value, draft); !read) {
                return std::unexpected(read.error());
            }
        }
    } else if (const auto* items = std::get_if<JsonValue::Array>(&json.value)) {
        // Up to six elements are read by position, so ["1.0.0"] sets only the version and then
        // fails because url was not set.
        if (items->size() > kFields) {
            return std::unexpected("invalid length " + std::to_string(items->size()) +
                                   ", expected at most 6 elements");
        }
        for (std::size_t field = 0; field < items->size(); ++field) {
            if (auto read = read_field(static_cast<Field>(field), (*items)[field], draft); !read) {
                return std::unexpected(read.error());
            }
        }
    } else {
        return std::unexpected(invalid_type("a release manifest (a map or a sequence)", json));
    }

    if (!draft.version) {
        return std::unexpected(missing_field("version"));
    }
    draft.manifest.version = std::move(*draft.version);
    if (draft.pub_date) {
        auto date = formats::parse_rfc3339(*draft.pub_date);
        if (!date) {
            return std::unexpected("invalid value for `pub_date`: " + date.error());
        }
        draft.manifest.pub_date = *date;
    }
    // Only the single-platform form needs a top-level url and signature; with platforms present
    // they are optional.
    if (!draft.manifest.platforms) {
        if (!draft.manifest.url) {
            return std::unexpected(
                std::string("the `url` field was not set on the updater response"));
        }
        if (!draft.manifest.signature) {
            return std::unexpected(
                std::string("the `signature` field was not set on the updater response"));
        }
    }
    return std::move(draft.manifest);
}

// For windows, x86_64 and msi the keys are windows-x86_64-msi and then windows-x86_64; with the
// bundle type unknown, only windows-x86_64 is used.
std::vector<std::string> candidate_keys(std::string_view target, std::string_view arch,
                                        std::string_view bundle_type) {
    const std::string base = std::string(target) + "-" + std::string(arch);
    std::vector<std::string> keys;
    if (bundle_type != "unknown") {
        keys.push_back(base + "-" + std::string(bundle_type));
    }
    keys.push_back(base);
    return keys;
}

// With platforms present, each key is looked up in order and the first hit wins. Without them, the
// first candidate returns the top-level url and signature, which read_manifest requires in that
// form. No candidates, or no matching key, gives the error listing the keys, like ["a", "b"], or
// [] when there are none.
std::expected<PlatformEntry, std::string> select_entry(const ReleaseManifest& manifest,
                                                       std::span<const std::string> candidates) {
    for (const auto& key : candidates) {
        if (manifest.platforms) {
            if (auto it = manifest.platforms->find(key); it != manifest.platforms->end()) {
                return it->second;
            }
        } else if (manifest.url && manifest.signature) {
            return PlatformEntry{*manifest.url, *manifest.signature};
        }
    }
    std::string list = "[";
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        list += (i == 0 ? "\"" : ", \"") + candidates[i] + "\"";
    }
    list += "]";
    return std::unexpected("None of the fallback platforms `" + list +
                           "` were found in the response `platforms` object");
}

}  // namespace brenvelt::update
