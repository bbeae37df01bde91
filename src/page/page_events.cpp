#include "page/page_events.hpp"

#include "formats/json.hpp"

namespace brenvelt::page {

std::string page_event_script(std::string_view name, const nlohmann::json& detail) {
    // A JSON string is a valid script string literal with exactly the escapes we want.
    const std::string name_literal = formats::to_compact_json(nlohmann::json(std::string(name)));
    return "window.dispatchEvent(new CustomEvent(" + name_literal +
           ", { detail: " + formats::to_compact_json(detail) + " }))";
}

void dispatch_page_event(const shell::ShellHandle& shell, nlohmann::json detail) {
    const auto window = shell.find_window(shell::kMainWindowLabel);
    if (!window) {
        return;
    }
    // Nothing is reported back: a lost event changes nothing for the sender.
    (void)shell.evaluate_script(*window, page_event_script(kPageEventName, detail));
}

}  // namespace brenvelt::page
