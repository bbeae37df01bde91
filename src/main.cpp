// The process entry: the compiled-in configuration, the two facilities, and the shell's loop.
#include <cstdio>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "config/shell_config.hpp"
#include "main_window.hpp"
#include "shell/shell.hpp"
#include "update/controller.hpp"
#include "update/leftover_folders.hpp"

namespace {

constexpr const char* kStartFailureMessage = "Brenvelt Касса: не удалось открыть окно";

}  // namespace

int main() {
    using namespace brenvelt;
    auto config = std::make_shared<const config::ShellConfig>(config::build_shell_config());
    update::remove_leftover_update_folders(*config);
    // The update settings are read here, once; the facility's check reports a refusal when the
    // shell starts, and every update run gets the typed result.
    const auto loaded = update::load_update_settings(config->update_settings);
    const auto update_settings =
        loaded ? std::make_shared<const update::UpdateSettings>(*loaded) : nullptr;
    // Registered so that the start checks each one's settings; no page can call them (the bridge
    // grants nothing), and the update task reaches the updater directly.
    std::vector<shell::Facility> facilities{
        {"opener",
         [](const config::ShellConfig&) -> std::expected<void, std::string> { return {}; }},
        {"updater",
         [&loaded](const config::ShellConfig&) -> std::expected<void, std::string> {
             if (!loaded) {
                 return std::unexpected(loaded.error());
             }
             return {};
         }},
    };
    // Returns only when the start fails; otherwise the shell ends the process.
    const shell::ShellError failure =
        shell::run(config, std::move(facilities), [update_settings](shell::ShellHandle handle) {
            return app::open_main_window(
                std::move(handle), [update_settings](shell::ShellHandle install_handle) {
                    update::start_update(std::move(install_handle), update_settings);
                });
        });
    std::fprintf(stderr, "%s: %s\n", kStartFailureMessage, failure.text.c_str());
    return 1;
}
