/*
 * Turns the configuration's updater entry into UpdateSettings and applies the startup check.
 * read_update_settings parses each endpoint and the install mode, and load_update_settings calls
 * it, flattens any error to its text, and then requires https on every endpoint.
 */
#include "update/update_settings.hpp"

#include <string_view>
#include <utility>

namespace brenvelt::update {
namespace {

constexpr std::string_view kInsecureEndpoint =
    "The configured updater endpoint must use a secure protocol like `https`.";

// Names are matched exactly and are case-sensitive, so "Quiet" is refused with the list of known
// names.
std::expected<InstallMode, UpdateError> read_install_mode(const std::string& name) {
    if (name == "basicUi") {
        return InstallMode::BasicUi;
    }
    if (name == "quiet") {
        return InstallMode::Quiet;
    }
    if (name == "passive") {
        return InstallMode::Passive;
    }
    return std::unexpected(UpdateError{
        UpdateErrorKind::Manifest,
        "unknown variant `" + name + "`, expected one of `basicUi`, `quiet`, `passive`"});
}

}  // namespace

std::expected<UpdateSettings, UpdateError> read_update_settings(
    const config::UpdaterSettings& configured) {
    UpdateSettings out;
    // Endpoints keep their configured order, and the first one that fails to parse ends the
    // reading.
    for (const auto& text : configured.endpoints) {
        auto parsed = url::parse(text);
        if (!parsed) {
            return std::unexpected(UpdateError{UpdateErrorKind::UrlParse, parsed.error()});
        }
        out.endpoints.push_back(std::move(*parsed));
    }
    auto install_mode = read_install_mode(configured.install_mode);
    if (!install_mode) {
        return std::unexpected(install_mode.error());
    }
    out.install_mode = *install_mode;
    out.pubkey = configured.pubkey;
    out.installer_args = configured.installer_args;
    out.require_signed_version = configured.require_signed_version;
    return out;
}

std::expected<UpdateSettings, std::string> load_update_settings(
    const config::UpdaterSettings& configured) {
    auto read = read_update_settings(configured);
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
