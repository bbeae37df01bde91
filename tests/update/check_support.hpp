#pragma once
// Shared pieces of the update check tests: a shell whose only observable act is the clean-up
// before exit, and a service pointed at the scenario server.
#include <atomic>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/shell.hpp"
#include "update/update_service.hpp"

namespace brenvelt::update::testing {

class CountingBackend : public shell::ShellBackend {
  public:
    std::expected<shell::Window, shell::ShellError> create_window(shell::WindowOptions,
                                                                  shell::ShellHandle) override {
        return std::unexpected(shell::ShellError{"no windows in this test"});
    }
    std::optional<shell::Window> find_window(std::string_view) override { return std::nullopt; }
    std::expected<void, shell::ShellError> evaluate_script(const shell::Window&,
                                                           std::string) override {
        return {};
    }
    std::expected<bool, shell::ShellError> is_full_screen(const shell::Window&) override {
        return false;
    }
    std::expected<void, shell::ShellError> set_full_screen(const shell::Window&, bool) override {
        return {};
    }
    std::expected<void, shell::ShellError> open_url(std::string) override { return {}; }
    void spawn_task(std::function<void()> task) override { task(); }
    void clean_up_before_exit() override { ++clean_ups; }

    std::atomic<int> clean_ups{0};
};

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
