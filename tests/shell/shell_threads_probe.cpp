// A program for the end-to-end test of the shell's cross-thread calls: it opens one window and
// drives it from a background task, printing what each call answers. It starts working once
// the file named by BRENVELT_PROBE_GO exists (the test creates it when the page has loaded).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "config/shell_config.hpp"
#include "shell/shell.hpp"

namespace {

using namespace brenvelt;
using namespace std::chrono_literals;

// Prints one answer and flushes at once, so a test reading the probe's output through a pipe sees
// each line as it happens, even if the process is later killed.
void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Polls up to 200 times, 50 ms apart, so for about ten seconds; a failed query counts like the
// wrong state, so only seeing the wanted state returns true.
bool wait_for_full_screen(const shell::ShellHandle& handle, const shell::Window& window,
                          bool wanted) {
    for (int i = 0; i < 200; ++i) {
        auto state = handle.is_full_screen(window);
        if (state && *state == wanted) {
            return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// Sends 200 scripts in order, each pushing its number onto window.seq, which the main window's
// init script created empty, then one report of the whole array, so the test can see whether the
// calls arrived in order; afterwards it toggles full screen and repeats two calls after
// clean_up_before_exit, printing one line per answer.
void drive(shell::ShellHandle handle, std::filesystem::path go) {
    // A go file that never appears leaves the task waiting here forever.
    while (!std::filesystem::exists(go)) {
        std::this_thread::sleep_for(50ms);
    }
    auto window = handle.find_window("main");
    say(std::string("find main: ") + (window ? "found" : "none"));
    say(std::string("find other: ") + (handle.find_window("other") ? "found" : "none"));
    if (!window) {
        return;
    }
    for (int i = 1; i <= 200; ++i) {
        if (!handle.evaluate_script(*window, "window.seq.push(" + std::to_string(i) + ");")) {
            say("evaluate: refused");
        }
    }
    (void)handle.evaluate_script(*window, "report({type: 'seq', seq: window.seq});");

    auto state = handle.is_full_screen(*window);
    say(std::string("full screen at start: ") + (state ? (*state ? "on" : "off") : "error"));
    (void)handle.set_full_screen(*window, true);
    say(std::string("full screen on: ") +
        (wait_for_full_screen(handle, *window, true) ? "yes" : "no"));
    (void)handle.set_full_screen(*window, false);
    say(std::string("full screen off: ") +
        (wait_for_full_screen(handle, *window, false) ? "yes" : "no"));

    // The two calls after clean-up show what the handle answers once the shell has been told to
    // exit.
    handle.clean_up_before_exit();
    say(std::string("evaluate after clean-up: ") +
        (handle.evaluate_script(*window, "report({type: 'late'});") ? "accepted" : "refused"));
    say(std::string("find after clean-up: ") + (handle.find_window("main") ? "found" : "none"));
    say("done");
}

}  // namespace

int main() {
    const char* go = std::getenv("BRENVELT_PROBE_GO");
    const char* start = std::getenv("BRENVELT_PROBE_URL");
    // Exit code 2 keeps a missing setting apart from the 1 returned after shell::run.
    if (go == nullptr || start == nullptr) {
        std::fprintf(stderr, "BRENVELT_PROBE_GO and BRENVELT_PROBE_URL are needed\n");
        return 2;
    }
    auto config = std::make_shared<const config::ShellConfig>(config::build_shell_config());
    auto failure =
        shell::run(config, {},
                   [go = std::filesystem::path(go), start = std::string(start)](
                       shell::ShellHandle handle) -> std::expected<void, shell::ShellError> {
                       auto window = handle.create_window(shell::WindowOptions{
                           .label = "main",
                           .start_url = start,
                           .title = "Shell probe",
                           .inner_size = {800, 600},
                           .min_inner_size = std::nullopt,
                           .maximized = false,
                           .init_scripts = {{"window.seq = [];", true}},
                           .navigation_hook = nullptr,
                       });
                       if (!window) {
                           return std::unexpected(window.error());
                       }
                       // The task gets its own copy of the handle and the go path; the callback's
                       // result is whether spawning it succeeded.
                       return handle.spawn_task([handle, go] { drive(handle, go); });
                   });
    // Whatever shell::run hands back is printed to stderr and the probe exits with 1, so a test
    // judges the run by the printed lines, not by the exit code.
    std::fprintf(stderr, "%s\n", failure.text.c_str());
    return 1;
}
