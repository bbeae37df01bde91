#include "page/navigation_policy.hpp"

#include <algorithm>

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

NavigationDecision decide_navigation(
    const shell::ShellHandle& shell,
    const std::shared_ptr<const update::UpdateSettings>& update_settings, const url::Url& url) {
    const std::string& site_domain = shell.config().site_domain;
    const bool https = url.scheme() == "https";
    const auto host = url.host();
    const bool on_site_domain = https && host == site_domain;

    if (on_site_domain && url.pathname() == "/download/" && has_install_pair(url.query())) {
        update::start_update(shell, update_settings);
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

shell::NavigationHook make_navigation_policy(
    shell::ShellHandle shell, std::shared_ptr<const update::UpdateSettings> update_settings) {
    return [shell = std::move(shell), update_settings = std::move(update_settings)](
               const url::Url& url) { return decide_navigation(shell, update_settings, url); };
}

}  // namespace brenvelt::page
