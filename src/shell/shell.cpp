/*
 * Helpers shared by the backends: checking facility settings, the setup failure line, the
 * top-level navigation decision, wrapping init scripts and reading a request's fetch destination.
 */
#include <cstring>

#include "shell/shell.hpp"

namespace brenvelt::shell {

std::expected<void, ShellError> check_facilities(const config::ShellConfig& config,
                                                 const std::vector<Facility>& facilities) {
    // Stops at the first facility whose check fails. Facilities without a check are skipped, so an
    // empty list passes.
    for (const auto& facility : facilities) {
        if (!facility.check_settings) {
            continue;
        }
        if (auto checked = facility.check_settings(config); !checked) {
            return std::unexpected(ShellError{"the settings of facility `" + facility.key +
                                              "` are not valid: " + checked.error()});
        }
    }
    return {};
}

std::string setup_failure_line(const ShellError& error) {
    return "Failed to setup app: " + error.text;
}

NavigationDecision decide_top_level_navigation(const NavigationHook& hook,
                                               std::string_view address) {
    if (!hook) {
        return NavigationDecision::Allow;
    }
    auto parsed = url::parse(address);
    // An address that does not parse is allowed without asking the hook.
    if (!parsed) {
        return NavigationDecision::Allow;
    }
    return hook(*parsed);
}

std::string engine_init_script(const InitScript& script) {
    if (!script.main_frame_only) {
        return script.source;
    }
    // Inside a subframe the condition is false, so the source never runs there.
    return "if (window === window.top) {\n" + script.source + "\n}";
}

FrameKind frame_kind_from_fetch_dest(const char* fetch_dest) {
    // Null or empty gives Unknown. "document" gives TopLevel, and any other non-empty value gives
    // Frame.
    if (fetch_dest == nullptr || *fetch_dest == '\0') {
        return FrameKind::Unknown;
    }
    return std::strcmp(fetch_dest, "document") == 0 ? FrameKind::TopLevel : FrameKind::Frame;
}

}  // namespace brenvelt::shell
