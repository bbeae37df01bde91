#pragma once
// The update run's way to tell the page something, and the shell's only one: a "brenvelt-update"
// CustomEvent raised on the main window's `window`, carried by a script evaluated there.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/shell.hpp"

namespace brenvelt::update {

inline constexpr std::string_view kPageEventName = "brenvelt-update";

// window.dispatchEvent(new CustomEvent("<name>", { detail: <compact JSON> })) — no semicolon.
std::string page_event_script(std::string_view name, const nlohmann::json& detail);

// Posts the event to the main window's current document. Without a main window, or when the
// script cannot be handed over, the event is lost and the caller carries on.
void dispatch_page_event(const shell::ShellHandle& shell, nlohmann::json detail);

}  // namespace brenvelt::update
