// The shell on GTK 3 and WebKitGTK: one GtkWindow with one WebKitWebView per window.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <span>

#include "shell/engine_recovery.hpp"
#include "shell/native_shell.hpp"
#include "shell/offline_page.hpp"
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

// One GtkWindow holding one WebKitWebView. UI thread only.
class GtkNativeWindow final : public NativeWindow {
  public:
    GtkNativeWindow(NativeShell& shell, std::uint64_t id, NavigationHook hook,
                    std::string start_url)
        : shell_(shell),
          id_(id),
          hook_(std::move(hook)),
          api_load_(start_url),
          start_url_(std::move(start_url)) {}

    // Makes the widgets, connects their signals and starts loading the start address.
    void open(const WindowOptions& options, std::span<const std::uint8_t> icon);

    std::expected<void, ShellError> evaluate_script(const std::string& script,
                                                    std::function<void()> done) override;
    bool is_full_screen() const override { return full_screen_; }
    std::expected<void, ShellError> set_full_screen(bool on) override;

  private:
    // Signal handlers.
    bool navigation_requested(WebKitPolicyDecision* decision);
    void top_level_load_starting(const std::string& address);
    void web_process_terminated(WebKitWebProcessTerminationReason reason);

    void decide(WebKitPolicyDecision* decision, const std::string& address);
    void ask_document(WebKitPolicyDecision* decision, std::string address);
    void document_answered(WebKitPolicyDecision* decision, const std::string& address,
                           std::optional<bool> own);
    void schedule_recovery();
    void recover();
    bool top_level_load_failed(const GError* error);
    void top_level_load_changed(WebKitLoadEvent event);
    void show_offline_page(std::chrono::seconds retry_in);
    void cancel_retry();
    void retry();

    NativeShell& shell_;
    std::uint64_t id_;
    NavigationHook hook_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    bool full_screen_ = false;
    // The address this shell asked the view to load; its first navigation is top-level.
    std::string api_load_;
    // A top-level navigation the hook has already allowed, so that its load is not asked again.
    std::string allowed_;
    // Loaded again when the web process ends; the user scripts stay with the view.
    std::string start_url_;
    RecoveryLimiter recoveries_;
    bool recovery_pending_ = false;
    // The offline page: shown in place of the engine's error page while the server cannot be
    // reached, with the start address loaded again on a timer.
    OfflineState offline_;
    bool offline_loading_ = false;  // the next commit is the offline page's own
    guint retry_timer_ = 0;
    Presence<GtkNativeWindow> presence_{this};
};

class GtkPlatform final : public NativePlatform {
  public:
    explicit GtkPlatform(std::shared_ptr<const config::ShellConfig> config)
        : config_(std::move(config)) {}

    void wake(NativeShell& shell) override {
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            +[](gpointer data) -> gboolean {
                static_cast<NativeShell*>(data)->drain();
                return G_SOURCE_REMOVE;
            },
            &shell, nullptr);
    }
    std::expected<std::unique_ptr<NativeWindow>, ShellError> open_window(
        NativeShell& shell, std::uint64_t id, WindowOptions options,
        const url::Url& start) override {
        auto window = std::make_unique<GtkNativeWindow>(
            shell, id, std::move(options.navigation_hook), start.href());
        window->open(options, config_->window_icon);
        return window;
    }
    std::expected<void, ShellError> open_url(const std::string& url) override;

  private:
    std::shared_ptr<const config::ShellConfig> config_;
};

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

