// The shell on Win32 and WebView2: one top-level window with one WebView2 controller per window.
//
// What this backend asks of WebView2, and so all that a stand-in engine (a WebView2Loader.dll of
// its own beside the executable) has to provide:
// - WebView2Loader.dll, loaded from the executable's folder, export
//   CreateCoreWebView2EnvironmentWithOptions (browser folder always null, a user data folder,
//   our ICoreWebView2EnvironmentOptions); the result 0x80070002 means "no runtime";
// - ICoreWebView2Environment::CreateCoreWebView2Controller;
// - ICoreWebView2Controller: get_CoreWebView2, put_Bounds, MoveFocus, and Close before a new
//   web view replaces it;
// - ICoreWebView2: AddScriptToExecuteOnDocumentCreated (all of them completed before the first
//   Navigate), Navigate, ExecuteScript, add_NavigationStarting, add_ProcessFailed,
//   add_NewWindowRequested;
// - event arguments: NavigationStarting get_Uri and put_Cancel, ProcessFailed
//   get_ProcessFailedKind, NewWindowRequested put_Handled;
// - the options object is read through get_AdditionalBrowserArguments, get_Language,
//   get_TargetCompatibleBrowserVersion and get_AllowSingleSignOnUsingOSPrimaryAccount; any other
//   interface asked of it or of our handlers is refused with E_NOINTERFACE.
// Everything is called on the UI thread, which is a single-threaded COM apartment.
#include <windows.h>
// The headers below need windows.h first.
#include <commctrl.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <WebView2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "os/os.hpp"
#include "shell/engine_recovery.hpp"
#include "shell/missing_runtime.hpp"
#include "shell/native_shell.hpp"
#include "shell/shell.hpp"
#include "shell/window_geometry.hpp"

namespace brenvelt::shell {
namespace {

static_assert(kFrameStyles ==
              (WS_CAPTION | WS_THICKFRAME | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX));

constexpr const wchar_t* kWindowClass = L"BrenveltKassaWindow";
constexpr const wchar_t* kCallsClass = L"BrenveltKassaCalls";
constexpr UINT kDrainMessage = WM_APP + 1;
constexpr UINT_PTR kRecoveryTimer = 1;
// The executable's main icon, as the resource script numbers it.
constexpr WORD kMainIconResource = 32512;

// The browser arguments WebView2 gets; nothing of the program's own is added.
constexpr const wchar_t* kBrowserArguments =
    L"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection";

using CreateEnvironment =
    HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

std::wstring wide(std::string_view text) {
    const std::u16string u16 = os::utf8_to_utf16(text);
    return std::wstring(u16.begin(), u16.end());
}

std::string narrow(std::wstring_view text) {
    return os::utf16_to_utf8_lossy(
        std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

std::string system_message(DWORD code) {
    return os::system_error_message(static_cast<int>(code));
}

std::string hresult_text(HRESULT result) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
    const std::string message = system_message(static_cast<DWORD>(result));
    return message.empty() ? std::string("error ") + code : message + " (" + code + ")";
}

// An owning COM pointer.
template <class T>
class Com {
  public:
    Com() = default;
    Com(const Com& other) : p_(other.p_) {
        if (p_ != nullptr) {
            p_->AddRef();
        }
    }
    Com& operator=(Com other) {
        std::swap(p_, other.p_);
        return *this;
    }
    ~Com() { reset(); }
    // Takes over a reference that the caller already holds.
    static Com adopt(T* p) {
        Com com;
        com.p_ = p;
        return com;
    }
    static Com share(T* p) {
        if (p != nullptr) {
            p->AddRef();
        }
        return adopt(p);
    }
    void reset() {
        if (T* p = std::exchange(p_, nullptr)) {
            p->Release();
        }
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T** put() {
        reset();
        return &p_;
    }
    explicit operator bool() const { return p_ != nullptr; }

  private:
    T* p_ = nullptr;
};

// The reference counting and interface query every object we hand to WebView2 shares.
template <class Interface, const IID& interface_id>
class ComObject : public Interface {
  public:
    virtual ~ComObject() = default;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, interface_id)) {
            *object = static_cast<Interface*>(this);
            this->AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        return static_cast<ULONG>(::InterlockedIncrement(&references_));
    }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = ::InterlockedDecrement(&references_);
        if (left == 0) {
            delete this;
        }
        return static_cast<ULONG>(left);
    }

