#include "update/controller.hpp"

#include <nlohmann/json.hpp>

#include "page/page_events.hpp"
#include "update/download.hpp"
#include "update/install.hpp"
#include "update/signature.hpp"
#include "update/update_service.hpp"

namespace brenvelt::update {

std::atomic<bool> update_running{false};

namespace {

using page::dispatch_page_event;

nlohmann::json downloading_event(std::optional<double> progress) {
    nlohmann::json detail{{"stage", "downloading"}};
    detail["progress"] = progress ? nlohmann::json(*progress) : nlohmann::json(nullptr);
    return detail;
}

UpdateSteps real_steps(const shell::ShellHandle& shell, const UpdateSettings& settings) {
    return {
        .check = [&shell, &settings]() -> std::expected<std::optional<UpdateRecord>, UpdateError> {
            const config::ShellConfig& config = shell.config();
            auto service = create_update_service(settings, config.version, config);
            if (!service) {
                return std::unexpected(std::move(service.error()));
            }
            return check_for_update(*service);
        },
        .download = download_package,
        .verify =
            [&settings](const DownloadedPackage& package, const UpdateRecord& record) {
                return verify_package_signature(package, record, settings.pubkey,
                                                settings.require_signed_version);
            },
        .install =
            [](const os::ByteBuffer& package, const UpdateRecord& record,
               const std::function<void()>& release_shell) {
                return install_package(package, record, release_shell);
            },
    };
}

std::string exception_reason(const std::exception& error) {
    const std::string_view what = error.what();
    return what.empty() ? std::string(kUnexpectedFailureText) : std::string(what);
}

// The run's last event. Whatever happens here, the caller still clears the flag.
void send_failure(const shell::ShellHandle& shell, std::string_view reason) noexcept {
    try {
        dispatch_page_event(
            shell,
            {{"stage", "error"}, {"message", failure_message(reason, shell.config().site_domain)}});
    } catch (...) {
        // The event is lost, as when there is no window; the run still ends.
    }
}

// Clears update_running when the run ends, however it ends.
struct RunningFlag {
    RunningFlag() = default;
    RunningFlag(const RunningFlag&) = delete;
    RunningFlag& operator=(const RunningFlag&) = delete;
    // Cleared only now, after the error event has been handed over, so that a command arriving
    // during any stage of the run has no effect.
    ~RunningFlag() { update_running.store(false, std::memory_order_seq_cst); }
};

// The steps of one run, up to the reason it ended with; the hand-off ends the process instead.
std::string run_steps(const shell::ShellHandle& shell, const UpdateSteps& steps) {
    dispatch_page_event(shell, downloading_event(std::nullopt));
    auto record = steps.check();
    if (!record) {
        return record.error().text;
    }
    if (!*record) {
        return kNoUpdateText;
    }
    ProgressThrottle throttle;
    auto package = steps.download(
        **record,
        [&](std::uint64_t chunk_length, std::optional<std::uint64_t> total_length) {
            if (const auto progress = throttle.on_chunk(chunk_length, total_length)) {
                dispatch_page_event(shell, downloading_event(progress));
            }
        },
        [&] {
            dispatch_page_event(shell, {{"stage", "installing"}});
        });
    if (!package) {
        return package.error().text;
    }
    if (auto verified = steps.verify(*package, **record); !verified) {
        return verified.error().text;
    }
    // The shell lets go of what it holds for the application just before the installer
    // starts, since a successful start ends this process at once.
    const auto release_shell = [&shell] { shell.clean_up_before_exit(); };
    return steps.install(package->content, **record, release_shell).text;
}

// A run that ends in one error event: an exception from a step, or from making the steps, ends
// it like a failed step, with the exception's text as the reason.
template <class MakeSteps>
void run_to_failure(const shell::ShellHandle& shell, MakeSteps&& make_steps) {
    std::string reason;
    try {
        reason = run_steps(shell, make_steps());
    } catch (const std::exception& error) {
        reason = exception_reason(error);
    } catch (...) {
        reason = kUnexpectedFailureText;
    }
    send_failure(shell, reason);
}

// Starts `task` (a run that clears the flag when it ends) unless a run exists. When no task can
// be started the page, which asked for a run, hears why; nothing is thrown into the caller, the
// navigation hook in a GTK signal.
template <class Task>
void start(const shell::ShellHandle& shell, Task task) {
    if (update_running.exchange(true, std::memory_order_seq_cst)) {
        return;
    }
    std::string reason;
    try {
        auto started = shell.spawn_task(std::move(task));
        if (started) {
            return;
        }
        reason = started.error().text;
    } catch (const std::exception& error) {
        reason = exception_reason(error);
    } catch (...) {
        reason = kUnexpectedFailureText;
    }
    const RunningFlag running;
    send_failure(shell, reason);
}

}  // namespace

std::string failure_message(std::string_view reason, std::string_view site_domain) {
    return "Не удалось обновить (" + std::string(reason) +
           "). Проверьте интернет и нажмите «Обновить сейчас» ещё раз; не выйдет — скачайте "
           "программу заново на " +
           std::string(site_domain) + "/download";
}

std::optional<double> ProgressThrottle::on_chunk(std::uint64_t chunk_length,
                                                 std::optional<std::uint64_t> total_length) {
    downloaded_ += chunk_length;
    if (!total_length || *total_length == 0) {
        return std::nullopt;
    }
    // Whole percentages, truncated; a server that sends more than it announced may pass 100.
    const std::uint64_t percent = downloaded_ * 100 / *total_length;
    if (percent != 100 && percent < last_reported_ + 5) {
        return std::nullopt;
    }
    last_reported_ = percent;
    return static_cast<double>(percent) / 100.0;
}

void run_update_with(const shell::ShellHandle& shell, const UpdateSteps& steps) {
    run_to_failure(shell, [&]() -> const UpdateSteps& { return steps; });
}

void run_update(shell::ShellHandle shell, std::shared_ptr<const UpdateSettings> settings) {
    const RunningFlag running;
    run_to_failure(shell, [&] { return real_steps(shell, *settings); });
}

void start_update(shell::ShellHandle shell, std::shared_ptr<const UpdateSettings> settings) {
    start(shell, [shell, settings = std::move(settings)] { run_update(shell, settings); });
}

void start_update_with(shell::ShellHandle shell, UpdateSteps steps) {
    start(shell, [shell, steps = std::move(steps)] {
        const RunningFlag running;
        run_update_with(shell, steps);
    });
}

}  // namespace brenvelt::update
