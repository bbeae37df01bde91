#pragma once
// A shell that records what the program asks of it, for tests that need no display.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/shell_config.hpp"
#include "shell/shell.hpp"
#include "test_config.hpp"

namespace brenvelt::test_support {

class RecordingShell : public shell::ShellBackend {
  public:
    // What the backend answers.
    bool has_main_window = true;
    std::expected<bool, shell::ShellError> full_screen_answer = false;
    bool run_tasks_inline = false;  // otherwise tasks are kept for the test to run
    std::optional<shell::ShellError> window_refusal;  // create_window fails with it
    std::optional<shell::ShellError> task_refusal;    // spawn_task fails with it

    std::expected<shell::Window, shell::ShellError> create_window(shell::WindowOptions options,
                                                                  shell::ShellHandle) override {
        if (window_refusal) {
            return std::unexpected(*window_refusal);
        }
        std::lock_guard lock(mutex_);
        created.push_back(std::move(options));
        return shell::Window{1, created.back().label};
    }
    std::optional<shell::Window> find_window(std::string_view label) override {
        if (!has_main_window || label != "main") {
            return std::nullopt;
        }
        return shell::Window{1, "main"};
    }
    std::expected<void, shell::ShellError> evaluate_script(const shell::Window&,
                                                           std::string script) override {
        std::lock_guard lock(mutex_);
        scripts.push_back(std::move(script));
        return {};
    }
    std::expected<bool, shell::ShellError> is_full_screen(const shell::Window&) override {
        return full_screen_answer;
    }
    std::expected<void, shell::ShellError> set_full_screen(const shell::Window&, bool on) override {
        std::lock_guard lock(mutex_);
        full_screen_requests.push_back(on);
        return {};
    }
    std::expected<void, shell::ShellError> open_url(std::string url) override {
        std::lock_guard lock(mutex_);
        opened.push_back(std::move(url));
        return {};
    }
    std::expected<void, shell::ShellError> spawn_task(std::function<void()> task) override {
        if (task_refusal) {
            return std::unexpected(*task_refusal);
        }
        if (run_tasks_inline) {
            task();
            return {};
        }
        std::lock_guard lock(mutex_);
        tasks.push_back(std::move(task));
        return {};
    }
    void clean_up_before_exit() override { ++clean_ups; }

    std::vector<shell::WindowOptions> created;
    std::vector<std::string> scripts;
    std::vector<bool> full_screen_requests;
    std::vector<std::string> opened;
    std::vector<std::function<void()>> tasks;
    std::atomic<int> clean_ups = 0;

  private:
    std::mutex mutex_;
};

// A handle over a recording shell and the demo deployment's configuration.
struct RecordingHandle {
    std::shared_ptr<RecordingShell> backend = std::make_shared<RecordingShell>();
    shell::ShellHandle handle{demo_config(), backend};

    RecordingHandle() = default;
    RecordingHandle(const RecordingHandle&) = delete;
    RecordingHandle& operator=(const RecordingHandle&) = delete;
    // The recorded window options and tasks hold handles to this very shell; without letting
    // them go the shell would keep itself alive.
    ~RecordingHandle() {
        backend->created.clear();
        backend->tasks.clear();
    }
};

}  // namespace brenvelt::test_support
