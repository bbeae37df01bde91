/*
 * Creates a WebView2 web view inside a parent window through a chain of asynchronous steps:
 * environment, controller, core view, event handlers, initialization scripts, and then navigation
 * to the start address. EngineHost loads the WebView2 loader from beside the executable and
 * creates environments with fixed browser arguments and a per-user profile folder. Every
 * completion and event handler holds a watch from presence_ and finds its engine anew, so answers
 * from an attempt that release, restart or abandon has renewed away are dropped. While the stage
 * is Creating, failures record a message that wait_until_started returns. After that, crashed
 * engine processes and failed page loads are handled through two timers on the parent window,
 * which recover and retry act on.
 */
#include "shell/win32/engine.hpp"

#include <commctrl.h>
#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <utility>

#include "os/os.hpp"
#include "shell/missing_runtime.hpp"
#include "shell/win32/text.hpp"

namespace brenvelt::shell {
namespace {

// The browser arguments WebView2 gets; nothing of the program's own is added.
constexpr const wchar_t* kBrowserArguments =
    L"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection";

}  // namespace

// Each step that can fail (the executable's path, loading the loader, finding its factory) returns
// an error that names the step and the loader's path.
std::expected<EngineHost, ShellError> EngineHost::load(std::string identifier) {
    auto program = os::executable_path();
    if (!program) {
        return std::unexpected(
            ShellError{"the program's own path is unknown: " + program.error().text()});
    }
    // A full path, so only the copy beside the executable is loaded and the DLL search order plays
    // no part.
    const std::filesystem::path path = program->parent_path() / L"WebView2Loader.dll";
    HMODULE loader = ::LoadLibraryW(path.c_str());
    if (loader == nullptr) {
        return std::unexpected(ShellError{"the WebView2 loader " + os::path_to_utf8(path) +
                                          " could not be loaded: " + os::last_error().text()});
    }
    FARPROC create = ::GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions");
    if (create == nullptr) {
        return std::unexpected(ShellError{"the WebView2 loader " + os::path_to_utf8(path) +
                                          " has no CreateCoreWebView2EnvironmentWithOptions"});
    }
    // GetProcAddress gives a FARPROC; going through void* converts it to the factory's own
    // function pointer type.
    return EngineHost(reinterpret_cast<CreateEnvironment>(reinterpret_cast<void*>(create)),
                      std::move(identifier));
}

// Returns nullopt when the local application data folder cannot be had, and the environment then
// uses WebView2's default folder.
std::optional<std::wstring> EngineHost::user_data_folder() const {
    // WebView2's own default is a folder beside the executable, which an installation under
    // Program Files cannot write to; the profile goes to the user's local application data.
    PWSTR local = nullptr;
    // SHGetKnownFolderPath requires its buffer to be freed even when it fails; freeing a null
    // pointer does nothing.
    if (FAILED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local))) {
        ::CoTaskMemFree(local);
        return std::nullopt;
    }
    // The identifier names the profile's subfolder under the local application data folder.
    std::wstring folder = std::wstring(local) + L"\\" + wide(identifier_);
    ::CoTaskMemFree(local);
    return folder;
}

HRESULT EngineHost::create_environment(
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
    // adopt takes the one reference the new object starts with; it is released when this function
    // returns, so WebView2 must take its own reference to keep the options.
    auto options = Com<ICoreWebView2EnvironmentOptions>::adopt(
        new EnvironmentOptions(kBrowserArguments, L"" BRENVELT_WEBVIEW2_TARGET_VERSION));
    const auto folder = user_data_folder();
    // A null browser folder asks WebView2 for the installed runtime; a null data folder selects
    // its default profile location.
    return create_(nullptr, folder ? folder->c_str() : nullptr, options.get(), done);
}

// The dialog is shown at most once per host: the exchange returns the earlier flag and sets it.
void EngineHost::show_missing_runtime(HWND owner) {
    if (std::exchange(missing_runtime_shown_, true)) {
        return;
    }
    const std::wstring title = wide(kMissingRuntimeTitle);
    const std::wstring content = wide(missing_runtime_content());
    TASKDIALOGCONFIG dialog{};
    dialog.cbSize = sizeof dialog;
    // owner may be null, and the dialog then has no parent window.
    dialog.hwndParent = owner;
    dialog.dwFlags = TDF_ENABLE_HYPERLINKS | TDF_ALLOW_DIALOG_CANCELLATION;
    dialog.dwCommonButtons = TDCBF_OK_BUTTON;
    dialog.pszWindowTitle = title.c_str();
    dialog.pszMainIcon = TD_ERROR_ICON;
    dialog.pszContent = content.c_str();
    // A lambda without captures converts to the plain function pointer the dialog needs; for a
    // clicked link, lparam carries its address, which the system's default handler opens.
    dialog.pfCallback = [](HWND, UINT notification, WPARAM, LPARAM lparam, LONG_PTR) -> HRESULT {
        if (notification == TDN_HYPERLINK_CLICKED && lparam != 0) {
            ::ShellExecuteW(nullptr, L"open", reinterpret_cast<LPCWSTR>(lparam), nullptr, nullptr,
                            SW_SHOWNORMAL);
        }
        return S_OK;
    };
    ::TaskDialogIndirect(&dialog, nullptr, nullptr, nullptr);
}