  private:
    LONG references_ = 1;
};

// A completion or event handler: WebView2's handlers all have one Invoke of two arguments.
template <class Interface, const IID& interface_id, class First, class Second>
class Handler final : public ComObject<Interface, interface_id> {
  public:
    explicit Handler(std::function<HRESULT(First, Second)> call) : call_(std::move(call)) {}
    HRESULT STDMETHODCALLTYPE Invoke(First first, Second second) override {
        return call_(first, second);
    }
    static Com<Interface> make(std::function<HRESULT(First, Second)> call) {
        return Com<Interface>::adopt(new Handler(std::move(call)));
    }

  private:
    std::function<HRESULT(First, Second)> call_;
};

using EnvironmentDone = Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                HRESULT, ICoreWebView2Environment*>;
using ControllerDone = Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                               IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                               HRESULT, ICoreWebView2Controller*>;
using ScriptAdded =
    Handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
            IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>;
using ScriptDone = Handler<ICoreWebView2ExecuteScriptCompletedHandler,
                           IID_ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>;
using NavigationStarting = Handler<ICoreWebView2NavigationStartingEventHandler,
                                   IID_ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                                   ICoreWebView2NavigationStartingEventArgs*>;
using ProcessFailed =
    Handler<ICoreWebView2ProcessFailedEventHandler, IID_ICoreWebView2ProcessFailedEventHandler,
            ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>;
using NewWindowRequested = Handler<ICoreWebView2NewWindowRequestedEventHandler,
                                   IID_ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                                   ICoreWebView2NewWindowRequestedEventArgs*>;

LPWSTR co_task_copy(const wchar_t* text) {
    if (text == nullptr) {
        return nullptr;
    }
    const std::size_t bytes = (std::wcslen(text) + 1) * sizeof(wchar_t);
    auto* copy = static_cast<LPWSTR>(::CoTaskMemAlloc(bytes));
    if (copy != nullptr) {
        std::memcpy(copy, text, bytes);
    }
    return copy;
}

// The environment options: the browser arguments and the SDK's target version, nothing else.
class EnvironmentOptions final
    : public ComObject<ICoreWebView2EnvironmentOptions, IID_ICoreWebView2EnvironmentOptions> {
  public:
    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
        return get(kBrowserArguments, value);
    }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return get(nullptr, value); }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
        return get(L"" BRENVELT_WEBVIEW2_TARGET_VERSION, value);
    }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
        if (allow == nullptr) {
            return E_POINTER;
        }
        *allow = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override {
        return E_NOTIMPL;
    }

  private:
    static HRESULT get(const wchar_t* text, LPWSTR* value) {
        if (value == nullptr) {
            return E_POINTER;
        }
        *value = co_task_copy(text);
        return text != nullptr && *value == nullptr ? E_OUTOFMEMORY : S_OK;
    }
};

// Functions of newer Windows versions, looked up at run time (Windows 10 1607 and later).
struct NewerUser32 {
    UINT(WINAPI* dpi_for_window)(HWND) = nullptr;
    BOOL(WINAPI* adjust_for_dpi)(LPRECT, DWORD, BOOL, DWORD, UINT) = nullptr;

    NewerUser32() {
        if (HMODULE user32 = ::GetModuleHandleW(L"user32.dll")) {
            dpi_for_window = reinterpret_cast<decltype(dpi_for_window)>(
                reinterpret_cast<void*>(::GetProcAddress(user32, "GetDpiForWindow")));
            adjust_for_dpi = reinterpret_cast<decltype(adjust_for_dpi)>(
                reinterpret_cast<void*>(::GetProcAddress(user32, "AdjustWindowRectExForDpi")));
        }
    }
};

