#pragma once
// The web shell: one event loop on the UI thread, windows with a web view each, and a task run
// time. The rest of the program reaches it only through ShellHandle, which any thread may hold.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/shell_config.hpp"
#include "url/url.hpp"

namespace brenvelt::shell {

// The label of the program's only window: the setup step creates it, and the page channel finds
// it by this label.
inline constexpr std::string_view kMainWindowLabel = "main";

enum class NavigationDecision { Allow, Cancel };

// Called on the UI thread before every top-level navigation starts, redirects included.
using NavigationHook = std::function<NavigationDecision(const url::Url&)>;

struct ShellError {
    std::string text;
};

struct Size {
    int width = 0;
    int height = 0;
};

struct InitScript {
    std::string source;
    bool main_frame_only = true;
};

struct WindowOptions {
    std::string label;
    std::string start_url;
    std::string title;
    Size inner_size;
    std::optional<Size> min_inner_size;
    bool maximized = false;
    std::vector<InitScript> init_scripts;
    NavigationHook navigation_hook;
};

// Names a window; operations on a window that has closed since fail with an error.
struct Window {
    std::uint64_t id = 0;
    std::string label;
};

class ShellHandle;

// What a shell implementation provides: NativeShell over a platform's windows (GTK, Win32), or a
// test's own. Every member may be called from any thread unless noted.
class ShellBackend {
  public:
    virtual ~ShellBackend() = default;
    // UI thread only (the setup step runs there).
    virtual std::expected<Window, ShellError> create_window(WindowOptions options,
                                                            ShellHandle handle) = 0;
    virtual std::optional<Window> find_window(std::string_view label) = 0;
    virtual std::expected<void, ShellError> evaluate_script(const Window& window,
                                                            std::string script) = 0;
    virtual std::expected<bool, ShellError> is_full_screen(const Window& window) = 0;
    virtual std::expected<void, ShellError> set_full_screen(const Window& window, bool on) = 0;
    // Opens an address with the system's default handler, never through a shell.
    virtual std::expected<void, ShellError> open_url(std::string url) = 0;
    // Fails only when no task can be started (no thread to be had); the task has not run then.
    virtual std::expected<void, ShellError> spawn_task(std::function<void()> task) = 0;
    // Before the process is ended directly: hands the windows what was posted to them before
    // (waiting a bounded time for it) and flushes. The shell goes on working afterwards, since
    // the caller may not end the process after all (an installer that cannot be started).
    virtual void clean_up_before_exit() = 0;
};

class ShellHandle {
  public:
    ShellHandle(std::shared_ptr<const config::ShellConfig> config,
                std::shared_ptr<ShellBackend> backend)
        : config_(std::move(config)), backend_(std::move(backend)) {}

    const config::ShellConfig& config() const { return *config_; }

    std::expected<Window, ShellError> create_window(WindowOptions options) const {
        return backend_->create_window(std::move(options), *this);
    }
    std::optional<Window> find_window(std::string_view label) const {
        return backend_->find_window(label);
    }
    std::expected<void, ShellError> evaluate_script(const Window& window,
                                                    std::string script) const {
        return backend_->evaluate_script(window, std::move(script));
    }
    std::expected<bool, ShellError> is_full_screen(const Window& window) const {
        return backend_->is_full_screen(window);
    }
    std::expected<void, ShellError> set_full_screen(const Window& window, bool on) const {
        return backend_->set_full_screen(window, on);
    }
    std::expected<void, ShellError> open_url(std::string url) const {
        return backend_->open_url(std::move(url));
    }
    // The task runs to its end even though nothing keeps a handle on it.
    std::expected<void, ShellError> spawn_task(std::function<void()> task) const {
        return backend_->spawn_task(std::move(task));
    }
    void clean_up_before_exit() const { backend_->clean_up_before_exit(); }

  private:
    std::shared_ptr<const config::ShellConfig> config_;
    std::shared_ptr<ShellBackend> backend_;
};

// A facility registered with the shell; its settings are checked when the shell starts and a
// refusal fails the start.
struct Facility {
    std::string key;
    std::function<std::expected<void, std::string>(const config::ShellConfig&)> check_settings;
};

using SetupStep = std::function<std::expected<void, ShellError>(ShellHandle)>;

// Runs the event loop on the calling thread and calls `setup` once when it is ready. Returns
// only when the start fails, with the cause; when the last window closes the process exits
// with status 0, and a failing setup step ends the process with "Failed to setup app: " and
// the error on standard error.
ShellError run(std::shared_ptr<const config::ShellConfig> config, std::vector<Facility> facilities,
               SetupStep setup);

// The parts of `run` that need no display, shared by every backend.

// Asks each facility, in order, to check its settings; the first refusal names its key:
// "the settings of facility `updater` are not valid: " and the facility's text.
std::expected<void, ShellError> check_facilities(const config::ShellConfig& config,
                                                 const std::vector<Facility>& facilities);

// The line written to standard error when the setup step fails (without the line feed).
std::string setup_failure_line(const ShellError& error);

// The answer for one top-level navigation to `address` as the web view serializes it: the
// hook's, or Allow without asking when the address does not parse or there is no hook.
NavigationDecision decide_top_level_navigation(const NavigationHook& hook,
                                               std::string_view address);

// The text to register for `script` with an engine that runs its document-start scripts in
// every frame (WebView2): a main-frame script is wrapped so that it runs only in the top-level
// document. `window` and `top` cannot be redefined by a page, and no page script has run yet
// when it starts. The source then runs as a block: `let`, `const` and `class` declarations stay
// inside it.
std::string engine_init_script(const InitScript& script);

// Which frame a navigation request is for, read from its Sec-Fetch-Dest header (null when the
// request has none): "document" is the top-level document, any other value a frame.
enum class FrameKind { TopLevel, Frame, Unknown };
FrameKind frame_kind_from_fetch_dest(const char* fetch_dest);

}  // namespace brenvelt::shell
