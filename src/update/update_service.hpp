#pragma once
// The check side of the update facility: the service made from the settings for one run, and
// the check of the update endpoints for a newer release.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "formats/semver.hpp"
#include "shell/shell.hpp"
#include "update/update_error.hpp"
#include "update/update_record.hpp"
#include "url/url.hpp"

namespace brenvelt::update {

struct UpdateService {
    std::vector<url::Url> endpoints;  // never empty
    formats::Version running_version;
    std::string running_version_text;
    std::string target = "windows";
    std::string arch = "x86_64";
    std::string bundle_type;  // "unknown" when the build names none
    RequestHeaders headers;   // extra request headers; none in this build
    std::string pubkey;
    InstallMode install_mode = InstallMode::Passive;
    std::vector<std::string> installer_args;
    std::string app_name;
    std::filesystem::path executable_folder;
    std::vector<std::string> executable_args;
    std::function<void()> pre_exit_action;
};

std::expected<UpdateService, UpdateError> create_update_service(const nlohmann::json& settings,
                                                                std::string_view running_version,
                                                                shell::ShellHandle shell);

// Nothing when the endpoint offers no newer release (or answers 204).
std::expected<std::optional<UpdateRecord>, UpdateError> check_for_update(
    const UpdateService& service);

// The request URL for an endpoint: its serialization with the placeholders filled in.
std::string fill_endpoint_placeholders(const url::Url& endpoint, const UpdateService& service);

// The User-Agent of every request of the update facility.
std::string updater_user_agent();

}  // namespace brenvelt::update