class Win32Platform;

enum class Stage { Creating, Ready, Failed };

// One top-level window with one WebView2 controller. UI thread only.
class Win32Window final : public NativeWindow {
  public:
    Win32Window(Win32Platform& platform, NativeShell& shell, std::uint64_t id,
                const WindowOptions& options, const url::Url& start);

    // Creates the window and its web view; returns once the web view is ready or has failed,
    // running the event loop meanwhile. A window that fails is gone again.
    std::expected<void, ShellError> open(const WindowOptions& options);

    std::expected<void, ShellError> evaluate_script(const std::string& script,
                                                    std::function<void()> done) override;
    bool is_full_screen() const override { return full_screen_; }
    std::expected<void, ShellError> set_full_screen(bool on) override;

    LRESULT message(UINT message, WPARAM wparam, LPARAM lparam);
    void attach(HWND hwnd) { hwnd_ = hwnd; }

  private:
    void start_engine();
    void engine_failed(HRESULT result, const char* what);
    void controller_ready(ICoreWebView2Controller* controller);
    void engine_ready();
    void process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
    void recover();
    void fit_view();

    Win32Platform& platform_;
    NativeShell& shell_;
    std::uint64_t id_;
    std::string label_;
    HWND hwnd_ = nullptr;
    NavigationHook hook_;
    std::wstring start_url_;
    std::vector<std::wstring> scripts_;
    std::optional<Size> min_inner_size_;

    Com<ICoreWebView2Controller> controller_;
    Com<ICoreWebView2> view_;
    Stage stage_ = Stage::Creating;
    std::string failure_;
    // Renewed at each engine start, so that the handlers of an abandoned one find nothing.
    Presence<Win32Window> presence_{this};

    bool full_screen_ = false;
    WINDOWPLACEMENT placement_{};
    LONG_PTR style_ = 0;

    RecoveryLimiter recoveries_;
    Recovery pending_recovery_ = Recovery::None;
};

class Win32Platform final : public NativePlatform {
  public:
    Win32Platform(std::shared_ptr<const config::ShellConfig> config, CreateEnvironment create,
                  HWND calls_window)
        : config_(std::move(config)), create_environment_(create), calls_window_(calls_window) {}

    void wake(NativeShell&) override { ::PostMessageW(calls_window_, kDrainMessage, 0, 0); }
    std::expected<std::unique_ptr<NativeWindow>, ShellError> open_window(
        NativeShell& shell, std::uint64_t id, WindowOptions options,
        const url::Url& start) override {
        auto window = std::make_unique<Win32Window>(*this, shell, id, options, start);
        if (auto opened = window->open(options); !opened) {
            return std::unexpected(std::move(opened.error()));
        }
        return window;
    }
    std::expected<void, ShellError> open_url(const std::string& url) override;

    HRESULT create_environment(ICoreWebView2EnvironmentOptions* options,
                               ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
        const auto folder = user_data_folder();
        return create_environment_(nullptr, folder ? folder->c_str() : nullptr, options, done);
    }
    void show_missing_runtime(HWND owner);
    unsigned dpi_of(HWND hwnd) const;
    Rect frame_of(HWND hwnd, unsigned dpi) const;

  private:
    std::optional<std::wstring> user_data_folder() const;

    std::shared_ptr<const config::ShellConfig> config_;
    CreateEnvironment create_environment_;
    HWND calls_window_;
    NewerUser32 user32_;
    bool missing_runtime_shown_ = false;
};

LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        auto* window = static_cast<Win32Window*>(create->lpCreateParams);
        window->attach(hwnd);
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
    }
    auto* window = reinterpret_cast<Win32Window*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (window == nullptr) {
        return ::DefWindowProcW(hwnd, message, wparam, lparam);
    }
    return window->message(message, wparam, lparam);
}

LRESULT CALLBACK calls_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* shell = reinterpret_cast<NativeShell*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (message == kDrainMessage && shell != nullptr) {
        shell->drain();
        return 0;
    }
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

