/*
 * Judges each top-level navigation for the main window by scheme, host and path, and turns two
 * addresses on the site domain into commands. decide_navigation reads the site domain from the
 * shell's config on every call. make_navigation_policy moves its handle and install command into a
 * lambda that the shell calls for each navigation.
 */
#include "page/navigation_policy.hpp"

#include <algorithm>
#include <utility>

#include "url/url.hpp"

namespace brenvelt::page {
namespace {

using shell::NavigationDecision;

bool has_install_pair(std::optional<std::string_view> query) {
    if (!query) {
        return false;
    }
    const auto pairs = url::parse_form_urlencoded(*query);
    return std::ranges::any_of(pairs, [](const auto& pair) { return pair.first == "install"; });
}

void toggle_full_screen(const shell::ShellHandle& shell) {
    const auto window = shell.find_window(shell::kMainWindowLabel);
    if (!window) {
        return;
    }
    // A state that cannot be read counts as windowed, so the command then enters full screen.
    const bool full_screen = shell.is_full_screen(*window).value_or(false);
    (void)shell.set_full_screen(*window, !full_screen);
}

}  // namespace

NavigationDecision decide_navigation(const shell::ShellHandle& shell,
                                     const InstallCommand& on_install, const url::Url& url) {
    const std::string& site_domain = shell.config().site_domain;
    const bool https = url.scheme() == "https";
    const auto host = url.host();
    // A missing host never equals the domain, and plain http never counts as on the site domain.
    const bool on_site_domain = https && host == site_domain;

    // Any query pair named install triggers the command, whatever its value or position.
    if (on_site_domain && url.pathname() == "/download/" && has_install_pair(url.query())) {
        if (on_install) {
            on_install(shell);
        }
        return NavigationDecision::Cancel;
    }
    if (on_site_domain && url.pathname() == kFullScreenPath) {
        toggle_full_screen(shell);
        return NavigationDecision::Cancel;
    }
    // Only proper subdomains load in place; the site domain's own pages go to the browser.
    if (https && host && host->ends_with("." + site_domain)) {
        return NavigationDecision::Allow;
    }
    if (https || url.scheme() == "http") {
        (void)shell.open_url(url.href());
        return NavigationDecision::Cancel;
    }
    return NavigationDecision::Cancel;
}

shell::NavigationHook make_navigation_policy(shell::ShellHandle shell, InstallCommand on_install) {
    return [shell = std::move(shell), on_install = std::move(on_install)](const url::Url& url) {
        return decide_navigation(shell, on_install, url);
    };
}

}  // namespace brenvelt::page