// Creation continues asynchronously after this returns; wait_until_started pumps messages until it
// ends.
void WebViewEngine::start(HWND parent) {
    parent_ = parent;
    start_environment();
}

void WebViewEngine::start_environment() {
    // Renewing the presence voids the watches of any earlier attempt, and the old controller and
    // view are dropped, so a second start begins clean.
    presence_.renew();
    controller_.reset();
    view_.reset();
    // Each step finds its engine anew: its window may have closed, or started it once more.
    auto done = EnvironmentDone::make(
        [watch = presence_.watch()](HRESULT result, ICoreWebView2Environment* environment) {
            if (WebViewEngine* engine = Presence<WebViewEngine>::find(watch)) {
                engine->environment_created(result, environment);
            }
            return S_OK;
        });
    const HRESULT started = host_.create_environment(done.get());
    // A synchronous refusal is reported the same way as a failed completion.
    if (FAILED(started)) {
        failed(started, "the WebView2 environment could not be created");
    }
}

void WebViewEngine::environment_created(HRESULT result, ICoreWebView2Environment* environment) {
    // A success code with a null environment still counts as failure, reported as E_UNEXPECTED so
    // the message carries a code.
    if (FAILED(result) || environment == nullptr) {
        failed(FAILED(result) ? result : E_UNEXPECTED,
               "the WebView2 environment could not be created");
        return;
    }
    auto done = ControllerDone::make(
        [watch = presence_.watch()](HRESULT result, ICoreWebView2Controller* controller) {
            if (WebViewEngine* engine = Presence<WebViewEngine>::find(watch)) {
                engine->controller_created(result, controller);
            }
            return S_OK;
        });
    // The controller is created as a child of the parent window recorded by start.
    const HRESULT started = environment->CreateCoreWebView2Controller(parent_, done.get());
    if (FAILED(started)) {
        failed(started, "the web view could not be created");
    }
}

