#pragma once
// The update facility's settings as the configuration stores them under `updater`: endpoints,
// pubkey, windows.installMode, windows.installerArgs and requireSignedVersion.
#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "update/update_error.hpp"
#include "update/update_record.hpp"
#include "url/url.hpp"

namespace brenvelt::update {

struct UpdateSettings {
    std::vector<url::Url> endpoints;  // in the configured order; may be empty here
    std::string pubkey;               // base64 of the minisign public-key file
    InstallMode install_mode = InstallMode::Passive;
    std::vector<std::string> installer_args;
    bool require_signed_version = false;
};

// Reads the settings object. Endpoints that do not parse give the URL parser's text; members
// of the wrong type give a reader text.
std::expected<UpdateSettings, UpdateError> read_update_settings(const nlohmann::json& settings);

// Run when the facility is registered at start-up: the settings must read, and every endpoint
// must be https.
std::expected<void, std::string> check_update_settings(const nlohmann::json& settings);

}  // namespace brenvelt::update
