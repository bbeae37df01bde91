// The shell on GTK 3 and WebKitGTK: one GtkWindow with one WebKitWebView per window.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <thread>

#include "shell/engine_recovery.hpp"
#include "shell/shell.hpp"

namespace brenvelt::shell {
namespace {

// The shell's own script world: pages cannot reach or redefine what runs there.
constexpr const char* kShellWorld = "brenvelt-shell";

// Runs in the shell's world of every top-level document, at its start. The Navigation API's
// navigate event fires in the document being navigated, before the navigation's policy is asked,
// for every navigation that the document itself or a page of its origin starts. So a navigation
// seen here is this document's own: ownNavigation(url) says whether the navigation the shell is
// asked about is one of them, forgetting it and the ones before it, and otherwise whether the
// document is alone, without frames, so that the navigation can be no other.
constexpr const char* kShellScript = R"js((() => {
  "use strict";
  const started = [];
  if (window.navigation) {
    window.navigation.addEventListener("navigate", (event) => {
      if (event.destination.sameDocument) {
        return;
      }
      started.push(event);
      if (started.length > 16) {
        started.shift();
      }
    });
  }
  window.ownNavigation = (url) => {
    const found = started.findIndex((event) => !event.defaultPrevented &&
                                               event.destination.url === url);
    if (found >= 0) {
      started.splice(0, found + 1);
      return true;
    }
    return window.frames.length === 0;
  };
})();)js";

// Asked for one navigation; a document that has not run the script above answers by its frames.
constexpr const char* kOwnNavigationQuestion =
    "return typeof ownNavigation === 'function' ? ownNavigation(url) : "
    "window.frames.length === 0;";

class GtkShell;

// What the shell keeps for one open window. Lives on the UI thread only.
struct WindowRecord {
    GtkShell* shell = nullptr;
    std::uint64_t id = 0;
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    NavigationHook hook;
    bool full_screen = false;
    // The address this shell asked the view to load; its first navigation is top-level.
    std::string api_load;
    // A top-level navigation the hook has already allowed, so that its load is not asked again.
    std::string allowed;
    // Loaded again when the web process ends; the user scripts stay with the view.
    std::string start_url;
    RecoveryLimiter recoveries;
    bool recovery_pending = false;
};

ShellError closed_window_error(const Window& window) {
    return ShellError{"the window `" + window.label + "` is closed"};
}

class GtkShell final : public ShellBackend {
  public:
    explicit GtkShell(std::shared_ptr<const config::ShellConfig> config)
        : config_(std::move(config)), ui_thread_(std::this_thread::get_id()) {}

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

    // Signal handlers, on the UI thread.
    void window_destroyed(WindowRecord* record);
    bool navigation_requested(WindowRecord* record, WebKitPolicyDecision* decision);
    void top_level_load_starting(WindowRecord* record, std::string address);
    void document_answered(std::uint64_t window_id, WebKitPolicyDecision* decision,
                           std::string address, std::optional<bool> own);
    void web_process_terminated(WindowRecord* record, WebKitWebProcessTerminationReason reason);
    void schedule_recovery(WindowRecord* record);
    void recover(std::uint64_t window_id);

  private:
    bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread_; }
    WindowRecord* record_of(std::uint64_t id);
    bool is_live(std::uint64_t id);

    // Queues `work` for the UI thread, after everything queued before it.
    void post(std::function<void()> work);
    static gboolean drain(gpointer self);

    // Runs `work` on the UI thread and waits for its answer.
    template <class Result>
    Result ask(std::function<Result()> work) {
        auto promise = std::make_shared<std::promise<Result>>();
        auto answer = promise->get_future();
        post([promise, work = std::move(work)] { promise->set_value(work()); });
        return answer.get();
    }

    void decide(WindowRecord* record, WebKitPolicyDecision* decision, const std::string& address);
    void ask_document(WindowRecord* record, WebKitPolicyDecision* decision, std::string address);

    std::shared_ptr<const config::ShellConfig> config_;
    std::thread::id ui_thread_;

    static void script_evaluated(GObject* view, GAsyncResult* result, gpointer self);

    std::mutex mutex_;  // guards the members below it
    std::condition_variable scripts_done_;
    std::deque<std::function<void()>> queue_;
    bool drain_scheduled_ = false;
    std::set<std::uint64_t> live_;
    int scripts_in_flight_ = 0;  // handed to the web view, not yet finished there

    // UI thread only.
    std::map<std::uint64_t, std::unique_ptr<WindowRecord>> windows_;
    std::uint64_t next_id_ = 1;
};