// WebView2's completions arrive through the calling thread's message queue, so this loop runs
// until one of them, or failed or abandon, moves the stage off Creating.
std::expected<void, ShellError> WebViewEngine::wait_until_started() {
    MSG message;
    while (stage_ == Stage::Creating) {
        const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
        // GetMessageW returns 0 on WM_QUIT; the quit is posted again so the outer event loop also
        // sees it and ends with the same exit code.
        if (got == 0) {
            ::PostQuitMessage(static_cast<int>(message.wParam));
            stage_ = Stage::Failed;
            failure_ = "the event loop ended while the web view was being created";
            break;
        }
        if (got == -1) {
            stage_ = Stage::Failed;
            failure_ = "the event loop failed: " + system_message(::GetLastError());
            break;
        }
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    // The missing-runtime dialog is shown here, after the loop, with the window as owner only when
    // it is visible.
    if (std::exchange(missing_runtime_, false)) {
        host_.show_missing_runtime(::IsWindowVisible(parent_) ? parent_ : nullptr);
    }
    if (stage_ == Stage::Failed) {
        return std::unexpected(ShellError{failure_});
    }
    return {};
}

// A window closed during creation ends wait_until_started with this failure; renewing the presence
// drops every pending answer.
void WebViewEngine::abandon() {
    if (stage_ == Stage::Creating) {
        stage_ = Stage::Failed;
        failure_ = "the window was closed while its web view was being created";
    }
    presence_.renew();
}

void WebViewEngine::failed(HRESULT result, const char* what) {
    if (stage_ != Stage::Creating) {
        return;  // a new engine for a running window: the window stays as it is
    }
    stage_ = Stage::Failed;
    // A result classed as a missing runtime gets the fixed missing-runtime error in place of the
    // generic text.
    if (is_missing_runtime(static_cast<std::uint32_t>(result))) {
        // The dialog waits for the end of the start: a modal loop may not run inside the
        // engine's completion handlers, where this may be.
        missing_runtime_ = true;
        failure_ = std::string(kMissingRuntimeError);
        return;
    }
    failure_ = std::string(what) + ": " + hresult_text(result);
}

void WebViewEngine::controller_created(HRESULT result, ICoreWebView2Controller* controller) {
    if (FAILED(result) || controller == nullptr) {
        failed(FAILED(result) ? result : E_UNEXPECTED, "the web view could not be created");
        return;
    }
    // share adds a reference, since the caller keeps the one that comes with the argument.
    controller_ = Com<ICoreWebView2Controller>::share(controller);
    // put releases any earlier view and lends its slot as the out-parameter.
    const HRESULT got = controller->get_CoreWebView2(view_.put());
    if (FAILED(got) || !view_) {
        failed(FAILED(got) ? got : E_UNEXPECTED, "the web view could not be created");
        return;
    }
    // One watch serves every handler of this attempt; a renewed presence silences them all
    // together.
    const auto watch = presence_.watch();

    // The tokens are never kept, so the handlers are not removed here; they go with the view.
    EventRegistrationToken token{};
    view_->add_NavigationStarting(
        NavigationStarting::make([watch](ICoreWebView2*,
                                         ICoreWebView2NavigationStartingEventArgs* args) {
            WebViewEngine* engine = Presence<WebViewEngine>::find(watch);
            LPWSTR uri = nullptr;
            // With no engine, or no address to be had, the navigation is left to proceed.
            if (engine == nullptr || FAILED(args->get_Uri(&uri))) {
                return S_OK;
            }
            // A null address is treated as the empty string, which the hook's decision then allows
            // because it does not parse.
            const std::string address = narrow(uri != nullptr ? uri : L"");
            ::CoTaskMemFree(uri);
            UINT64 navigation = 0;
            // If the id cannot be read it stays 0.
            args->get_NavigationId(&navigation);
            // The shell's own offline page passes without asking the hook.
            if (engine->offline_page_starting(address, navigation)) {
                return S_OK;
            }
            // Only the top-level document's navigations, redirects included, are raised here;
            // frames have an event of their own, which the shell does not listen to.
            if (decide_top_level_navigation(engine->hook_, address) == NavigationDecision::Cancel) {
                args->put_Cancel(TRUE);
            }
            return S_OK;
        }).get(),
        &token);
    view_->add_ProcessFailed(
        ProcessFailed::make([watch](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
            COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
            if (WebViewEngine* engine = Presence<WebViewEngine>::find(watch);
                engine != nullptr && SUCCEEDED(args->get_ProcessFailedKind(&kind))) {
                engine->process_failed(kind);
            }
            return S_OK;
        }).get(),
        &token);
    watch_navigation_completed();
    // A page may not open windows of its own: they would escape the navigation hook.
    view_->add_NewWindowRequested(
        NewWindowRequested::make([](ICoreWebView2*,
                                    ICoreWebView2NewWindowRequestedEventArgs* args) {
            // Marking the request handled without supplying a new window drops it, so no window
            // opens.
            args->put_Handled(TRUE);
            return S_OK;
        }).get(),
        &token);
    fit();

    // With no initialization scripts the first navigation can start at once.
    if (scripts_.empty()) {
        ready();
        return;
    }
    // The scripts must all be in place before the first navigation starts.
    auto waiting = std::make_shared<std::size_t>(scripts_.size());
    for (const auto& script : scripts_) {
        const HRESULT added = view_->AddScriptToExecuteOnDocumentCreated(
            script.c_str(), ScriptAdded::make([watch, waiting](HRESULT result, LPCWSTR) {
                                WebViewEngine* engine = Presence<WebViewEngine>::find(watch);
                                if (engine == nullptr || *waiting == 0) {
                                    return S_OK;
                                }
                                if (FAILED(result)) {
                                    *waiting = 0;
                                    engine->failed(result,
                                                   "an initialization script could not be added");
                                    return S_OK;
                                }
                                if (--*waiting == 0) {
                                    engine->ready();
                                }
                                return S_OK;
                            }).get());
        // A synchronous refusal stops the loop; zeroing the counter keeps completions of scripts
        // already added from calling ready.
        if (FAILED(added)) {
            *waiting = 0;
            failed(added, "an initialization script could not be added");
            return;
        }
    }
}

// After a restart the stage is already Ready and stays so; the start address is loaded either way.
void WebViewEngine::ready() {
    if (stage_ == Stage::Creating) {
        stage_ = Stage::Ready;
    }
    view_->Navigate(start_url_.c_str());
    // Focus moves into the web view only when its window is in the foreground, so a background
    // window does not take the keyboard.
    if (::GetForegroundWindow() == parent_) {
        controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    }
}

std::expected<void, ShellError> WebViewEngine::evaluate_script(const std::string& script,
                                                               std::function<void()> done) {
    // The wide copy of the script lives until the end of this full expression, so its pointer
    // stays valid during the call.
    const HRESULT handed = view_->ExecuteScript(
        wide(script).c_str(), ScriptDone::make([done = std::move(done)](HRESULT, LPCWSTR) {
                                  done();
                                  return S_OK;
                              }).get());
    if (FAILED(handed)) {
        return std::unexpected(
            ShellError{"the script could not be handed to the web view: " + hresult_text(handed)});
    }
    return {};
}

// The web view fills the parent's client area; before a controller exists this does nothing.
void WebViewEngine::fit() {
    if (!controller_) {
        return;
    }
    RECT client{};
    ::GetClientRect(parent_, &client);
    controller_->put_Bounds(client);
}

void WebViewEngine::focus() {
    if (controller_) {
        controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    }
}

// Tells the web view the parent window has moved.
void WebViewEngine::parent_moved() {
    if (controller_) {
        controller_->NotifyParentWindowPositionChanged();
    }
}

// Does nothing when no controller exists, as before creation has finished or after an earlier
// release.
void WebViewEngine::release() {
    if (!controller_) {
        return;
    }
    ::KillTimer(parent_, kRecoveryTimer);
    ::KillTimer(parent_, kRetryTimer);
    // Pending recovery and offline state belong to the closed engine and would act on the wrong
    // one.
    pending_recovery_ = Recovery::None;
    offline_requested_ = false;
    offline_navigation_.reset();
    // Late answers of the closed engine find nothing.
    presence_.renew();
    controller_->Close();
    controller_.reset();
    view_.reset();
    // released_ lets restart know that a new engine is needed.
    released_ = true;
}

void WebViewEngine::restart() {
    // The exchange clears the flag, so two restarts in a row start only one engine.
    if (std::exchange(released_, false)) {
        start_environment();
    }
}

void WebViewEngine::process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    EngineFailure failure = EngineFailure::Other;
    switch (kind) {
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
            failure = EngineFailure::RenderProcessExited;
            break;
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
            failure = EngineFailure::RenderProcessUnresponsive;
            break;
        case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
            failure = EngineFailure::BrowserProcessExited;
            break;
        default:
            break;
    }
    // recovery_for chooses the action; None means the failure is left alone.
    const Recovery recovery = recovery_for(failure);
    if (recovery == Recovery::None) {
        return;
    }
    // Whether a recovery timer is already pending.
    const bool armed = pending_recovery_ != Recovery::None;
    // RecreateView overrides a pending LoadStart, and a LoadStart never downgrades a pending
    // RecreateView. For example, a pending LoadStart followed by a browser exit becomes
    // RecreateView, without a second timer.
    if (recovery == Recovery::RecreateView || pending_recovery_ == Recovery::None) {
        pending_recovery_ = recovery;
    }
    if (!armed) {
        // Never from inside the engine's own event: the recovery may let go of the web view.
        arm_recovery();
    }
}

