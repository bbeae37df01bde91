#pragma once
// The half of a shell backend that is the same on every platform: the table of open windows,
// their lookups, background tasks, and the one ordered hop onto the UI thread. A platform
// supplies only the way to wake its UI thread and the native calls (NativePlatform,
// NativeWindow); everything here runs unchanged over GTK and over Win32.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "shell/call_queue.hpp"
#include "shell/shell.hpp"

namespace brenvelt::shell {

class NativeShell;

// For callbacks that may arrive after their object has gone (an engine's late answers, timers):
// the object keeps a Presence of itself, each callback a Presence::Watch, which finds the object
// only while it lives and has not renewed its presence since.
template <class T>
class Presence {
  public:
    using Watch = std::weak_ptr<T* const>;

    explicit Presence(T* object) : self_(std::make_shared<T* const>(object)) {}
    Watch watch() const { return self_; }
    // Every watch handed out before finds nothing from now on.
    void renew() { self_ = std::make_shared<T* const>(*self_); }

    static T* find(const Watch& watch) {
        const auto self = watch.lock();
        return self ? *self : nullptr;
    }

  private:
    std::shared_ptr<T* const> self_;
};

// One open window with its web view, as the platform made it. UI thread only.
class NativeWindow {
  public:
    virtual ~NativeWindow() = default;
    // Hands `script` to the web view for its current document. When it was handed over, `done`
    // runs once the engine has finished with it, on the UI thread.
    virtual std::expected<void, ShellError> evaluate_script(const std::string& script,
                                                            std::function<void()> done) = 0;
    virtual bool is_full_screen() const = 0;
    virtual std::expected<void, ShellError> set_full_screen(bool on) = 0;
    // Before the process is ended directly: lets go of the web view's engine, so that its
    // processes end and free what they hold (the profile folder) for the program that follows.
    virtual void release_engine() {}
};

// What a platform supplies to the shell.
class NativePlatform {
  public:
    virtual ~NativePlatform() = default;
    // Any thread: asks the UI thread to call shell.drain() soon.
    virtual void wake(NativeShell& shell) = 0;
    // UI thread: a window with its web view at `start`, ready for the shell's calls, or an error
    // and nothing left behind. The window tells shell.window_closed(id) when it goes, even
    // while it is still opening (the user closed it): the last window's end is the program's.
    virtual std::expected<std::unique_ptr<NativeWindow>, ShellError> open_window(
        NativeShell& shell, std::uint64_t id, WindowOptions options, const url::Url& start) = 0;
    // UI thread: opens an address with the system's default handler, never through a shell.
    virtual std::expected<void, ShellError> open_url(const std::string& url) = 0;
};

// How long a caller off the UI thread waits for its answer (find_window, is_full_screen,
// open_url) before it takes none: a UI thread that is stuck must not stop the update task too.
inline constexpr std::chrono::seconds kUiAnswerWait{10};

// How long a clean-up before exit waits for what was posted before it to reach the page.
inline constexpr std::chrono::seconds kCleanUpWait{3};

class NativeShell final : public ShellBackend {
  public:
    // Made on the thread that becomes the UI thread.
    explicit NativeShell(std::unique_ptr<NativePlatform> platform);

    std::expected<Window, ShellError> create_window(WindowOptions options,
                                                    ShellHandle handle) override;
    std::optional<Window> find_window(std::string_view label) override;
    std::expected<void, ShellError> evaluate_script(const Window& window,
                                                    std::string script) override;
    std::expected<bool, ShellError> is_full_screen(const Window& window) override;
    std::expected<void, ShellError> set_full_screen(const Window& window, bool on) override;
    std::expected<void, ShellError> open_url(std::string url) override;
    std::expected<void, ShellError> spawn_task(std::function<void()> task) override;
    void clean_up_before_exit() override;

    // Queues the setup step for the UI thread; a failing one ends the process (status 1) with
    // its line on standard error.
    void start(SetupStep setup, ShellHandle handle);

    // UI thread, when woken: runs what other threads posted, in order.
    void drain() { calls_.drain(); }
    // UI thread: the platform's window `id` has gone. The last one to go ends the process.
    void window_closed(std::uint64_t id);

    bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread_; }

  private:
    struct Entry {
        std::string label;
        std::unique_ptr<NativeWindow> native;
    };

    NativeWindow* native_of(std::uint64_t id);
    bool is_live(std::uint64_t id);
    // Not on the UI thread: runs `work` there and waits a bounded time for its answer.
    template <class Result>
    std::optional<Result> ask_ui(std::function<Result()> work) {
        return ask<Result>(calls_, std::move(work),
                           std::chrono::steady_clock::now() + kUiAnswerWait);
    }

    std::unique_ptr<NativePlatform> platform_;
    std::thread::id ui_thread_;
    CallQueue calls_;
    PendingWork scripts_;  // handed to a web view, not yet finished there

    std::mutex mutex_;              // guards live_
    std::set<std::uint64_t> live_;  // the windows open now, for callers on any thread

    // UI thread only.
    std::map<std::uint64_t, Entry> windows_;
    std::uint64_t next_id_ = 1;
};

// Flushes what the program wrote and ends the process at once: no destructor runs while a
// background task may still be at work.
[[noreturn]] void end_process(int status);

}  // namespace brenvelt::shell
