/*
 * Builds the per-run update service from the settings, the running version and the shell
 * configuration, then checks the service's endpoints for a newer release. create_update_service
 * must succeed first: it refuses an empty endpoint list, an unusable executable path or an
 * unparsable running version, and check_for_update only reads the service it returns. The check
 * tries endpoints in their configured order, fills in each one's placeholders, fetches and reads a
 * JSON release manifest, and stops at the first usable one. It then compares versions, picks the
 * entry for this platform and copies the service's install data into an UpdateRecord.
 */
#include "update/update_service.hpp"

#include <array>
#include <utility>

#include "config/build_settings.hpp"
#include "formats/json.hpp"
#include "net/http.hpp"
#include "os/os.hpp"
#include "update/manifest.hpp"
#include "url/url.hpp"

namespace brenvelt::update {
namespace {

constexpr std::string_view kNoEndpoints = "Updater does not have any endpoints set.";
constexpr std::string_view kNoExtractPath = "Failed to determine updater package extract path.";
constexpr std::string_view kNoRelease = "Could not fetch a valid release JSON from the remote";

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    // The search resumes past the inserted text, so a replacement that itself contains `from` is
    // not scanned again.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

UpdateError network_error(const net::HttpError& error) {
    return {UpdateErrorKind::Network, error.text()};
}

}  // namespace

std::string updater_user_agent() {
    return std::string("brenvelt-kassa-updater/") + config::build::kVersion;
}

std::expected<UpdateService, UpdateError> create_update_service(const UpdateSettings& settings,
                                                                std::string_view running_version,
                                                                const config::ShellConfig& config) {
    // An empty endpoint list is refused here and not when the settings are read, which allow one.
    if (settings.endpoints.empty()) {
        return std::unexpected(
            UpdateError{UpdateErrorKind::EmptyEndpoints, std::string(kNoEndpoints)});
    }
    auto executable = os::executable_path();
    if (!executable) {
        return std::unexpected(
            UpdateError{UpdateErrorKind::ExecutablePath, executable.error().text()});
    }
    // The executable needs a parent directory; without one the error reports the extract path as
    // undeterminable.
    if (!executable->has_relative_path() || !executable->has_parent_path()) {
        return std::unexpected(
            UpdateError{UpdateErrorKind::ExecutablePath, std::string(kNoExtractPath)});
    }
    // The running version must parse, because check_for_update compares against it; the error
    // keeps the raw text.
    auto version = formats::parse_version(running_version);
    if (!version) {
        return std::unexpected(UpdateError{
            UpdateErrorKind::Manifest,
            "invalid running version " + std::string(running_version) + ": " + version.error()});
    }

    UpdateService service;
    service.endpoints = settings.endpoints;
    service.running_version = std::move(*version);
    service.running_version_text = std::string(running_version);
    // "unknown" fills the {{bundle_type}} placeholder when the configuration names no bundle type.
    service.bundle_type = config.bundle_type.empty() ? "unknown" : config.bundle_type;
    service.install_mode = settings.install_mode;
    service.installer_args = settings.installer_args;
    // The package name is preferred; the product name is used only when the package name is empty.
    service.app_name = config.package.name.empty() ? config.product_name : config.package.name;
    service.executable_args = os::executable_arguments();
    return service;
}

std::string fill_endpoint_placeholders(const url::Url& endpoint, const UpdateService& service) {
    const std::string version = url::percent_encode(service.running_version_text, "+");
    std::string text = endpoint.href();
    const std::array<std::pair<std::string_view, std::string_view>, 8> replacements{{
        {"%7B%7Bcurrent_version%7D%7D", version},
        {"%7B%7Btarget%7D%7D", service.target},
        {"%7B%7Barch%7D%7D", service.arch},
        {"%7B%7Bbundle_type%7D%7D", service.bundle_type},
        {"{{current_version}}", version},
        {"{{target}}", service.target},
        {"{{arch}}", service.arch},
        {"{{bundle_type}}", service.bundle_type},
    }};
    for (const auto& [from, to] : replacements) {
        replace_all(text, from, to);
    }
    return text;
}

std::expected<std::optional<UpdateRecord>, UpdateError> check_for_update(
    const UpdateService& service) {
    const net::Headers headers = net::with_default_accept("application/json");

    std::optional<UpdateError> last_error;
    std::optional<ReleaseManifest> manifest;
    for (const auto& endpoint : service.endpoints) {
        // The filled-in text is parsed again, and a failure ends the whole check instead of
        // skipping to the next endpoint.
        auto request_url = url::parse(fill_endpoint_placeholders(endpoint, service));
        if (!request_url) {
            return std::unexpected(UpdateError{UpdateErrorKind::UrlParse, request_url.error()});
        }
        const net::Request request{request_url->href(), headers, updater_user_agent()};
        std::string body;
        auto outcome = net::get(
            request,
            [](const net::ResponseHead& head) {
                // The body is read only for a 2xx status other than 204; otherwise reading stops
                // after the head.
                const bool success = head.status >= 200 && head.status <= 299;
                return success && head.status != 204 ? net::Next::Continue : net::Next::Stop;
            },
            [&body](std::span<const std::uint8_t> piece) {
                body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
                return net::Next::Continue;
            });
        if (!outcome) {
            // Builder errors end the check, body and decode failures end it as a Decode error for
            // the URL, and any other error is remembered while the next endpoint is tried.
            switch (outcome.error().kind) {
                case net::ErrorKind::Builder:
                    return std::unexpected(network_error(outcome.error()));
                case net::ErrorKind::Body:
                case net::ErrorKind::Decode:
                    return std::unexpected(
                        network_error(net::HttpError{net::ErrorKind::Decode, outcome.error().url}));
                default:
                    last_error = network_error(outcome.error());
                    continue;
            }
        }
        const int status = outcome->head.status;
        // A non-2xx answer is skipped without touching last_error, so an earlier endpoint's
        // network error can still be the one returned.
        if (status < 200 || status > 299) {
            continue;
        }
        // A 204 ends the check at once with no update, and later endpoints are not asked.
        if (status == 204) {
            return std::nullopt;
        }
        // A body that is not JSON ends the check, but a JSON body that is not a valid manifest
        // only moves on to the next endpoint.
        auto json = formats::read_json(body);
        if (!json) {
            return std::unexpected(
                network_error(net::HttpError{net::ErrorKind::Decode, outcome->head.url}));
        }
        auto read = read_manifest(*json);
        if (!read) {
            last_error = UpdateError{UpdateErrorKind::Manifest, read.error()};
            continue;
        }
        // A usable manifest clears errors from earlier endpoints, so one good endpoint is enough.
        last_error.reset();
        manifest = std::move(*read);
        break;
    }
    if (last_error) {
        return std::unexpected(std::move(*last_error));
    }
    // Reached when every endpoint answered outside 2xx, so no error was recorded and no manifest
    // was read.
    if (!manifest) {
        return std::unexpected(
            UpdateError{UpdateErrorKind::ReleaseNotFound, std::string(kNoRelease)});
    }

    // Only a strictly greater release is offered; an equal or older one gives no update.
    if (formats::compare_for_update(manifest->version, service.running_version) !=
        std::strong_ordering::greater) {
        return std::nullopt;
    }
    const auto candidates = candidate_keys(service.target, service.arch, service.bundle_type);
    // A manifest without an entry for any candidate key fails with select_entry's text.
    auto entry = select_entry(*manifest, candidates);
    if (!entry) {
        return std::unexpected(UpdateError{UpdateErrorKind::PlatformNotFound, entry.error()});
    }

    UpdateRecord record;
    record.version = formats::to_string(manifest->version);
    record.download_url = std::move(entry->url);
    record.signature = std::move(entry->signature);
    record.install_mode = service.install_mode;
    record.installer_args = service.installer_args;
    record.app_name = service.app_name;
    record.executable_args = service.executable_args;
    // A checked update always asks for a restart after install.
    record.restart_after_install = true;
    return record;
}

}  // namespace brenvelt::update