void WebViewEngine::arm_recovery() {
    // The pause comes from recoveries_; the cast truncates, so one millisecond is added to ensure
    // the timer never fires early: 2.5 ms becomes 2 + 1 = 3 ms.
    const auto delay = recoveries_.delay(std::chrono::steady_clock::now());
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(delay).count() + 1;
    ::SetTimer(parent_, kRecoveryTimer, static_cast<UINT>(milliseconds), nullptr);
}

void WebViewEngine::recover() {
    // A nonzero answer means it is too soon for another attempt; the timer is armed again and the
    // pending action kept.
    if (recoveries_.admit(std::chrono::steady_clock::now()) !=
        std::chrono::steady_clock::duration::zero()) {
        arm_recovery();
        return;
    }
    // Taking the pending action resets it to None, so a later failure arms a new timer.
    switch (std::exchange(pending_recovery_, Recovery::None)) {
        case Recovery::LoadStart:
            // Reloading is enough when the view still exists; without a view the recovery falls
            // through to building a new one.
            if (view_) {
                view_->Navigate(start_url_.c_str());
                return;
            }
            [[fallthrough]];
        case Recovery::RecreateView:
            // The old controller is closed before start_environment drops it.
            if (controller_) {
                controller_->Close();
            }
            start_environment();
            return;
        // Nothing was pending, so the timer has nothing to do.
        case Recovery::None:
            return;
    }
}

