#pragma once
// The release chosen by the update check, with what the download and the installer hand-off
// need from the update service.
#include <string>
#include <vector>

namespace brenvelt::update {

enum class InstallMode { BasicUi, Quiet, Passive };

struct UpdateRecord {
    std::string version;       // the release version, written back without leading "v"s
    std::string download_url;  // serialized absolute URL
    std::string signature;     // base64 of the minisign signature file, as received
    InstallMode install_mode = InstallMode::Passive;
    std::vector<std::string> installer_args;
    std::string app_name;                      // product name; names the temporary files
    std::vector<std::string> executable_args;  // UTF-8, the program's own path first
    bool restart_after_install = true;
};

}  // namespace brenvelt::update