void GtkNativeWindow::open(const WindowOptions& options, std::span<const std::uint8_t> icon) {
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
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content,
                                         "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_unref(content);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), options.title.c_str());
    // The window holds nothing but the view, so its default size is the view's area; it is
    // also the size the window manager restores a maximized window to.
    gtk_window_set_default_size(GTK_WINDOW(window_), options.inner_size.width,
                                options.inner_size.height);
    if (options.min_inner_size) {
        gtk_widget_set_size_request(GTK_WIDGET(view_), options.min_inner_size->width,
                                    options.min_inner_size->height);
    }
    set_icon(GTK_WINDOW(window_), icon);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto* self = static_cast<GtkNativeWindow*>(data);
                         self->shell_.window_closed(self->id_);
                     }),
                     this);
    g_signal_connect(window_, "window-state-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer data) {
                         static_cast<GtkNativeWindow*>(data)->full_screen_ =
                             (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
                         return FALSE;
                     }),
                     this);
    g_signal_connect(view_, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer data) -> gboolean {
                         if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
                             return FALSE;
                         }
                         return static_cast<GtkNativeWindow*>(data)->navigation_requested(decision);
                     }),
                     this);
    g_signal_connect(
        view_, "resource-load-started",
        G_CALLBACK(+[](WebKitWebView* view, WebKitWebResource* resource, WebKitURIRequest* request,
                       gpointer data) {
            // Only the top-level document's own resource is the view's main one.
            if (webkit_web_view_get_main_resource(view) == resource) {
                const char* uri = webkit_uri_request_get_uri(request);
                static_cast<GtkNativeWindow*>(data)->top_level_load_starting(uri ? uri : "");
            }
        }),
        this);
    g_signal_connect(
        view_, "web-process-terminated",
        G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
            static_cast<GtkNativeWindow*>(data)->web_process_terminated(reason);
        }),
        this);

    g_signal_connect(view_, "load-failed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError* error,
                                    gpointer data) -> gboolean {
                         return static_cast<GtkNativeWindow*>(data)->top_level_load_failed(error);
                     }),
                     this);
    g_signal_connect(view_, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         static_cast<GtkNativeWindow*>(data)->top_level_load_changed(event);
                     }),
                     this);

    if (options.maximized) {
        gtk_window_maximize(GTK_WINDOW(window_));
    }
    webkit_web_view_load_uri(view_, api_load_.c_str());
    gtk_widget_show_all(window_);
    gtk_window_present(GTK_WINDOW(window_));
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
bool GtkNativeWindow::navigation_requested(WebKitPolicyDecision* decision) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    std::string address = uri != nullptr ? uri : "";

    SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
    FrameKind kind = frame_kind_from_fetch_dest(
        headers != nullptr ? soup_message_headers_get_one(headers, "Sec-Fetch-Dest") : nullptr);
    if (kind == FrameKind::Unknown && !api_load_.empty() && address == api_load_) {
        kind = FrameKind::TopLevel;
    }
    api_load_.clear();
    // A redirect to a plain http address carries no Sec-Fetch-Dest. The view's address follows
    // the redirects of its own load before they are asked about, never those of a frame.
    if (kind == FrameKind::Unknown && webkit_navigation_action_is_redirect(action)) {
        const char* current = webkit_web_view_get_uri(view_);
        if (current != nullptr && address == current) {
            kind = FrameKind::TopLevel;
        }
    }

    switch (kind) {
        case FrameKind::Frame:
            return false;
        case FrameKind::TopLevel:
            decide(decision, address);
            return true;
        case FrameKind::Unknown:
            ask_document(decision, std::move(address));
            return true;
    }
    return false;
}

void GtkNativeWindow::decide(WebKitPolicyDecision* decision, const std::string& address) {
    if (decide_top_level_navigation(hook_, address) == NavigationDecision::Cancel) {
        webkit_policy_decision_ignore(decision);
        return;
    }
    allowed_ = address;
    webkit_policy_decision_use(decision);
}

struct Question {
    Presence<GtkNativeWindow>::Watch window;
    WebKitPolicyDecision* decision;  // one reference held until the answer
    std::string address;
};

void GtkNativeWindow::ask_document(WebKitPolicyDecision* decision, std::string address) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&builder, "{sv}", "url", g_variant_new_string(address.c_str()));
    GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&builder));
    auto* question = new Question{presence_.watch(), WEBKIT_POLICY_DECISION(g_object_ref(decision)),
                                  std::move(address)};
    webkit_web_view_call_async_javascript_function(
        view_, kOwnNavigationQuestion, -1, arguments, kShellWorld, nullptr, nullptr,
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
            if (auto* window = Presence<GtkNativeWindow>::find(question->window)) {
                window->document_answered(question->decision, question->address, own);
            } else {
                webkit_policy_decision_ignore(question->decision);
            }
            g_object_unref(question->decision);
        },
        question);
    g_variant_unref(arguments);
}

