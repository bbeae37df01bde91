#pragma once
// The shell's only way to tell the page something, used by the update run: a "brenvelt-update"
// CustomEvent raised on the main window's `window`, carried by a script evaluated there.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/shell.hpp"

namespace brenvelt::page {

inline constexpr std::string_view kPageEventName = "brenvelt-update";

// window.dispatchEvent(new CustomEvent("<name>", { detail: <compact JSON> })) — no semicolon.
std::string page_event_script(std::string_view name, const nlohmann::json& detail);

// Posts the event to the main window's current document. Without a main window, or when the
// script cannot be handed over, the event is lost and the caller carries on.
void dispatch_page_event(const shell::ShellHandle& shell, nlohmann::json detail);

}  // namespace brenvelt::page