namespace {

// How WebView2 reports a top-level navigation that ended without a document.
LoadFailure load_failure_of(COREWEBVIEW2_WEB_ERROR_STATUS status) {
    switch (status) {
        case COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED:
            return LoadFailure::NameNotResolved;
        case COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE:
        // Both an unreachable server and a refused connection count as a refused connection.
        case COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT:
            return LoadFailure::ConnectionRefused;
        case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED:
        case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET:
        case COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED:
            return LoadFailure::ConnectionReset;
        case COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT:
            return LoadFailure::TimedOut;
        case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT:
        case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED:
        case COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS:
        case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED:
        case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID:
            return LoadFailure::Tls;
        case COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED:
            return LoadFailure::Cancelled;
        default:
            // Unknown is also what an HTTP error answer of the server completes with.
            return LoadFailure::Other;
    }
}

}  // namespace

// NavigationCompleted is raised for the top-level document only; frames have an event of their
// own, which the shell does not listen to.
void WebViewEngine::watch_navigation_completed() {
    EventRegistrationToken token{};
    view_->add_NavigationCompleted(
        NavigationCompleted::make([watch = presence_.watch()](
                                      ICoreWebView2*,
                                      ICoreWebView2NavigationCompletedEventArgs* args) {
            // Completions the engine cannot read, or from an engine that is gone, are ignored.
            WebViewEngine* engine = Presence<WebViewEngine>::find(watch);
            BOOL success = FALSE;
            COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
            UINT64 navigation = 0;
            if (engine == nullptr || FAILED(args->get_IsSuccess(&success)) ||
                FAILED(args->get_NavigationId(&navigation))) {
                return S_OK;
            }
            // The error status is read only for a failed navigation; if it cannot be read it stays
            // Unknown.
            if (!success && FAILED(args->get_WebErrorStatus(&status))) {
                status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
            }
            engine->navigation_completed(success != FALSE, status, navigation);
            return S_OK;
        }).get(),
        &token);
}

// The offline page comes from NavigateToString, whose navigation is not an address of the
// application (about:blank, or a data address): it is the shell's own and passes without the
// navigation hook, which would cancel it.
bool WebViewEngine::offline_page_starting(const std::string& address, UINT64 navigation) {
    // The request flag is spent by the first navigation that starts after it, whatever that
    // navigation is.
    if (!std::exchange(offline_requested_, false)) {
        return false;
    }
    // Anything else started first: the page's navigation no longer comes, and this one is
    // the hook's.
    if (!address.starts_with("about:") && !address.starts_with("data:")) {
        return false;
    }
    // The id lets navigation_completed skip the offline page's own completion.
    offline_navigation_ = navigation;
    return true;
}

void WebViewEngine::navigation_completed(bool success, COREWEBVIEW2_WEB_ERROR_STATUS status,
                                         UINT64 navigation) {
    // The offline page's completion counts neither as a loaded application nor as a failed load;
    // with no offline id recorded the comparison is false.
    if (offline_navigation_ == navigation) {
        offline_navigation_.reset();
        return;
    }
    if (success) {
        // A document is in place: the pauses start over and a pending attempt is not needed.
        offline_.application_loaded();
        ::KillTimer(parent_, kRetryTimer);
        return;
    }
    // load_failed gives the pause before the next attempt, or nothing when no retry is to be made.
    const auto retry_in = offline_.load_failed(load_failure_of(status));
    if (!retry_in || !view_) {
        return;
    }
    // The offline page is built from the start address and the pause it announces.
    const std::wstring page = wide(offline_page_html(narrow(start_url_.c_str()), *retry_in));
    // Set before NavigateToString so that the page's NavigationStarting is recognised as the
    // shell's own.
    offline_requested_ = true;
    if (FAILED(view_->NavigateToString(page.c_str()))) {
        offline_requested_ = false;  // the engine's own error page stays; the timer still runs
    }
    // The retry timer fires after the same pause the offline page announces.
    const auto milliseconds = std::chrono::milliseconds(*retry_in).count();
    ::SetTimer(parent_, kRetryTimer, static_cast<UINT>(milliseconds), nullptr);
}

// Reloads the start address; with no view there is nothing to reload.
void WebViewEngine::retry() {
    if (view_) {
        view_->Navigate(start_url_.c_str());
    }
}

}  // namespace brenvelt::shell
