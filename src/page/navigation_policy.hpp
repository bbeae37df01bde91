#pragma once
// The main window's navigation hook: the page commands the shell by navigating.
#include <functional>
#include <string_view>

#include "shell/shell.hpp"

namespace brenvelt::page {

// The path of the full-screen command on the site domain; F11 in the page navigates to it.
inline constexpr std::string_view kFullScreenPath = "/zezir/fullscreen";

// What the install command starts, given its own clone of the handle; it must return at once.
// main hands it in, so the page knows nothing of the update code.
using InstallCommand = std::function<void(shell::ShellHandle)>;

// Decides one top-level navigation: the install and full-screen commands on the site domain,
// subdomain pages in place, other web addresses to the system's browser, the rest cancelled.
shell::NavigationDecision decide_navigation(const shell::ShellHandle& shell,
                                            const InstallCommand& on_install, const url::Url& url);

// The hook for WindowOptions, holding its own clone of the handle.
shell::NavigationHook make_navigation_policy(shell::ShellHandle shell, InstallCommand on_install);

}  // namespace brenvelt::page