// The executable's main icon at one of the system's icon sizes; none when the resource is
// missing, unreadable or monochrome.
HICON load_main_icon(int metric, int fallback) {
    int size = ::GetSystemMetrics(metric);
    if (size < 1) {
        size = fallback;
    }
    auto* icon = static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr),
                                                 MAKEINTRESOURCEW(kMainIconResource), IMAGE_ICON,
                                                 size, size, LR_DEFAULTCOLOR));
    if (icon == nullptr) {
        return nullptr;
    }
    ICONINFO info{};
    if (!::GetIconInfo(icon, &info)) {
        ::DestroyIcon(icon);
        return nullptr;
    }
    const bool colour = info.hbmColor != nullptr;
    if (info.hbmColor != nullptr) {
        ::DeleteObject(info.hbmColor);
    }
    if (info.hbmMask != nullptr) {
        ::DeleteObject(info.hbmMask);
    }
    if (!colour) {
        ::DestroyIcon(icon);
        return nullptr;
    }
    return icon;
}

unsigned Win32Platform::dpi_of(HWND hwnd) const {
    if (user32_.dpi_for_window != nullptr) {
        if (const UINT dpi = user32_.dpi_for_window(hwnd); dpi != 0) {
            return dpi;
        }
    }
    unsigned dpi = kLogicalDpi;
    if (HDC dc = ::GetDC(hwnd)) {
        dpi = static_cast<unsigned>(::GetDeviceCaps(dc, LOGPIXELSX));
        ::ReleaseDC(hwnd, dc);
    }
    return dpi;
}

Rect Win32Platform::frame_of(HWND hwnd, unsigned dpi) const {
    RECT frame{0, 0, 0, 0};
    const auto style = static_cast<DWORD>(::GetWindowLongPtrW(hwnd, GWL_STYLE));
    const auto ex_style = static_cast<DWORD>(::GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
    if (user32_.adjust_for_dpi != nullptr) {
        user32_.adjust_for_dpi(&frame, style, FALSE, ex_style, dpi);
    } else {
        ::AdjustWindowRectEx(&frame, style, FALSE, ex_style);
    }
    return Rect{frame.left, frame.top, frame.right, frame.bottom};
}

std::optional<std::wstring> Win32Platform::user_data_folder() const {
    // WebView2's own default is a folder beside the executable, which an installation under
    // Program Files cannot write to; the profile goes to the user's local application data.
    PWSTR local = nullptr;
    if (FAILED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local))) {
        ::CoTaskMemFree(local);
        return std::nullopt;
    }
    std::wstring folder = std::wstring(local) + L"\\" + wide(config_->identifier);
    ::CoTaskMemFree(local);
    return folder;
}

Win32Window::Win32Window(Win32Platform& platform, NativeShell& shell, std::uint64_t id,
                         const WindowOptions& options, const url::Url& start)
    : platform_(platform),
      shell_(shell),
      id_(id),
      label_(options.label),
      hook_(options.navigation_hook),
      start_url_(wide(start.href())),
      min_inner_size_(options.min_inner_size) {
    for (const auto& script : options.init_scripts) {
        scripts_.push_back(wide(engine_init_script(script)));
    }
}

