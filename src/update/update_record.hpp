#pragma once
// The release chosen by the update check, with everything the download and the installer
// hand-off need from the update service.
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace brenvelt::update {

enum class InstallMode { BasicUi, Quiet, Passive };

using RequestHeaders = std::vector<std::pair<std::string, std::string>>;

struct UpdateRecord {
    std::string version;          // the release version, written back without leading "v"s
    std::string current_version;  // the running version
    std::string target;           // "windows"
    std::string download_url;     // serialized absolute URL
    std::string signature;        // base64 of the minisign signature file, as received
    RequestHeaders headers;       // extra request headers; none in this build
    std::string pubkey;           // base64 of the minisign public-key file
    InstallMode install_mode = InstallMode::Passive;
    std::vector<std::string> installer_args;
    std::string app_name;                      // product name; names the temporary files
    std::vector<std::string> executable_args;  // UTF-8, the program's own path first
    std::function<void()> pre_exit_action;     // releases the shell before the process ends
    bool restart_after_install = true;
};

}  // namespace brenvelt::update