[[noreturn]] void end_process(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

// The Navigation API is built into this WebKit but off by default; the shell script needs its
// navigate event (pages see the API as they do in WebView2). Without it every navigation of a
// page with frames is judged as it loads.
WebKitSettings* view_settings() {
    WebKitSettings* settings = webkit_settings_new();
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (std::strcmp(webkit_feature_get_identifier(feature), "NavigationAPI") == 0) {
            webkit_settings_set_feature_enabled(settings, feature, TRUE);
        }
    }
    webkit_feature_list_unref(features);
    return settings;
}

void set_icon(GtkWindow* window, std::span<const std::uint8_t> png) {
    if (png.empty()) {
        return;
    }
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GError* error = nullptr;
    bool read = gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error);
    g_clear_error(&error);
    read = gdk_pixbuf_loader_close(loader, &error) && read;
    g_clear_error(&error);
    if (read) {
        if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) {
            gtk_window_set_icon(window, icon);
        }
    }
    g_object_unref(loader);
}

std::expected<Window, ShellError> GtkShell::create_window(WindowOptions options,
                                                          ShellHandle /*handle*/) {
    if (!on_ui_thread()) {
        return std::unexpected(ShellError{"windows are created on the UI thread only"});
    }
    for (const auto& [id, record] : windows_) {
        if (record->label == options.label) {
            return std::unexpected(
                ShellError{"a window labelled `" + options.label + "` already exists"});
        }
    }
    auto start = url::parse(options.start_url);
    if (!start) {
        return std::unexpected(ShellError{start.error()});
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    for (const auto& script : options.init_scripts) {
        WebKitUserScript* user_script =
            webkit_user_script_new(script.source.c_str(),
                                   script.main_frame_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME
                                                          : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, user_script);
        webkit_user_script_unref(user_script);
    }
    WebKitUserScript* own_script = webkit_user_script_new_for_world(
        kShellScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kShellWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, own_script);
    webkit_user_script_unref(own_script);
    WebKitSettings* settings = view_settings();
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content,
                                              "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_unref(content);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
    // The window holds nothing but the view, so its default size is the view's area; it is
    // also the size the window manager restores a maximized window to.
    gtk_window_set_default_size(GTK_WINDOW(window), options.inner_size.width,
                                options.inner_size.height);
    if (options.min_inner_size) {
        gtk_widget_set_size_request(GTK_WIDGET(view), options.min_inner_size->width,
                                    options.min_inner_size->height);
    }
    set_icon(GTK_WINDOW(window), config_->window_icon);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

    auto record = std::make_unique<WindowRecord>();
    record->shell = this;
    record->id = next_id_++;
    record->label = options.label;
    record->window = window;
    record->view = view;
    record->hook = std::move(options.navigation_hook);
    record->api_load = start->href();
    record->start_url = start->href();
    WindowRecord* raw = record.get();
    windows_.emplace(raw->id, std::move(record));
    {
        std::lock_guard lock(mutex_);
        live_.insert(raw->id);
    }

    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto* record = static_cast<WindowRecord*>(data);
                         record->shell->window_destroyed(record);
                     }),
                     raw);
    g_signal_connect(window, "window-state-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer data) {
                         static_cast<WindowRecord*>(data)->full_screen =
                             (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
                         return FALSE;
                     }),
                     raw);
    g_signal_connect(view, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer data) -> gboolean {
                         if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
                             return FALSE;
                         }
                         auto* record = static_cast<WindowRecord*>(data);
                         return record->shell->navigation_requested(record, decision);
                     }),
                     raw);
    g_signal_connect(view, "resource-load-started",
                     G_CALLBACK(+[](WebKitWebView* view, WebKitWebResource* resource,
                                    WebKitURIRequest* request, gpointer data) {
                         // Only the top-level document's own resource is the view's main one.
                         if (webkit_web_view_get_main_resource(view) == resource) {
                             auto* record = static_cast<WindowRecord*>(data);
                             const char* uri = webkit_uri_request_get_uri(request);
                             record->shell->top_level_load_starting(record, uri ? uri : "");
                         }
                     }),
                     raw);

    g_signal_connect(
        view, "web-process-terminated",
        G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
            auto* record = static_cast<WindowRecord*>(data);
            record->shell->web_process_terminated(record, reason);
        }),
        raw);

    if (options.maximized) {
        gtk_window_maximize(GTK_WINDOW(window));
    }
    webkit_web_view_load_uri(view, raw->api_load.c_str());
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));
    return Window{raw->id, raw->label};
}

