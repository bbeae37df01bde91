/*
 * Builds and opens the client's main window. bootstrap_script turns the configured version into
 * the script injected into each top-level page, main_window_options wraps that script and a
 * navigation hook in fixed window settings, and open_main_window parses the start address and
 * creates the window. A bad version, start address or window creation ends in a ShellError before
 * any window exists.
 */
#include "main_window.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "formats/json.hpp"
#include "formats/semver.hpp"
#include "url/url.hpp"

namespace brenvelt::app {

std::expected<std::string, std::string> bootstrap_script(const config::ShellConfig& config) {
    // The page sees the version rebuilt from its parsed parts; the raw configured text appears
    // only in the error.
    auto version = formats::parse_version(config.package.version);
    if (!version) {
        return std::unexpected("the application version `" + config.package.version +
                               "` is not a semantic version: " + version.error());
    }
    const nlohmann::json app_info = {
        {"platform", std::string(kAppPlatform)},
        {"version", formats::to_string(*version)},
    };
    // The third argument true registers the listener in the capture phase, so it runs before page
    // handlers, and preventDefault stops the key's default action.
    return "window.__BRENVELT_APP__ = Object.freeze(" + formats::to_compact_json(app_info) +
           ");\n"
           "window.addEventListener('keydown', (e) => { if (e.key === 'F11') { "
           "e.preventDefault(); window.location.href = 'https://" +
           config.site_domain + std::string(page::kFullScreenPath) + "'; } }, true);";
}

shell::WindowOptions main_window_options(const config::ShellConfig& config, std::string start_url,
                                         std::string script, shell::NavigationHook hook) {
    return shell::WindowOptions{
        .label = std::string(shell::kMainWindowLabel),
        .start_url = std::move(start_url),
        .title = config.product_name,
        .inner_size = {1366, 768},
        .min_inner_size = shell::Size{1024, 640},
        .maximized = true,
        .init_scripts = {shell::InitScript{std::move(script), true}},
        .navigation_hook = std::move(hook),
    };
}

std::expected<void, shell::ShellError> open_main_window(shell::ShellHandle handle,
                                                        page::InstallCommand on_install) {
    // Copied first because the navigation policy takes a handle of its own by move, while `handle`
    // is still needed for create_window.
    shell::ShellHandle hook_handle = handle;
    const config::ShellConfig& config = handle.config();
    auto script = bootstrap_script(config);
    if (!script) {
        return std::unexpected(shell::ShellError{script.error()});
    }
    auto start = url::parse(config.start_url);
    if (!start) {
        return std::unexpected(shell::ShellError{start.error()});
    }
    // href() passes the parsed, serialized start address rather than the configured text.
    auto window = handle.create_window(main_window_options(
        config, start->href(), std::move(*script),
        page::make_navigation_policy(std::move(hook_handle), std::move(on_install))));
    if (!window) {
        return std::unexpected(window.error());
    }
    return {};
}

}  // namespace brenvelt::app
