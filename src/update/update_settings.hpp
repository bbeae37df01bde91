#pragma once
// The update facility's settings, read from the configuration's `updater` entry: endpoints,
// pubkey, windows.installMode, windows.installerArgs and requireSignedVersion. The program reads
// them once, when the shell starts (load_update_settings); every run gets the result.
#include <expected>
#include <string>
#include <vector>

#include "config/shell_config.hpp"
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

// Reads the configured settings. An endpoint that does not parse gives the URL parser's text, an
// install mode of another name the list of known ones.
std::expected<UpdateSettings, UpdateError> read_update_settings(
    const config::UpdaterSettings& configured);

// The facility's check when the shell starts: the settings must read, and every endpoint must be
// https. Gives the settings for every later run, or the refusal text.
std::expected<UpdateSettings, std::string> load_update_settings(
    const config::UpdaterSettings& configured);

}  // namespace brenvelt::update
