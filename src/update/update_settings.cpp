#include "update/update_settings.hpp"

#include <string_view>

#include <nlohmann/json.hpp>

namespace brenvelt::update {
namespace {

constexpr std::string_view kInsecureEndpoint =
    "The configured updater endpoint must use a secure protocol like `https`.";

std::string json_type_name(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
            return "null";
        case nlohmann::json::value_t::boolean:
            return "a boolean";
        case nlohmann::json::value_t::string:
            return "a string";
        case nlohmann::json::value_t::array:
            return "a sequence";
        case nlohmann::json::value_t::object:
            return "a map";
        default:
            return "a number";
    }
}

UpdateError type_error(std::string_view key, std::string_view expected,
                       const nlohmann::json& found) {
    return {UpdateErrorKind::Manifest, "invalid type for `" + std::string(key) + "`: expected " +
                                           std::string(expected) + ", found " +
                                           json_type_name(found)};
}

std::expected<std::vector<std::string>, UpdateError> read_strings(std::string_view key,
                                                                  const nlohmann::json& value) {
    if (!value.is_array()) {
        return std::unexpected(type_error(key, "a sequence of strings", value));
    }
    std::vector<std::string> out;
    for (const auto& item : value) {
        if (!item.is_string()) {
            return std::unexpected(type_error(key, "a sequence of strings", value));
        }
        out.push_back(item.get<std::string>());
    }
    return out;
}

std::expected<InstallMode, UpdateError> read_install_mode(const nlohmann::json& value) {
    if (!value.is_string()) {
        return std::unexpected(type_error("installMode", "a string", value));
    }
    const auto& text = value.get_ref<const std::string&>();
    if (text == "basicUi") {
        return InstallMode::BasicUi;
    }
    if (text == "quiet") {
        return InstallMode::Quiet;
    }
    if (text == "passive") {
        return InstallMode::Passive;
    }
    return std::unexpected(UpdateError{
        UpdateErrorKind::Manifest,
        "unknown variant `" + text + "`, expected one of `basicUi`, `quiet`, `passive`"});
}

std::expected<UpdateSettings, UpdateError> read_settings(const nlohmann::json& settings) {
    if (!settings.is_object()) {
        return std::unexpected(type_error("updater", "a map", settings));
    }
    UpdateSettings out;
    if (auto it = settings.find("endpoints"); it != settings.end() && !it->is_null()) {
        auto texts = read_strings("endpoints", *it);
        if (!texts) {
            return std::unexpected(texts.error());
        }
        for (const auto& text : *texts) {
            auto parsed = url::parse(text);
            if (!parsed) {
                return std::unexpected(UpdateError{UpdateErrorKind::UrlParse, parsed.error()});
            }
            out.endpoints.push_back(std::move(*parsed));
        }
    }
    auto pubkey = settings.find("pubkey");
    if (pubkey == settings.end()) {
        return std::unexpected(UpdateError{UpdateErrorKind::Manifest, "missing field `pubkey`"});
    }
    if (!pubkey->is_string()) {
        return std::unexpected(type_error("pubkey", "a string", *pubkey));
    }
    out.pubkey = pubkey->get<std::string>();
    if (auto windows = settings.find("windows"); windows != settings.end() && !windows->is_null()) {
        if (!windows->is_object()) {
            return std::unexpected(type_error("windows", "a map", *windows));
        }
        if (auto mode = windows->find("installMode"); mode != windows->end() && !mode->is_null()) {
            auto read = read_install_mode(*mode);
            if (!read) {
                return std::unexpected(read.error());
            }
            out.install_mode = *read;
        }
        if (auto args = windows->find("installerArgs");
            args != windows->end() && !args->is_null()) {
            auto read = read_strings("installerArgs", *args);
            if (!read) {
                return std::unexpected(read.error());
            }
            out.installer_args = std::move(*read);
        }
    }
    if (auto require = settings.find("requireSignedVersion");
        require != settings.end() && !require->is_null()) {
        if (!require->is_boolean()) {
            return std::unexpected(type_error("requireSignedVersion", "a boolean", *require));
        }
        out.require_signed_version = require->get<bool>();
    }
    return out;
}

}  // namespace

std::expected<UpdateSettings, UpdateError> read_update_settings(std::string_view json_text) {
    const auto settings = nlohmann::json::parse(json_text, nullptr, false);
    if (settings.is_discarded()) {
        return std::unexpected(
            UpdateError{UpdateErrorKind::Manifest, "the update settings are not a JSON document"});
    }
    return read_settings(settings);
}

std::expected<UpdateSettings, std::string> load_update_settings(std::string_view json_text) {
    auto read = read_update_settings(json_text);
    if (!read) {
        return std::unexpected(read.error().text);
    }
    // The transport rule has no opt-out in this client: a shipped build must never fetch
    // releases over plain http.
    for (const auto& endpoint : read->endpoints) {
        if (endpoint.scheme() != "https") {
            return std::unexpected(std::string(kInsecureEndpoint));
        }
    }
    return std::move(*read);
}

}  // namespace brenvelt::update