void GtkNativeWindow::document_answered(WebKitPolicyDecision* decision, const std::string& address,
                                        std::optional<bool> own) {
    if (own == true) {
        decide(decision, address);
        return;
    }
    // A frame's navigation, or no answer: let it go on; a top-level load is judged as it starts.
    webkit_policy_decision_use(decision);
}

void GtkNativeWindow::top_level_load_starting(const std::string& address) {
    std::string allowed = std::exchange(allowed_, {});
    if (address == allowed) {
        return;
    }
    if (decide_top_level_navigation(hook_, address) == NavigationDecision::Cancel) {
        webkit_web_view_stop_loading(view_);
    }
}

// A crashed or killed web process leaves the view blank; a till that runs all day loads its
// start address again by itself, a few times a minute at most. The view stays: WebKit starts a
// new web process for the load, and the user scripts are still registered with the view.
void GtkNativeWindow::web_process_terminated(WebKitWebProcessTerminationReason reason) {
    const EngineFailure failure = reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API
                                      ? EngineFailure::Other
                                      : EngineFailure::RenderProcessExited;
    if (recovery_for(failure) == Recovery::None || recovery_pending_) {
        return;
    }
    recovery_pending_ = true;
    schedule_recovery();
}

void GtkNativeWindow::schedule_recovery() {
    // Never from inside WebKit's own signal: the view goes on handling it.
    const auto delay = std::chrono::ceil<std::chrono::milliseconds>(
        recoveries_.delay(std::chrono::steady_clock::now()));
    using Watch = Presence<GtkNativeWindow>::Watch;
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
        +[](gpointer data) -> gboolean {
            if (auto* window = Presence<GtkNativeWindow>::find(*static_cast<const Watch*>(data))) {
                window->recover();
            }
            return G_SOURCE_REMOVE;
        },
        new Watch(presence_.watch()), +[](gpointer data) { delete static_cast<Watch*>(data); });
}

void GtkNativeWindow::recover() {
    if (recoveries_.admit(std::chrono::steady_clock::now()) !=
        std::chrono::steady_clock::duration::zero()) {
        schedule_recovery();
        return;
    }
    recovery_pending_ = false;
    api_load_ = start_url_;
    allowed_.clear();
    webkit_web_view_load_uri(view_, start_url_.c_str());
}

// How WebKit (over libsoup and GIO) reports a main resource that could not be loaded.
LoadFailure load_failure_of(const GError* error) {
    if (error == nullptr) {
        return LoadFailure::Other;
    }
    if (error->domain == G_RESOLVER_ERROR) {
        return LoadFailure::NameNotResolved;
    }
    if (error->domain == G_TLS_ERROR) {
        return LoadFailure::Tls;
    }
    if (error->domain == WEBKIT_POLICY_ERROR) {
        return LoadFailure::Cancelled;  // the navigation policy or a download took the load
    }
    if (error->domain == WEBKIT_NETWORK_ERROR) {
        return error->code == WEBKIT_NETWORK_ERROR_CANCELLED ? LoadFailure::Cancelled
                                                             : LoadFailure::Other;
    }
    if (error->domain == G_IO_ERROR) {
        switch (error->code) {
            case G_IO_ERROR_CANCELLED:
                return LoadFailure::Cancelled;
            case G_IO_ERROR_CONNECTION_REFUSED:
            case G_IO_ERROR_HOST_UNREACHABLE:
            case G_IO_ERROR_NETWORK_UNREACHABLE:
            case G_IO_ERROR_PROXY_FAILED:
                return LoadFailure::ConnectionRefused;
            case G_IO_ERROR_CONNECTION_CLOSED:
            case G_IO_ERROR_NOT_CONNECTED:
            case G_IO_ERROR_PARTIAL_INPUT:
                return LoadFailure::ConnectionReset;
            case G_IO_ERROR_TIMED_OUT:
                return LoadFailure::TimedOut;
            default:
                return LoadFailure::Other;
        }
    }
    return LoadFailure::Other;
}