void GtkShell::window_destroyed(WindowRecord* record) {
    {
        std::lock_guard lock(mutex_);
        live_.erase(record->id);
    }
    windows_.erase(record->id);
    if (windows_.empty()) {
        // The last window is gone: end here, so that no destructor runs while a background
        // task may still be at work.
        end_process(0);
    }
}

// WebKit asks about the navigations of every frame alike and does not say which frame one is
// for, except on redirected requests (Sec-Fetch-Dest); no part of its API, the web process's
// included, sees a navigation before this question. The hook must see top-level navigations
// only, so the rest is settled here: the view's own loads are top-level; for any other the top
// document is asked, in the shell's script world, whether the navigation is its own (see
// kShellScript), and if so the hook decides now, before anything is requested or unloaded. What
// it cannot vouch for goes ahead as a frame's; should it still be the top document's (started
// from a page of another origin), the hook is asked as its request starts (the view's main
// resource), a cancel then stopping that load.
bool GtkShell::navigation_requested(WindowRecord* record, WebKitPolicyDecision* decision) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    std::string address = uri != nullptr ? uri : "";

    SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
    FrameKind kind = frame_kind_from_fetch_dest(
        headers != nullptr ? soup_message_headers_get_one(headers, "Sec-Fetch-Dest") : nullptr);
    if (kind == FrameKind::Unknown && !record->api_load.empty() && address == record->api_load) {
        kind = FrameKind::TopLevel;
    }
    record->api_load.clear();
    // A redirect to a plain http address carries no Sec-Fetch-Dest. The view's address follows
    // the redirects of its own load before they are asked about, never those of a frame.
    if (kind == FrameKind::Unknown && webkit_navigation_action_is_redirect(action)) {
        const char* current = webkit_web_view_get_uri(record->view);
        if (current != nullptr && address == current) {
            kind = FrameKind::TopLevel;
        }
    }

    switch (kind) {
        case FrameKind::Frame:
            return false;
        case FrameKind::TopLevel:
            decide(record, decision, address);
            return true;
        case FrameKind::Unknown:
            ask_document(record, decision, std::move(address));
            return true;
    }
    return false;
}

void GtkShell::decide(WindowRecord* record, WebKitPolicyDecision* decision,
                      const std::string& address) {
    if (decide_top_level_navigation(record->hook, address) == NavigationDecision::Cancel) {
        webkit_policy_decision_ignore(decision);
        return;
    }
    record->allowed = address;
    webkit_policy_decision_use(decision);
}

struct Question {
    GtkShell* shell;
    std::uint64_t window_id;
    WebKitPolicyDecision* decision;  // one reference held until the answer
    std::string address;
};

void GtkShell::ask_document(WindowRecord* record, WebKitPolicyDecision* decision,
                            std::string address) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&builder, "{sv}", "url", g_variant_new_string(address.c_str()));
    GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&builder));
    auto* question = new Question{this, record->id, WEBKIT_POLICY_DECISION(g_object_ref(decision)),
                                  std::move(address)};
    webkit_web_view_call_async_javascript_function(
        record->view, kOwnNavigationQuestion, -1, arguments, kShellWorld, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Question> question(static_cast<Question*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), result, &error);
            std::optional<bool> own;
            if (value != nullptr && jsc_value_is_boolean(value)) {
                own = jsc_value_to_boolean(value);
            }
            if (value != nullptr) {
                g_object_unref(value);
            }
            g_clear_error(&error);
            question->shell->document_answered(question->window_id, question->decision,
                                               std::move(question->address), own);
            g_object_unref(question->decision);
        },
        question);
    g_variant_unref(arguments);
}

