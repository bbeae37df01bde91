#pragma once
// The one thing the page may ask of the update module: start a run in the background.
#include <memory>

#include "shell/shell.hpp"

namespace brenvelt::update {

struct UpdateSettings;

// Starts run_update as a detached task unless one is already running; never waits and never
// throws. When no task can be started the page gets the error event at once. `settings` are the
// update facility's, read once when the shell started.
void start_update(shell::ShellHandle shell, std::shared_ptr<const UpdateSettings> settings);

}  // namespace brenvelt::update
