#pragma once
// The update run the page asks for: check, download with progress, verify, hand over to the
// installer, and tell the page each stage and any failure through "brenvelt-update" events.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "shell/shell.hpp"
#include "update/signature.hpp"
#include "update/update_error.hpp"
#include "update/update_record.hpp"
#include "update/update_settings.hpp"

namespace brenvelt::update {

// True while a run exists; admits one run at a time however quickly install commands come.
// Exchanged and stored with sequentially consistent ordering, and only by this controller.
extern std::atomic<bool> update_running;

// What the page's install command calls: starts run_update as a detached task unless one is
// already running; never waits and never throws. When no task can be started the page gets the
// error event at once. `settings` are the update facility's, read once when the shell started.
void start_update(shell::ShellHandle shell, std::shared_ptr<const UpdateSettings> settings);

// The task body; clears update_running when it ends.
void run_update(shell::ShellHandle shell, std::shared_ptr<const UpdateSettings> settings);

inline constexpr const char* kNoUpdateText =
    "Новой версии на сервере нет — перезапустите программу";

// The reason given for a run that stopped on an exception without a text of its own.
inline constexpr const char* kUnexpectedFailureText = "the update stopped on an unexpected error";

// "Не удалось обновить (<reason>). Проверьте интернет и нажмите «Обновить сейчас» ещё раз; не
// выйдет — скачайте программу заново на <site domain>/download"
std::string failure_message(std::string_view reason, std::string_view site_domain);

// The page's progress rule: an event for every step of at least five whole percentage points,
// and always one at 100 %.
class ProgressThrottle {
  public:
    // Counts one received piece; returns the progress (percent / 100) to report, if any.
    std::optional<double> on_chunk(std::uint64_t chunk_length,
                                   std::optional<std::uint64_t> total_length);

  private:
    std::uint64_t downloaded_ = 0;
    std::uint64_t last_reported_ = 0;
};

// The steps of a run, so that the flow can be exercised without a network or an installer.
struct UpdateSteps {
    using OnChunk = std::function<void(std::uint64_t, std::optional<std::uint64_t>)>;
    using OnFinished = std::function<void()>;
    // Creates the service and checks; nothing when there is no newer release.
    std::function<std::expected<std::optional<UpdateRecord>, UpdateError>()> check;
    std::function<std::expected<DownloadedPackage, UpdateError>(const UpdateRecord&, const OnChunk&,
                                                                const OnFinished&)>
        download;
    std::function<std::expected<void, UpdateError>(const DownloadedPackage&, const UpdateRecord&)>
        verify;
    // Returns only on failure; calls `release_shell` just before it starts the installer.
    std::function<UpdateError(const os::ByteBuffer&, const UpdateRecord&,
                              const std::function<void()>& release_shell)>
        install;
};

// One run over `steps`: the start event, the steps, and one error event unless the hand-off ends
// the process. An exception from a step (or from sending an event) ends the run like an error,
// with the exception's text as the reason.
void run_update_with(const shell::ShellHandle& shell, const UpdateSteps& steps);

// start_update with other steps: a detached run of `steps` unless one is already running.
void start_update_with(shell::ShellHandle shell, UpdateSteps steps);

}  // namespace brenvelt::update