std::expected<void, ShellError> Win32Window::open(const WindowOptions& options) {
    const std::wstring title = wide(options.title);
    if (::CreateWindowExW(0, kWindowClass, title.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                          CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                          ::GetModuleHandleW(nullptr), this) == nullptr) {
        hwnd_ = nullptr;
        return std::unexpected(
            ShellError{"the window could not be created: " + system_message(::GetLastError())});
    }

    // The restored size: the inner size in this monitor's pixels plus the frame. The system
    // has chosen the position.
    const unsigned dpi = platform_.dpi_of(hwnd_);
    const Size outer =
        outer_size(scale_to_dpi(options.inner_size, dpi), platform_.frame_of(hwnd_, dpi));
    ::SetWindowPos(hwnd_, nullptr, 0, 0, outer.width, outer.height,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);

    start_engine();
    if (stage_ == Stage::Creating) {
        ::ShowWindow(hwnd_, options.maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
        ::UpdateWindow(hwnd_);
        ::SetForegroundWindow(hwnd_);
    }
    // The engine starts asynchronously; its steps arrive as messages of this loop.
    MSG message;
    while (stage_ == Stage::Creating) {
        const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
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
    if (stage_ == Stage::Failed) {
        if (hwnd_ != nullptr) {
            // Not through the window's own end: a window that failed to open never counted as
            // one of the shell's.
            ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
            ::DestroyWindow(std::exchange(hwnd_, nullptr));
        }
        return std::unexpected(ShellError{failure_});
    }
    return {};
}

void Win32Window::start_engine() {
    presence_.renew();
    controller_.reset();
    view_.reset();
    // Each step finds its window anew: it may have closed, or started its engine once more.
    const auto watch = presence_.watch();

    auto options = Com<ICoreWebView2EnvironmentOptions>::adopt(new EnvironmentOptions());
    auto done = EnvironmentDone::make(
        [watch](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
            Win32Window* window = Presence<Win32Window>::find(watch);
            if (window == nullptr) {
                return S_OK;
            }
            if (FAILED(result) || environment == nullptr) {
                window->engine_failed(FAILED(result) ? result : E_UNEXPECTED,
                                      "the WebView2 environment could not be created");
                return S_OK;
            }
            auto controller_done = ControllerDone::make(
                [watch](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
                    Win32Window* window = Presence<Win32Window>::find(watch);
                    if (window == nullptr) {
                        return S_OK;
                    }
                    if (FAILED(result) || controller == nullptr) {
                        window->engine_failed(FAILED(result) ? result : E_UNEXPECTED,
                                              "the web view could not be created");
                        return S_OK;
                    }
                    window->controller_ready(controller);
                    return S_OK;
                });
            const HRESULT started =
                environment->CreateCoreWebView2Controller(window->hwnd_, controller_done.get());
            if (FAILED(started)) {
                window->engine_failed(started, "the web view could not be created");
            }
            return S_OK;
        });
    const HRESULT started = platform_.create_environment(options.get(), done.get());
    if (FAILED(started)) {
        engine_failed(started, "the WebView2 environment could not be created");
    }
}

void Win32Window::engine_failed(HRESULT result, const char* what) {
    if (stage_ != Stage::Creating) {
        return;  // a new engine for a running window: the window stays as it is
    }
    stage_ = Stage::Failed;
    if (is_missing_runtime(static_cast<std::uint32_t>(result))) {
        platform_.show_missing_runtime(::IsWindowVisible(hwnd_) ? hwnd_ : nullptr);
        failure_ = std::string(kMissingRuntimeError);
        return;
    }
    failure_ = std::string(what) + ": " + hresult_text(result);
}

void Win32Window::controller_ready(ICoreWebView2Controller* controller) {
    controller_ = Com<ICoreWebView2Controller>::share(controller);
    const HRESULT got = controller->get_CoreWebView2(view_.put());
    if (FAILED(got) || !view_) {
        engine_failed(FAILED(got) ? got : E_UNEXPECTED, "the web view could not be created");
        return;
    }
    const auto watch = presence_.watch();

    EventRegistrationToken token{};
    view_->add_NavigationStarting(
        NavigationStarting::make([watch](ICoreWebView2*,
                                         ICoreWebView2NavigationStartingEventArgs* args) {
            Win32Window* window = Presence<Win32Window>::find(watch);
            LPWSTR uri = nullptr;
            if (window == nullptr || FAILED(args->get_Uri(&uri))) {
                return S_OK;
            }
            const std::string address = narrow(uri != nullptr ? uri : L"");
            ::CoTaskMemFree(uri);
            // Only the top-level document's navigations, redirects included, are raised here;
            // frames have an event of their own, which the shell does not listen to.
            if (decide_top_level_navigation(window->hook_, address) == NavigationDecision::Cancel) {
                args->put_Cancel(TRUE);
            }
            return S_OK;
        }).get(),
        &token);
    view_->add_ProcessFailed(
        ProcessFailed::make([watch](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
            COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
            if (Win32Window* window = Presence<Win32Window>::find(watch);
                window != nullptr && SUCCEEDED(args->get_ProcessFailedKind(&kind))) {
                window->process_failed(kind);
            }
            return S_OK;
        }).get(),
        &token);
    // A page may not open windows of its own: they would escape the navigation hook.
    view_->add_NewWindowRequested(
        NewWindowRequested::make([](ICoreWebView2*,
                                    ICoreWebView2NewWindowRequestedEventArgs* args) {
            args->put_Handled(TRUE);
            return S_OK;
        }).get(),
        &token);
    fit_view();

    if (scripts_.empty()) {
        engine_ready();
        return;
    }
    // The scripts must all be in place before the first navigation starts.
    auto waiting = std::make_shared<std::size_t>(scripts_.size());
    for (const auto& script : scripts_) {
        const HRESULT added = view_->AddScriptToExecuteOnDocumentCreated(
            script.c_str(), ScriptAdded::make([watch, waiting](HRESULT result, LPCWSTR) {
                                Win32Window* window = Presence<Win32Window>::find(watch);
                                if (window == nullptr || *waiting == 0) {
                                    return S_OK;
                                }
                                if (FAILED(result)) {
                                    *waiting = 0;
                                    window->engine_failed(
                                        result, "an initialization script could not be added");
                                    return S_OK;
                                }
                                if (--*waiting == 0) {
                                    window->engine_ready();
                                }
                                return S_OK;
                            }).get());
        if (FAILED(added)) {
            *waiting = 0;
            engine_failed(added, "an initialization script could not be added");
            return;
        }
    }
}

void Win32Window::engine_ready() {
    if (stage_ == Stage::Creating) {
        stage_ = Stage::Ready;
    }
    view_->Navigate(start_url_.c_str());
    if (::GetForegroundWindow() == hwnd_) {
        controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    }
}

void Win32Window::fit_view() {
    if (!controller_) {
        return;
    }
    RECT client{};
    ::GetClientRect(hwnd_, &client);
    controller_->put_Bounds(client);
}

void Win32Window::process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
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
    const Recovery recovery = recovery_for(failure);
    if (recovery == Recovery::None) {
        return;
    }
    const bool armed = pending_recovery_ != Recovery::None;
    if (recovery == Recovery::RecreateView || pending_recovery_ == Recovery::None) {
        pending_recovery_ = recovery;
    }
    if (armed) {
        return;
    }
    // Never from inside the engine's own event: the recovery may let go of the web view.
    const auto delay = recoveries_.delay(std::chrono::steady_clock::now());
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(delay).count() + 1;
    ::SetTimer(hwnd_, kRecoveryTimer, static_cast<UINT>(milliseconds), nullptr);
}

void Win32Window::recover() {
    const Recovery recovery = std::exchange(pending_recovery_, Recovery::None);
    const auto now = std::chrono::steady_clock::now();
    if (recoveries_.delay(now) != std::chrono::steady_clock::duration::zero()) {
        pending_recovery_ = recovery;
        const auto milliseconds =
            std::chrono::duration_cast<std::chrono::milliseconds>(recoveries_.delay(now)).count() +
            1;
        ::SetTimer(hwnd_, kRecoveryTimer, static_cast<UINT>(milliseconds), nullptr);
        return;
    }
    recoveries_.record(now);
    switch (recovery) {
        case Recovery::LoadStart:
            if (view_) {
                view_->Navigate(start_url_.c_str());
                return;
            }
            [[fallthrough]];
        case Recovery::RecreateView:
            if (controller_) {
                controller_->Close();
            }
            start_engine();
            return;
        case Recovery::None:
            return;
    }
}

LRESULT Win32Window::message(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_SIZE:
            fit_view();
            return 0;
        case WM_SETFOCUS:
            // Keys belong to the page, F11 included.
            if (controller_) {
                controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
            }
            return 0;
        case WM_GETMINMAXINFO:
            if (min_inner_size_) {
                const unsigned dpi = platform_.dpi_of(hwnd_);
                const Size minimum =
                    outer_size(scale_to_dpi(*min_inner_size_, dpi), platform_.frame_of(hwnd_, dpi));
                auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
                info->ptMinTrackSize.x = minimum.width;
                info->ptMinTrackSize.y = minimum.height;
                return 0;
            }
            break;
        case WM_DPICHANGED: {
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            ::SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top,
                           suggested->right - suggested->left, suggested->bottom - suggested->top,
                           SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_TIMER:
            if (wparam == kRecoveryTimer) {
                ::KillTimer(hwnd_, kRecoveryTimer);
                recover();
                return 0;
            }
            break;
        case WM_DESTROY:
            ::SetWindowLongPtrW(std::exchange(hwnd_, nullptr), GWLP_USERDATA, 0);
            if (stage_ == Stage::Creating) {
                // Closed before its web view was ready: the window is not the shell's yet, and
                // its opening ends with this.
                stage_ = Stage::Failed;
                failure_ = "the window was closed while its web view was being created";
            }
            // A window the shell has lets go of it here: nothing of it may be used after.
            shell_.window_closed(id_);
            return 0;
        default:
            break;
    }
    return ::DefWindowProcW(hwnd_, message, wparam, lparam);
}

void Win32Platform::show_missing_runtime(HWND owner) {
    if (std::exchange(missing_runtime_shown_, true)) {
        return;
    }
    const std::wstring title = wide(kMissingRuntimeTitle);
    const std::wstring content = wide(missing_runtime_content());
    TASKDIALOGCONFIG dialog{};
    dialog.cbSize = sizeof dialog;
    dialog.hwndParent = owner;
    dialog.dwFlags = TDF_ENABLE_HYPERLINKS | TDF_ALLOW_DIALOG_CANCELLATION;
    dialog.dwCommonButtons = TDCBF_OK_BUTTON;
    dialog.pszWindowTitle = title.c_str();
    dialog.pszMainIcon = TD_ERROR_ICON;
    dialog.pszContent = content.c_str();
    dialog.pfCallback = [](HWND, UINT notification, WPARAM, LPARAM lparam, LONG_PTR) -> HRESULT {
        if (notification == TDN_HYPERLINK_CLICKED && lparam != 0) {
            ::ShellExecuteW(nullptr, L"open", reinterpret_cast<LPCWSTR>(lparam), nullptr, nullptr,
                            SW_SHOWNORMAL);
        }
        return S_OK;
    };
    ::TaskDialogIndirect(&dialog, nullptr, nullptr, nullptr);
}

std::expected<void, ShellError> Win32Window::evaluate_script(const std::string& script,
                                                             std::function<void()> done) {
    if (!view_) {
        return std::unexpected(ShellError{"the window `" + label_ + "` has no web view"});
    }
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

std::expected<void, ShellError> Win32Window::set_full_screen(bool on) {
    switch (full_screen_change(full_screen_, on)) {
        case FullScreenChange::None:
            return {};
        case FullScreenChange::Enter: {
            // Borderless over the whole monitor the window is on; the placement it had
            // (maximized or not, and its restored rectangle) comes back on leaving.
            MONITORINFO monitor{};
            monitor.cbSize = sizeof monitor;
            placement_.length = sizeof placement_;
            if (!::GetWindowPlacement(hwnd_, &placement_) ||
                !::GetMonitorInfoW(::MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST),
                                   &monitor)) {
                return std::unexpected(
                    ShellError{"full screen: " + system_message(::GetLastError())});
            }
            style_ = ::GetWindowLongPtrW(hwnd_, GWL_STYLE);
            full_screen_ = true;
            ::SetWindowLongPtrW(
                hwnd_, GWL_STYLE,
                static_cast<LONG_PTR>(borderless_style(static_cast<std::uint32_t>(style_))));
            const RECT& area = monitor.rcMonitor;
            ::SetWindowPos(hwnd_, HWND_TOP, area.left, area.top, area.right - area.left,
                           area.bottom - area.top, SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
            return {};
        }
        case FullScreenChange::Leave:
            full_screen_ = false;
            ::SetWindowLongPtrW(hwnd_, GWL_STYLE, style_);
            ::SetWindowPlacement(hwnd_, &placement_);
            ::SetWindowPos(
                hwnd_, nullptr, 0, 0, 0, 0,
                SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
            return {};
    }
    return {};
}

std::expected<void, ShellError> Win32Platform::open_url(const std::string& url) {
    // The handler the system has for the address's scheme, as the shell's "open" verb finds it.
    const std::wstring address = wide(url);
    const auto result = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result <= 32) {
        return std::unexpected(ShellError{"no application opened " + url + ": " +
                                          system_message(static_cast<DWORD>(result))});
    }
    return {};
}

std::expected<HWND, ShellError> make_calls_window() {
    WNDCLASSEXW calls{};
    calls.cbSize = sizeof calls;
    calls.lpfnWndProc = calls_procedure;
    calls.hInstance = ::GetModuleHandleW(nullptr);
    calls.lpszClassName = kCallsClass;
    if (::RegisterClassExW(&calls) == 0) {
        return std::unexpected(ShellError{"the shell's window class could not be registered: " +
                                          system_message(::GetLastError())});
    }
    HWND hwnd = ::CreateWindowExW(0, kCallsClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  ::GetModuleHandleW(nullptr), nullptr);
    if (hwnd == nullptr) {
        return std::unexpected(ShellError{"the shell's message window could not be created: " +
                                          system_message(::GetLastError())});
    }
    return hwnd;
}

std::expected<void, ShellError> register_window_class() {
    WNDCLASSEXW main{};
    main.cbSize = sizeof main;
    main.style = CS_HREDRAW | CS_VREDRAW;
    main.lpfnWndProc = window_procedure;
    main.hInstance = ::GetModuleHandleW(nullptr);
    main.hIcon = load_main_icon(SM_CXICON, 32);
    main.hIconSm = load_main_icon(SM_CXSMICON, 16);
    main.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    main.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    main.lpszClassName = kWindowClass;
    if (::RegisterClassExW(&main) == 0) {
        return std::unexpected(ShellError{"the window class could not be registered: " +
                                          system_message(::GetLastError())});
    }
    return {};
}

// WebView2Loader.dll from the executable's own folder, never from the search path.
std::expected<CreateEnvironment, ShellError> load_engine_loader() {
    auto program = os::executable_path();
    if (!program) {
        return std::unexpected(
            ShellError{"the program's own path is unknown: " + program.error().text()});
    }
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
    return reinterpret_cast<CreateEnvironment>(reinterpret_cast<void*>(create));
}

}  // namespace

ShellError run(std::shared_ptr<const config::ShellConfig> config, std::vector<Facility> facilities,
               SetupStep setup) {
    // WebView2 lives in a single-threaded apartment on the UI thread.
    if (const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); FAILED(com)) {
        return ShellError{"COM could not be initialized on the UI thread: " + hresult_text(com)};
    }
    if (auto checked = check_facilities(*config, facilities); !checked) {
        return checked.error();
    }
    auto create = load_engine_loader();
    if (!create) {
        return create.error();
    }
    if (auto registered = register_window_class(); !registered) {
        return registered.error();
    }
    auto calls = make_calls_window();
    if (!calls) {
        return calls.error();
    }

    auto shell =
        std::make_shared<NativeShell>(std::make_unique<Win32Platform>(config, *create, *calls));
    ::SetWindowLongPtrW(*calls, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(shell.get()));
    // The setup step runs once the loop is running, before any window exists.
    shell->start(std::move(setup), ShellHandle(config, shell));
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    end_process(0);
}

}  // namespace brenvelt::shell
