#pragma once
// The life of the WebView2 engine under a window: the loader, the environment, the controller,
// the initialization scripts, and the state machine of its start and of its recovery when its
// processes fail.
//
// What this backend asks of WebView2, and so all that a stand-in engine (a WebView2Loader.dll of
// its own beside the executable) has to provide:
// - WebView2Loader.dll, loaded from the executable's folder, export
//   CreateCoreWebView2EnvironmentWithOptions (browser folder always null, a user data folder,
//   our ICoreWebView2EnvironmentOptions); the result 0x80070002 means "no runtime";
// - ICoreWebView2Environment::CreateCoreWebView2Controller;
// - ICoreWebView2Controller: get_CoreWebView2, put_Bounds, MoveFocus,
//   NotifyParentWindowPositionChanged when the window moves, and Close before a new web view
//   replaces it and before the process is ended directly;
// - ICoreWebView2: AddScriptToExecuteOnDocumentCreated (all of them completed before the first
//   Navigate), Navigate, NavigateToString, ExecuteScript, add_NavigationStarting,
//   add_NavigationCompleted, add_ProcessFailed, add_NewWindowRequested;
// - event arguments: NavigationStarting get_Uri, get_NavigationId and put_Cancel,
//   NavigationCompleted get_IsSuccess, get_WebErrorStatus and get_NavigationId, ProcessFailed
//   get_ProcessFailedKind, NewWindowRequested put_Handled;
// - the options object is read through get_AdditionalBrowserArguments, get_Language,
//   get_TargetCompatibleBrowserVersion and get_AllowSingleSignOnUsingOSPrimaryAccount; any other
//   interface asked of it or of our handlers is refused with E_NOINTERFACE.
// Everything is called on the UI thread, which is a single-threaded COM apartment, and no
// handler of ours blocks or runs a message loop of its own: WebView2 does not support one inside
// its events, so what could (starting the system's browser) is done after the handler returns.
#include <windows.h>

#include <WebView2.h>

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/engine_recovery.hpp"
#include "shell/native_shell.hpp"
#include "shell/offline_page.hpp"
#include "shell/shell.hpp"
#include "shell/win32/com.hpp"

namespace brenvelt::shell {

// The id of the window timer on which an engine recovers; the window hands it to recover().
inline constexpr UINT_PTR kRecoveryTimer = 1;
// The id of the window timer on which the offline page's next attempt starts; see retry().
inline constexpr UINT_PTR kRetryTimer = 2;

// What the engines of the process share: WebView2's loader, the profile folder, and the dialog
// for a missing runtime, which is shown once.
class EngineHost {
  public:
    // WebView2Loader.dll from the executable's own folder, never from the search path.
    static std::expected<EngineHost, ShellError> load(std::string identifier);

    HRESULT create_environment(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);
    void show_missing_runtime(HWND owner);

  private:
    using CreateEnvironment =
        HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                 ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

    EngineHost(CreateEnvironment create, std::string identifier)
        : create_(create), identifier_(std::move(identifier)) {}
    std::optional<std::wstring> user_data_folder() const;

    CreateEnvironment create_;
    std::string identifier_;
    bool missing_runtime_shown_ = false;
};

// The web view of one window, from its start to its recoveries. UI thread only.
class WebViewEngine {
  public:
    WebViewEngine(EngineHost& host, NavigationHook hook, std::wstring start_url,
                  std::vector<std::wstring> scripts)
        : host_(host),
          hook_(std::move(hook)),
          start_url_(std::move(start_url)),
          scripts_(std::move(scripts)) {}
    WebViewEngine(const WebViewEngine&) = delete;
    WebViewEngine& operator=(const WebViewEngine&) = delete;

    // Starts the engine under `parent`; its steps arrive as messages of the event loop.
    void start(HWND parent);
    bool starting() const { return stage_ == Stage::Creating; }
    // Runs the event loop until the web view is ready or its start has failed.
    std::expected<void, ShellError> wait_until_started();
    // The window goes while the web view is being created.
    void abandon();

    bool has_view() const { return static_cast<bool>(view_); }
    std::expected<void, ShellError> evaluate_script(const std::string& script,
                                                    std::function<void()> done);
    // The web view fills the window's client area.
    void fit();
    // Keys go to the page, F11 included.
    void focus();
    // The recovery timer has fired.
    void recover();
    // The offline page's timer has fired: the start address is loaded again.
    void retry();
    // The window has moved: pop-ups of the page (drop-down lists) must open where it now is.
    void parent_moved();
    // Before the process is ended directly: the controller is closed, so that the browser
    // processes end and let go of the profile folder. Should the process go on after all, the
    // next use of the web view starts it again.
    void release();
    bool released() const { return released_; }
    // Starts a released web view again, at the start address.
    void restart();

  private:
    enum class Stage { Creating, Ready, Failed };

    void start_environment();
    void failed(HRESULT result, const char* what);
    void environment_created(HRESULT result, ICoreWebView2Environment* environment);
    void controller_created(HRESULT result, ICoreWebView2Controller* controller);
    void ready();
    void process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
    void arm_recovery();
    void watch_navigation_completed();
    bool offline_page_starting(const std::string& address, UINT64 navigation);
    void navigation_completed(bool success, COREWEBVIEW2_WEB_ERROR_STATUS status,
                              UINT64 navigation);

    EngineHost& host_;
    NavigationHook hook_;
    std::wstring start_url_;
    std::vector<std::wstring> scripts_;
    HWND parent_ = nullptr;

    Com<ICoreWebView2Controller> controller_;
    Com<ICoreWebView2> view_;
    Stage stage_ = Stage::Creating;
    std::string failure_;
    bool missing_runtime_ = false;
    // Renewed at each start, so that the handlers of an abandoned start find nothing.
    Presence<WebViewEngine> presence_{this};

    bool released_ = false;

    RecoveryLimiter recoveries_;
    Recovery pending_recovery_ = Recovery::None;

    // The offline page, shown in place of the engine's error page while the server cannot be
    // reached; NavigateToString's own navigation is let through and its completion ignored.
    OfflineState offline_;
    bool offline_requested_ = false;
    std::optional<UINT64> offline_navigation_;
};

}  // namespace brenvelt::shell