void GtkShell::document_answered(std::uint64_t window_id, WebKitPolicyDecision* decision,
                                 std::string address, std::optional<bool> own) {
    WindowRecord* record = record_of(window_id);
    if (record == nullptr) {
        webkit_policy_decision_ignore(decision);
        return;
    }
    if (own == true) {
        decide(record, decision, address);
        return;
    }
    // A frame's navigation, or no answer: let it go on; a top-level load is judged as it starts.
    webkit_policy_decision_use(decision);
}

void GtkShell::top_level_load_starting(WindowRecord* record, std::string address) {
    std::string allowed = std::exchange(record->allowed, {});
    if (address == allowed) {
        return;
    }
    if (decide_top_level_navigation(record->hook, address) == NavigationDecision::Cancel) {
        webkit_web_view_stop_loading(record->view);
    }
}

// A crashed or killed web process leaves the view blank; a till that runs all day loads its
// start address again by itself, a few times a minute at most. The view stays: WebKit starts a
// new web process for the load, and the user scripts are still registered with the view.
void GtkShell::web_process_terminated(WindowRecord* record,
                                      WebKitWebProcessTerminationReason reason) {
    const EngineFailure failure = reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API
                                      ? EngineFailure::Other
                                      : EngineFailure::RenderProcessExited;
    if (recovery_for(failure) == Recovery::None || record->recovery_pending) {
        return;
    }
    record->recovery_pending = true;
    schedule_recovery(record);
}

void GtkShell::schedule_recovery(WindowRecord* record) {
    struct Recover {
        GtkShell* shell;
        std::uint64_t window_id;
    };
    // Never from inside WebKit's own signal: the view goes on handling it.
    const auto delay = std::chrono::ceil<std::chrono::milliseconds>(
        record->recoveries.delay(std::chrono::steady_clock::now()));
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
        +[](gpointer data) -> gboolean {
            const auto* recover = static_cast<const Recover*>(data);
            recover->shell->recover(recover->window_id);
            return G_SOURCE_REMOVE;
        },
        new Recover{this, record->id}, +[](gpointer data) { delete static_cast<Recover*>(data); });
}

void GtkShell::recover(std::uint64_t window_id) {
    WindowRecord* record = record_of(window_id);
    if (record == nullptr) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (record->recoveries.delay(now) != std::chrono::steady_clock::duration::zero()) {
        schedule_recovery(record);
        return;
    }
    record->recoveries.record(now);
    record->recovery_pending = false;
    record->api_load = record->start_url;
    record->allowed.clear();
    webkit_web_view_load_uri(record->view, record->start_url.c_str());
}

WindowRecord* GtkShell::record_of(std::uint64_t id) {
    auto found = windows_.find(id);
    return found == windows_.end() ? nullptr : found->second.get();
}

bool GtkShell::is_live(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    return live_.contains(id);
}

void GtkShell::post(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
    if (!drain_scheduled_) {
        drain_scheduled_ = true;
        g_idle_add_full(G_PRIORITY_DEFAULT, &GtkShell::drain, this, nullptr);
    }
}

gboolean GtkShell::drain(gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(self->mutex_);
        batch.swap(self->queue_);
        self->drain_scheduled_ = false;
    }
    for (auto& work : batch) {
        work();
    }
    return G_SOURCE_REMOVE;
}

std::optional<Window> GtkShell::find_window(std::string_view label) {
    if (!on_ui_thread()) {
        return ask<std::optional<Window>>(
            [this, label = std::string(label)] { return find_window(label); });
    }
    for (const auto& [id, record] : windows_) {
        if (record->label == label) {
            return Window{id, record->label};
        }
    }
    return std::nullopt;
}

