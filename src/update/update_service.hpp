#pragma once
// The check side of the update facility: the service made from the settings for one run, and
// the check of the update endpoints for a newer release.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/shell_config.hpp"
#include "formats/semver.hpp"
#include "update/update_error.hpp"
#include "update/update_record.hpp"
#include "update/update_settings.hpp"
#include "url/url.hpp"

namespace brenvelt::update {

struct UpdateService {
    std::vector<url::Url> endpoints;  // never empty
    formats::Version running_version;
    std::string running_version_text;
    std::string target = "windows";
    std::string arch = "x86_64";
    std::string bundle_type;  // "unknown" when the build names none
    InstallMode install_mode = InstallMode::Passive;
    std::vector<std::string> installer_args;
    std::string app_name;
    std::vector<std::string> executable_args;
};

// The service for one run, from the settings read at start and the configuration.
std::expected<UpdateService, UpdateError> create_update_service(const UpdateSettings& settings,
                                                                std::string_view running_version,
                                                                const config::ShellConfig& config);

// Nothing when the endpoint offers no newer release (or answers 204).
std::expected<std::optional<UpdateRecord>, UpdateError> check_for_update(
    const UpdateService& service);

// The request URL for an endpoint: its serialization with the placeholders filled in.
std::string fill_endpoint_placeholders(const url::Url& endpoint, const UpdateService& service);

// The User-Agent of every request of the update facility.
std::string updater_user_agent();

}  // namespace brenvelt::update
