#pragma once
// Everything the shell knows about itself, fixed at build time. Built once at start, read-only
// afterwards, readable from any thread.
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brenvelt::config {

struct PackageInfo {
    std::string name;
    std::string version;
    std::vector<std::string> authors;
    std::string description;
    std::string package_name;
};

// A named permission allows or denies one command of a facility; "allow-default-urls" of the
// opener carries a scope of allowed URL patterns.
struct Permission {
    std::string name;
    std::vector<std::string> commands;
    std::vector<std::string> scope;
};

struct FacilityPermissions {
    std::string facility;
    std::vector<Permission> permissions;
    std::vector<std::string> default_set;
};

using PermissionCatalogue = std::vector<FacilityPermissions>;

// Which windows, web views and page origins may call a command. This build grants nothing.
struct BridgeGrant {
    std::string command;
    std::vector<std::string> windows;
    std::vector<std::string> web_views;
    std::vector<std::string> origins;
};

using BridgeGrants = std::vector<BridgeGrant>;

// The update facility's settings, stored under `updater` with the facility's own keys. The
// facility reads and checks them when the shell starts.
struct UpdaterSettings {
    std::vector<std::string> endpoints{};       // `endpoints`, URLs in order of preference
    std::string pubkey{};                       // `pubkey`: base64 of the minisign public-key file
    std::string install_mode = "passive";       // `windows.installMode`
    std::vector<std::string> installer_args{};  // `windows.installerArgs`
    bool require_signed_version = false;        // `requireSignedVersion`
};

struct ShellConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string site_domain;
    std::string start_url;
    std::array<std::string_view, 4> bundle_icons;
    // The encoded window icon (PNG) compiled into the executable; empty when there is none.
    std::span<const std::uint8_t> window_icon;
    PackageInfo package;
    std::string bundle_type;
    UpdaterSettings update_settings;
    PermissionCatalogue permissions;
    BridgeGrants grants;
};

ShellConfig build_shell_config();

// The bridge's answer to a page that calls a facility command: every command is checked
// against the grants, and with none granted each is refused with
// "Command <name> not allowed by ACL".
struct BridgeCall {
    std::string command;
    std::string window;
    std::string web_view;
    std::string origin;
};
std::expected<void, std::string> check_bridge_call(const ShellConfig& config,
                                                   const BridgeCall& call);

}  // namespace brenvelt::config
