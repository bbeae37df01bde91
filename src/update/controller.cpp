#include "update/controller.hpp"

#include "update/download.hpp"
#include "update/install.hpp"
#include "update/page_events.hpp"
#include "update/signature.hpp"
#include "update/update_service.hpp"

namespace brenvelt::update {
namespace {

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
            [&settings](std::span<const std::uint8_t> bytes, const UpdateRecord& record) {
                return verify_package_signature(bytes, record, settings.pubkey,
                                                settings.require_signed_version);
            },
        .install = install_package,
    };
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
    dispatch_page_event(shell, downloading_event(std::nullopt));

    const auto reason = [&]() -> std::string {
        auto record = steps.check();
        if (!record) {
            return record.error().text;
        }
        if (!*record) {
            return NO_UPDATE_TEXT;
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
        if (auto verified = steps.verify(package->bytes(), **record); !verified) {
            return verified.error().text;
        }
        // The shell lets go of what it holds for the application just before the installer
        // starts, since a successful start ends this process at once.
        const auto release_shell = [&shell] { shell.clean_up_before_exit(); };
        return steps.install(package->bytes(), **record, release_shell).text;
    }();

    dispatch_page_event(shell, {{"stage", "error"},
                                {"message", failure_message(reason, shell.config().site_domain)}});
}

void run_update(shell::ShellHandle shell, std::shared_ptr<const UpdateSettings> settings) {
    run_update_with(shell, real_steps(shell, *settings));
    // Cleared only now, after the error event has been handed over, so that a command arriving
    // during any stage of the run has no effect.
    update_running.store(false, std::memory_order_seq_cst);
}

void start_update(shell::ShellHandle shell, std::shared_ptr<const UpdateSettings> settings) {
    if (update_running.exchange(true, std::memory_order_seq_cst)) {
        return;
    }
    shell.spawn_task([shell, settings = std::move(settings)]() mutable {
        run_update(std::move(shell), std::move(settings));
    });
}

}  // namespace brenvelt::update
