#pragma once
// Shared pieces of the update check tests: a recording shell, and a service pointed at the
// scenario server.
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "recording_shell.hpp"
#include "shell/shell.hpp"
#include "update/update_service.hpp"

namespace brenvelt::update::testing {

// Of the shell only the clean-up before exit is observed here.
using CountingBackend = brenvelt::testing::RecordingShell;

inline std::shared_ptr<config::ShellConfig> test_config(std::string bundle_type = "nsis") {
    auto config = std::make_shared<config::ShellConfig>();
    config->product_name = "Brenvelt Касса";
    config->version = "0.2.1";
    config->package.name = "Brenvelt Касса";
    config->bundle_type = std::move(bundle_type);
    return config;
}

inline nlohmann::json settings_for(const std::string& endpoint, const std::string& pubkey = "") {
    return nlohmann::json{{"endpoints", nlohmann::json::array({endpoint})},
                          {"pubkey", pubkey},
                          {"windows", {{"installMode", "passive"}}}};
}

struct ServiceUnderTest {
    std::shared_ptr<CountingBackend> backend = std::make_shared<CountingBackend>();
    UpdateService service;
};

inline ServiceUnderTest make_service(const nlohmann::json& settings, std::string running = "0.2.1",
                                     std::string bundle_type = "nsis") {
    ServiceUnderTest made;
    auto created = create_update_service(
        settings, running, shell::ShellHandle(test_config(std::move(bundle_type)), made.backend));
    if (!created) {
        throw std::runtime_error("service: " + created.error().text);
    }
    made.service = std::move(*created);
    return made;
}

}  // namespace brenvelt::update::testing
