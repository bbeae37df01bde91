#include "shell/native_shell.hpp"

#include <cstdio>
#include <exception>
#include <utility>

#include "os/os.hpp"

namespace brenvelt::shell {
namespace {

ShellError closed_window_error(const Window& window) {
    return ShellError{"the window `" + window.label + "` is closed"};
}

ShellError no_answer_error() {
    return ShellError{"the UI thread did not answer in time"};
}

}  // namespace

void end_process(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    os::exit_process(status);
}

NativeShell::NativeShell(std::unique_ptr<NativePlatform> platform)
    : platform_(std::move(platform)),
      ui_thread_(std::this_thread::get_id()),
      calls_([this] { platform_->wake(*this); }) {}

void NativeShell::start(SetupStep setup, ShellHandle handle) {
    calls_.post([setup = std::move(setup), handle = std::move(handle)] {
        if (auto done = setup(handle); !done) {
            std::fprintf(stderr, "%s\n", setup_failure_line(done.error()).c_str());
            end_process(1);
        }
    });
}

std::expected<Window, ShellError> NativeShell::create_window(WindowOptions options,
                                                             ShellHandle /*handle*/) {
    if (!on_ui_thread()) {
        return std::unexpected(ShellError{"windows are created on the UI thread only"});
    }
    for (const auto& [id, entry] : windows_) {
        if (entry.label == options.label) {
            return std::unexpected(
                ShellError{"a window labelled `" + options.label + "` already exists"});
        }
    }
    auto start = url::parse(options.start_url);
    if (!start) {
        return std::unexpected(ShellError{start.error()});
    }
    const std::uint64_t id = next_id_++;
    std::string label = options.label;
    auto native = platform_->open_window(*this, id, std::move(options), *start);
    if (!native) {
        return std::unexpected(std::move(native.error()));
    }
    windows_.emplace(id, Entry{label, std::move(*native)});
    {
        std::lock_guard lock(mutex_);
        live_.insert(id);
    }
    return Window{id, std::move(label)};
}

void NativeShell::window_closed(std::uint64_t id) {
    {
        std::lock_guard lock(mutex_);
        live_.erase(id);
    }
    windows_.erase(id);
    if (windows_.empty()) {
        // The last window is gone (or the only one went while it opened).
        end_process(0);
    }
}

NativeWindow* NativeShell::native_of(std::uint64_t id) {
    auto found = windows_.find(id);
    return found == windows_.end() ? nullptr : found->second.native.get();
}

bool NativeShell::is_live(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    return live_.contains(id);
}

std::optional<Window> NativeShell::find_window(std::string_view label) {
    if (!on_ui_thread()) {
        auto answer = ask_ui<std::optional<Window>>(
            [this, label = std::string(label)] { return find_window(label); });
        return answer ? *answer : std::nullopt;
    }
    for (const auto& [id, entry] : windows_) {
        if (entry.label == label) {
            return Window{id, entry.label};
        }
    }
    return std::nullopt;
}

std::expected<void, ShellError> NativeShell::evaluate_script(const Window& window,
                                                             std::string script) {
    if (!on_ui_thread()) {
        if (!is_live(window.id)) {
            return std::unexpected(closed_window_error(window));
        }
        calls_.post([this, window, script = std::move(script)]() mutable {
            (void)evaluate_script(window, std::move(script));
        });
        return {};
    }
    NativeWindow* native = native_of(window.id);
    if (native == nullptr) {
        return std::unexpected(closed_window_error(window));
    }
    scripts_.started();
    auto handed = native->evaluate_script(script, [this] { scripts_.finished(); });
    if (!handed) {
        scripts_.finished();
    }
    return handed;
}

std::expected<bool, ShellError> NativeShell::is_full_screen(const Window& window) {
    if (!on_ui_thread()) {
        auto answer = ask_ui<std::expected<bool, ShellError>>(
            [this, window] { return is_full_screen(window); });
        return answer ? *answer : std::unexpected(no_answer_error());
    }
    NativeWindow* native = native_of(window.id);
    if (native == nullptr) {
        return std::unexpected(closed_window_error(window));
    }
    return native->is_full_screen();
}

std::expected<void, ShellError> NativeShell::set_full_screen(const Window& window, bool on) {
    if (!on_ui_thread()) {
        if (!is_live(window.id)) {
            return std::unexpected(closed_window_error(window));
        }
        calls_.post([this, window, on] { (void)set_full_screen(window, on); });
        return {};
    }
    NativeWindow* native = native_of(window.id);
    if (native == nullptr) {
        return std::unexpected(closed_window_error(window));
    }
    return native->set_full_screen(on);
}

std::expected<void, ShellError> NativeShell::open_url(std::string url) {
    if (!on_ui_thread()) {
        auto answer = ask_ui<std::expected<void, ShellError>>(
            [this, url = std::move(url)] { return open_url(url); });
        return answer ? *answer : std::unexpected(no_answer_error());
    }
    return platform_->open_url(url);
}

std::expected<void, ShellError> NativeShell::spawn_task(std::function<void()> task) {
    try {
        std::thread([task = std::move(task)] {
            try {
                task();
            } catch (...) {
                // A task has no one to report to; the process must not go down with it.
            }
        }).detach();
    } catch (const std::exception& error) {
        // No thread to be had (std::system_error), or no memory for its state.
        return std::unexpected(ShellError{error.what()});
    }
    return {};
}

void NativeShell::clean_up_before_exit() {
    // What the caller posted before (the page's last events) reaches the page before the
    // process ends; a page that hangs may hold the exit up for a bounded time only. Then the
    // web views let go of their engines, whose processes would otherwise still hold the profile
    // folder when the installer starts the new program on it. The shell keeps working: when the
    // installer cannot be started the process goes on, and a web view that is used again starts
    // anew.
    const auto deadline = std::chrono::steady_clock::now() + kCleanUpWait;
    const auto release_engines = [this] {
        for (auto& [id, entry] : windows_) {
            entry.native->release_engine();
        }
    };
    if (on_ui_thread()) {
        calls_.drain();
        release_engines();
    } else {
        if (calls_.flush(deadline)) {
            scripts_.wait_until_done(deadline);
        }
        // The engines belong to the UI thread; a stuck one holds the exit up no longer than the
        // same bound.
        (void)ask<bool>(
            calls_,
            [release_engines] {
                release_engines();
                return true;
            },
            deadline);
    }
    std::fflush(stdout);
    std::fflush(stderr);
}

}  // namespace brenvelt::shell
