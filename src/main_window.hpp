#pragma once
// The setup step: the one window of the client, showing the hosted application, and the script
// every top-level page of it gets first.
#include <expected>
#include <string>
#include <string_view>

#include "config/shell_config.hpp"
#include "page/navigation_policy.hpp"
#include "shell/shell.hpp"

namespace brenvelt::app {

inline constexpr std::string_view kAppPlatform = "windows-kassa";

// `window.__BRENVELT_APP__` (platform tag and version, frozen) and the F11 listener that
// navigates to the site's full-screen command. Fails when the configured version is not a
// semantic version.
std::expected<std::string, std::string> bootstrap_script(const config::ShellConfig& config);

// The main window's options around an already built script and navigation hook.
shell::WindowOptions main_window_options(const config::ShellConfig& config, std::string start_url,
                                         std::string script, shell::NavigationHook hook);

// Creates the main window at the configured start address with the bootstrap script and the
// navigation policy, whose install command calls `on_install`.
std::expected<void, shell::ShellError> open_main_window(shell::ShellHandle handle,
                                                        page::InstallCommand on_install);

}  // namespace brenvelt::app
