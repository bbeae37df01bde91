/*
 * Builds update services for the check tests from a fixed client config, and turns any settings or
 * creation failure into a std::runtime_error so that a test fails loudly instead of handling
 * std::expected. settings_for gives updater settings with one endpoint, an optional key and
 * passive install mode. make_service reads them through read_settings and pairs them with
 * test_config, whose version matches the default running version. one_pass_blake2b hashes a whole
 * buffer at once for the signature tests.
 */
#pragma once
// Shared pieces of the update check tests: a service pointed at the scenario server.
#include <stdexcept>
#include <string>

#include <sodium.h>
#include <nlohmann/json.hpp>

#include "config/shell_config.hpp"
#include "update/signature.hpp"
#include "update/update_service.hpp"
#include "update/update_settings.hpp"

namespace brenvelt::test_support {

inline config::ShellConfig test_config(std::string bundle_type = "nsis") {
    config::ShellConfig config;
    config.product_name = "Brenvelt Касса";
    config.version = "0.2.1";
    config.package.name = "Brenvelt Касса";
    config.bundle_type = std::move(bundle_type);
    return config;
}

inline update::UpdateSettings read_settings(const config::UpdaterSettings& settings) {
    auto read = update::read_update_settings(settings);
    if (!read) {
        throw std::runtime_error("settings: " + read.error().text);
    }
    return std::move(*read);
}

inline config::UpdaterSettings settings_for(const std::string& endpoint,
                                            const std::string& pubkey = "") {
    return {.endpoints = {endpoint}, .pubkey = pubkey, .install_mode = "passive"};
}

inline update::UpdateService make_service(const config::UpdaterSettings& settings,
                                          std::string running = "0.2.1",
                                          std::string bundle_type = "nsis") {
    auto created = update::create_update_service(read_settings(settings), running,
                                                 test_config(std::move(bundle_type)));
    if (!created) {
        throw std::runtime_error("service: " + created.error().text);
    }
    return std::move(*created);
}

// libsodium's one-pass BLAKE2b-512, the hash a prehashed signature covers.
inline update::Prehash one_pass_blake2b(std::span<const std::uint8_t> bytes) {
    update::Prehash digest{};
    // A null key with length 0 makes crypto_generichash an unkeyed hash, and the output length is
    // the size of Prehash.
    crypto_generichash(digest.data(), digest.size(), bytes.data(), bytes.size(), nullptr, 0);
    return digest;
}

}  // namespace brenvelt::test_support
