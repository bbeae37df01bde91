#pragma once
// The main window's navigation hook: the page commands the shell by navigating.
#include <memory>
#include <string_view>

#include "shell/shell.hpp"
#include "update/start_update.hpp"

namespace brenvelt::page {

// The path of the full-screen command on the site domain; F11 in the page navigates to it.
inline constexpr std::string_view kFullScreenPath = "/zezir/fullscreen";

// Decides one top-level navigation: the install and full-screen commands on the site domain,
// subdomain pages in place, other web addresses to the system's browser, the rest cancelled.
// The install command starts an update run with `update_settings`.
shell::NavigationDecision decide_navigation(
    const shell::ShellHandle& shell,
    const std::shared_ptr<const update::UpdateSettings>& update_settings, const url::Url& url);

// The hook for WindowOptions, holding its own clone of the handle.
shell::NavigationHook make_navigation_policy(
    shell::ShellHandle shell, std::shared_ptr<const update::UpdateSettings> update_settings);

}  // namespace brenvelt::page