// WebKit raises load-failed for the top-level document only: a frame's failure or a failed
// request of a loaded page never comes here, and an HTTP error answer is a document that loads.
bool GtkNativeWindow::top_level_load_failed(const GError* error) {
    const auto retry_in = offline_.load_failed(load_failure_of(error));
    if (!retry_in) {
        return false;
    }
    show_offline_page(*retry_in);
    return true;
}

void GtkNativeWindow::top_level_load_changed(WebKitLoadEvent event) {
    if (event != WEBKIT_LOAD_COMMITTED) {
        return;
    }
    // The offline page comes with no HTTP answer; should its load have been replaced before it
    // committed, the next document that has one is the application's.
    WebKitWebResource* resource = webkit_web_view_get_main_resource(view_);
    WebKitURIResponse* response =
        resource != nullptr ? webkit_web_resource_get_response(resource) : nullptr;
    const bool answered = response != nullptr && webkit_uri_response_get_status_code(response) != 0;
    if (std::exchange(offline_loading_, false) && !answered) {
        return;
    }
    // A document of the application (or of whatever the policy let in) is in place.
    offline_.application_loaded();
    cancel_retry();
}

// Shown as the content of the start address, so that the page's button, a link to it, is a
// navigation like any other, and the user scripts run in it as in every top-level document.
void GtkNativeWindow::show_offline_page(std::chrono::seconds retry_in) {
    cancel_retry();
    offline_loading_ = true;
    api_load_ = start_url_;
    allowed_.clear();
    const std::string page = offline_page_html(start_url_, retry_in);
    webkit_web_view_load_alternate_html(view_, page.c_str(), start_url_.c_str(),
                                        start_url_.c_str());
    using Watch = Presence<GtkNativeWindow>::Watch;
    retry_timer_ = g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(retry_in.count()),
        +[](gpointer data) -> gboolean {
            if (auto* window = Presence<GtkNativeWindow>::find(*static_cast<const Watch*>(data))) {
                window->retry_timer_ = 0;
                window->retry();
            }
            return G_SOURCE_REMOVE;
        },
        new Watch(presence_.watch()), +[](gpointer data) { delete static_cast<Watch*>(data); });
}

void GtkNativeWindow::cancel_retry() {
    if (retry_timer_ != 0) {
        g_source_remove(std::exchange(retry_timer_, 0));
    }
}

void GtkNativeWindow::retry() {
    api_load_ = start_url_;
    allowed_.clear();
    webkit_web_view_load_uri(view_, start_url_.c_str());
}

std::expected<void, ShellError> GtkNativeWindow::evaluate_script(const std::string& script,
                                                                 std::function<void()> done) {
    webkit_web_view_evaluate_javascript(
        view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
            GError* error = nullptr;
            if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view),
                                                                             result, &error)) {
                g_object_unref(value);
            }
            g_clear_error(&error);
            (*done)();
        },
        new std::function<void()>(std::move(done)));
    return {};
}

std::expected<void, ShellError> GtkNativeWindow::set_full_screen(bool on) {
    if (on) {
        gtk_window_fullscreen(GTK_WINDOW(window_));
    } else {
        gtk_window_unfullscreen(GTK_WINDOW(window_));
    }
    return {};
}

std::expected<void, ShellError> GtkPlatform::open_url(const std::string& url) {
    // GIO starts the handler that the user's desktop names for the scheme; no shell between.
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        ShellError failure{error != nullptr ? error->message : "no application opens " + url};
        g_clear_error(&error);
        return std::unexpected(std::move(failure));
    }
    return {};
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
    auto shell = std::make_shared<NativeShell>(std::make_unique<GtkPlatform>(config));
    // The setup step runs once the loop is running, before any window exists.
    shell->start(std::move(setup), ShellHandle(config, shell));
    gtk_main();
    end_process(0);
}

}  // namespace brenvelt::shell
