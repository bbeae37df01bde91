#pragma once
// The update facility's settings as the configuration stores them under `updater`: endpoints,
// pubkey, windows.installMode, windows.installerArgs and requireSignedVersion. The program reads
// them once, when the shell starts (load_update_settings); every run gets the typed result.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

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

// Reads the settings object from its JSON text. Endpoints that do not parse give the URL
// parser's text; members of the wrong type give a reader text.
std::expected<UpdateSettings, UpdateError> read_update_settings(std::string_view json_text);

// The facility's check when the shell starts: the settings must read, and every endpoint must be
// https. Gives the settings for every later run, or the refusal text.
std::expected<UpdateSettings, std::string> load_update_settings(std::string_view json_text);

}  // namespace brenvelt::update
