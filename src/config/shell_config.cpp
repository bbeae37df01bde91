/*
 * Assembles the client shell's fixed settings: names, version and identifier from the build
 * settings, the start page, icons, the updater endpoint and key, and a catalogue of per-command
 * allow and deny permissions. check_bridge_call admits a call only when some grant names its
 * command and its window or webview, and also its origin when the grant lists origins.
 * build_shell_config leaves grants empty, so every call checked against its config is refused. The
 * catalogue is never read by that check.
 */
#include "config/shell_config.hpp"

#include <algorithm>
#include <utility>

#include "config/build_settings.hpp"
#include "config/window_icon.hpp"

namespace brenvelt::config {
namespace {

// A facility whose permissions are the allow/deny pair of each of its commands; command names
// with "_" are written with "-" in permission names.
FacilityPermissions facility(std::string name, std::vector<std::string> commands,
                             std::vector<std::string> default_set) {
    // The default set is taken as given and is not checked against the permissions made below.
    FacilityPermissions result{std::move(name), {}, std::move(default_set)};
    // Each command yields two single-command permissions, allow and then deny, with an empty third
    // list. For example, "emit_to" gives "allow-emit-to" and "deny-emit-to".
    for (const auto& command : commands) {
        std::string dashed = command;
        std::ranges::replace(dashed, '_', '-');
        result.permissions.push_back({"allow-" + dashed, {command}, {}});
        result.permissions.push_back({"deny-" + dashed, {command}, {}});
    }
    return result;
}

// Kept as data, what a deployment could grant: with no grants in this build nothing reads it.
PermissionCatalogue permission_catalogue() {
    // Every default set holds only allow names. Window's 29 commands yield 58 permissions, but its
    // default set names only the 15 query commands.
    PermissionCatalogue catalogue{
        facility("path",
                 {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname",
                  "basename", "is_absolute"},
                 {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
                  "allow-dirname", "allow-extname", "allow-basename", "allow-is-absolute"}),
        facility("event", {"listen", "unlisten", "emit", "emit_to"},
                 {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}),
        facility(
            "window",
            {"get_all_windows", "scale_factor",  "inner_position", "outer_position", "inner_size",
             "outer_size",      "is_fullscreen", "is_minimized",   "is_maximized",   "is_focused",
             "is_decorated",    "is_resizable",  "is_visible",     "title",          "theme",
             "set_fullscreen",  "set_title",     "set_size",       "set_min_size",   "set_position",
             "maximize",        "unmaximize",    "minimize",       "show",           "hide",
             "close",           "destroy",       "set_focus",      "start_dragging"},
            {"allow-get-all-windows", "allow-scale-factor", "allow-inner-position",
             "allow-outer-position", "allow-inner-size", "allow-outer-size", "allow-is-fullscreen",
             "allow-is-minimized", "allow-is-maximized", "allow-is-focused", "allow-is-decorated",
             "allow-is-resizable", "allow-is-visible", "allow-title", "allow-theme"}),
        facility("webview",
                 {"get_all_webviews", "create_webview", "create_webview_window", "webview_position",
                  "webview_size", "set_webview_size", "set_webview_zoom", "webview_show",
                  "webview_hide", "print", "clear_all_browsing_data"},
                 {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size"}),
        facility("app",
                 {"version", "name", "identifier", "bundle_type", "set_app_theme", "app_show",
                  "app_hide", "fetch_data_store_identifiers", "remove_data_store",
                  "default_window_icon"},
                 {"allow-version", "allow-name", "allow-identifier", "allow-bundle-type"}),
        facility("image", {"new", "from_bytes", "from_path", "rgba", "size"},
                 {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}),
        facility("resources", {"close"}, {"allow-close"}),
        facility(
            "menu",
            {"new", "append", "prepend", "insert", "remove", "items", "get", "popup",
             "set_as_app_menu", "set_as_window_menu", "set_text", "set_enabled", "set_checked"},
            {"allow-new", "allow-append", "allow-prepend", "allow-insert", "allow-remove",
             "allow-items", "allow-get", "allow-popup"}),
        facility("tray",
                 {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip",
                  "set_title", "set_visible"},
                 {"allow-new", "allow-get-by-id", "allow-remove-by-id"}),
        facility("opener", {"open_url", "open_path", "reveal_item_in_dir"},
                 {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}),
        facility("updater", {"check", "download", "install", "download_and_install"},
                 {"allow-check", "allow-download", "allow-install", "allow-download-and-install"}),
    };
    // Opener's default set names "allow-default-urls", which facility() cannot make because it is
    // no command. It is added here as a third opener permission covering only open_url, limited to
    // mailto, tel, http and https patterns.
    for (auto& entry : catalogue) {
        if (entry.facility == "opener") {
            entry.permissions.push_back({"allow-default-urls",
                                         {"open_url"},
                                         {"mailto:*", "tel:*", "http://*", "https://*"}});
        }
    }
    // The umbrella set: the nine core facilities' default sets, in this order.
    std::vector<std::string> core_default;
    // Each name becomes "core:<facility>:default", for example "core:path:default".
    for (const char* name :
         {"path", "event", "window", "webview", "app", "image", "resources", "menu", "tray"}) {
        core_default.push_back(std::string("core:") + name + ":default");
    }
    // The core entry has no permissions of its own, only this set, and it is placed ahead of the
    // eleven facilities.
    catalogue.insert(catalogue.begin(), FacilityPermissions{"core", {}, std::move(core_default)});
    return catalogue;
}

}  // namespace

ShellConfig build_shell_config() {
    // The same name serves as the shell's product name and as the package name.
    const std::string product_name = "Brenvelt Касса";
    const std::string site_domain = build::kSiteDomain;
    // The start page is the app host's /pos page over https. The updater fetches version.json from
    // the site domain's /download/files and installs in passive mode.
    ShellConfig config{
        .product_name = product_name,
        .version = build::kVersion,
        .identifier = build::kIdentifier,
        .site_domain = site_domain,
        .start_url = std::string("https://") + build::kAppHost + "/pos",
        .bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                         "icons/icon.ico"},
        .window_icon = window_icon_png(),
        .package = {.name = product_name,
                    .version = build::kVersion,
                    .authors = {},
                    .description = "Brenvelt Касса для Windows",
                    .package_name = "brenvelt-kassa"},
        .bundle_type = build::kBundleType,
        .update_settings = {.endpoints = {"https://" + site_domain +
                                          "/download/files/version.json"},
                            .pubkey = build::kUpdatePubkey,
                            .install_mode = "passive"},
        .permissions = permission_catalogue(),
        .grants = {},
    };
    return config;
}

std::expected<void, std::string> check_bridge_call(const ShellConfig& config,
                                                   const BridgeCall& call) {
    const auto contains = [](const std::vector<std::string>& list, const std::string& value) {
        return std::ranges::find(list, value) != list.end();
    };
    // Grants only ever allow. The first grant whose command matches, whose window or webview list
    // holds the call's label, and whose origins are empty or include the call's origin admits the
    // call. For example, a set_title grant with windows {"main"} and no origins admits set_title
    // from window "main" at any origin, but not from window "settings".
    for (const auto& grant : config.grants) {
        if (grant.command == call.command &&
            (contains(grant.windows, call.window) || contains(grant.web_views, call.web_view)) &&
            (grant.origins.empty() || contains(grant.origins, call.origin))) {
            return {};
        }
    }
    // This is reached when no grant matches, which includes the case of an empty grants list.
    return std::unexpected("Command " + call.command + " not allowed by ACL");
}

}  // namespace brenvelt::config
