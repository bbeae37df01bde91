#pragma once
// The main window's navigation hook: the page commands the shell by navigating.
#include "shell/shell.hpp"

namespace brenvelt::page {

// Decides one top-level navigation: the install and full-screen commands on the site domain,
// subdomain pages in place, other web addresses to the system's browser, the rest cancelled.
shell::NavigationDecision decide_navigation(const shell::ShellHandle& shell, const url::Url& url);

// The hook for WindowOptions, holding its own clone of the handle.
shell::NavigationHook make_navigation_policy(shell::ShellHandle shell);

}  // namespace brenvelt::page