std::expected<void, ShellError> GtkShell::evaluate_script(const Window& window,
                                                          std::string script) {
    if (!on_ui_thread()) {
        if (!is_live(window.id)) {
            return std::unexpected(closed_window_error(window));
        }
        post([this, window, script = std::move(script)]() mutable {
            (void)evaluate_script(window, std::move(script));
        });
        return {};
    }
    WindowRecord* record = record_of(window.id);
    if (record == nullptr) {
        return std::unexpected(closed_window_error(window));
    }
    {
        std::lock_guard lock(mutex_);
        ++scripts_in_flight_;
    }
    webkit_web_view_evaluate_javascript(record->view, script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, &GtkShell::script_evaluated, this);
    return {};
}

void GtkShell::script_evaluated(GObject* view, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    GError* error = nullptr;
    if (JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
        g_object_unref(value);
    }
    g_clear_error(&error);
    std::lock_guard lock(self->mutex_);
    --self->scripts_in_flight_;
    self->scripts_done_.notify_all();
}

std::expected<bool, ShellError> GtkShell::is_full_screen(const Window& window) {
    if (!on_ui_thread()) {
        return ask<std::expected<bool, ShellError>>(
            [this, window] { return is_full_screen(window); });
    }
    WindowRecord* record = record_of(window.id);
    if (record == nullptr) {
        return std::unexpected(closed_window_error(window));
    }
    return record->full_screen;
}

std::expected<void, ShellError> GtkShell::set_full_screen(const Window& window, bool on) {
    if (!on_ui_thread()) {
        if (!is_live(window.id)) {
            return std::unexpected(closed_window_error(window));
        }
        post([this, window, on] { (void)set_full_screen(window, on); });
        return {};
    }
    WindowRecord* record = record_of(window.id);
    if (record == nullptr) {
        return std::unexpected(closed_window_error(window));
    }
    if (on) {
        gtk_window_fullscreen(GTK_WINDOW(record->window));
    } else {
        gtk_window_unfullscreen(GTK_WINDOW(record->window));
    }
    return {};
}

std::expected<void, ShellError> GtkShell::open_url(std::string url) {
    // GIO starts the handler that the user's desktop names for the scheme; no shell between.
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        ShellError failure{error != nullptr ? error->message : "no application opens " + url};
        g_clear_error(&error);
        return std::unexpected(std::move(failure));
    }
    return {};
}

std::expected<void, ShellError> GtkShell::spawn_task(std::function<void()> task) {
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

void GtkShell::clean_up_before_exit() {
    // What the caller posted before (the page's last events) reaches the page before the
    // process ends; a page that hangs may hold the exit up for a bounded time only. The shell
    // stays as it is: when the installer cannot be started the process goes on, and the page
    // must still hear of it.
    if (on_ui_thread()) {
        drain(this);
    } else {
        auto flushed = std::make_shared<std::promise<void>>();
        auto barrier = flushed->get_future();
        post([flushed] { flushed->set_value(); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        if (barrier.wait_until(deadline) == std::future_status::ready) {
            std::unique_lock lock(mutex_);
            scripts_done_.wait_until(lock, deadline, [this] { return scripts_in_flight_ == 0; });
        }
    }
    std::fflush(stdout);
    std::fflush(stderr);
}

}  // namespace

ShellError run(std::shared_ptr<const config::ShellConfig> config, std::vector<Facility> facilities,
               SetupStep setup) {
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = std::getenv("DISPLAY");
        return ShellError{std::string("cannot open the display") +
                          (display != nullptr && *display != '\0'
                               ? std::string(" \"") + display + "\""
                               : std::string(": DISPLAY is not set"))};
    }
    if (auto checked = check_facilities(*config, facilities); !checked) {
        return checked.error();
    }

    auto backend = std::make_shared<GtkShell>(config);
    struct Start {
        ShellHandle handle;
        SetupStep setup;
    };
    // The setup step runs once the loop is running, before any window exists.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
            std::unique_ptr<Start> start(static_cast<Start*>(data));
            if (auto done = start->setup(start->handle); !done) {
                std::fprintf(stderr, "%s\n", setup_failure_line(done.error()).c_str());
                end_process(1);
            }
            return G_SOURCE_REMOVE;
        },
        new Start{ShellHandle(config, backend), std::move(setup)}, nullptr);
    gtk_main();
    end_process(0);
}

}  // namespace brenvelt::shell
