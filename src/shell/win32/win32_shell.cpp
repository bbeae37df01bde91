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
#include "shell/call_queue.hpp"
#include "shell/engine_recovery.hpp"
#include "shell/missing_runtime.hpp"
#include "shell/shell.hpp"
#include "shell/window_geometry.hpp"

namespace brenvelt::shell {
namespace {

static_assert(kFrameStyles ==
              (WS_CAPTION | WS_THICKFRAME | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX));

constexpr const wchar_t* kWindowClass = L"BrenveltKassaWindow";
constexpr const wchar_t* kCallsClass = L"BrenveltKassaCalls";
constexpr UINT kDrainMessage = WM_APP + 1;
constexpr UINT kSetupMessage = WM_APP + 2;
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

class Win32Shell;

enum class Stage { Creating, Ready, Failed };

// What the shell keeps for one open window. Lives on the UI thread only.
struct WindowRecord {
    Win32Shell* shell = nullptr;
    std::uint64_t id = 0;
    std::string label;
    HWND hwnd = nullptr;
    NavigationHook hook;
    std::wstring start_url;
    std::vector<std::wstring> scripts;
    std::optional<Size> min_inner_size;

    Com<ICoreWebView2Controller> controller;
    Com<ICoreWebView2> view;
    Stage stage = Stage::Creating;
    std::string failure;
    // Each engine start gets a new number, so that the handlers of an abandoned one do nothing.
    unsigned engine_start = 0;

    bool full_screen = false;
    WINDOWPLACEMENT placement{};
    LONG_PTR style = 0;

    RecoveryLimiter recoveries;
    Recovery pending_recovery = Recovery::None;
};

ShellError closed_window_error(const Window& window) {
    return ShellError{"the window `" + window.label + "` is closed"};
}

[[noreturn]] void end_process(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    ::ExitProcess(static_cast<UINT>(status));
}

class Win32Shell final : public ShellBackend {
  public:
    Win32Shell(std::shared_ptr<const config::ShellConfig> config, CreateEnvironment create,
               HWND calls_window)
        : config_(std::move(config)),
          create_environment_(create),
          calls_window_(calls_window),
          ui_thread_(std::this_thread::get_id()),
          queue_([calls_window] { ::PostMessageW(calls_window, kDrainMessage, 0, 0); }) {}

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

    void drain() { queue_.drain(); }
    LRESULT window_message(WindowRecord* record, UINT message, WPARAM wparam, LPARAM lparam);

  private:
    bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread_; }
    WindowRecord* record_of(std::uint64_t id);
    bool is_live(std::uint64_t id);

    void start_engine(WindowRecord* record);
    void engine_failed(WindowRecord* record, HRESULT result, const char* what);
    void controller_ready(WindowRecord* record, ICoreWebView2Controller* controller);
    void engine_ready(WindowRecord* record);
    void process_failed(WindowRecord* record, COREWEBVIEW2_PROCESS_FAILED_KIND kind);
    void recover(WindowRecord* record);
    void fit_view(WindowRecord* record);
    void show_missing_runtime(HWND owner);
    std::optional<std::wstring> user_data_folder() const;

    unsigned dpi_of(HWND hwnd) const;
    Rect frame_of(HWND hwnd, unsigned dpi) const;

    std::shared_ptr<const config::ShellConfig> config_;
    CreateEnvironment create_environment_;
    HWND calls_window_;
    std::thread::id ui_thread_;
    NewerUser32 user32_;
    CallQueue queue_;
    PendingWork scripts_;

    std::mutex mutex_;  // guards live_
    std::set<std::uint64_t> live_;

    // UI thread only.
    std::map<std::uint64_t, std::unique_ptr<WindowRecord>> windows_;
    std::uint64_t next_id_ = 1;
    bool missing_runtime_shown_ = false;
};

LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        auto* record = static_cast<WindowRecord*>(create->lpCreateParams);
        record->hwnd = hwnd;
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(record));
    }
    auto* record = reinterpret_cast<WindowRecord*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (record == nullptr) {
        return ::DefWindowProcW(hwnd, message, wparam, lparam);
    }
    return record->shell->window_message(record, message, wparam, lparam);
}

LRESULT CALLBACK calls_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* shell = reinterpret_cast<Win32Shell*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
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

unsigned Win32Shell::dpi_of(HWND hwnd) const {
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

Rect Win32Shell::frame_of(HWND hwnd, unsigned dpi) const {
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

std::optional<std::wstring> Win32Shell::user_data_folder() const {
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

std::expected<Window, ShellError> Win32Shell::create_window(WindowOptions options,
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

    auto owned = std::make_unique<WindowRecord>();
    WindowRecord* record = owned.get();
    record->shell = this;
    record->id = next_id_++;
    record->label = options.label;
    record->hook = std::move(options.navigation_hook);
    record->start_url = wide(start->href());
    record->min_inner_size = options.min_inner_size;
    for (const auto& script : options.init_scripts) {
        record->scripts.push_back(wide(engine_init_script(script)));
    }
    windows_.emplace(record->id, std::move(owned));

    const std::wstring title = wide(options.title);
    HWND hwnd = ::CreateWindowExW(0, kWindowClass, title.c_str(), WS_OVERLAPPEDWINDOW,
                                  CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                  nullptr, nullptr, ::GetModuleHandleW(nullptr), record);
    if (hwnd == nullptr) {
        const std::string message = system_message(::GetLastError());
        windows_.erase(record->id);
        return std::unexpected(ShellError{"the window could not be created: " + message});
    }
    record->hwnd = hwnd;

    // The restored size: the inner size in this monitor's pixels plus the frame. The system
    // has chosen the position.
    const unsigned dpi = dpi_of(hwnd);
    const Size outer = outer_size(scale_to_dpi(options.inner_size, dpi), frame_of(hwnd, dpi));
    ::SetWindowPos(hwnd, nullptr, 0, 0, outer.width, outer.height,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);

    start_engine(record);
    if (record->stage == Stage::Creating) {
        ::ShowWindow(hwnd, options.maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
        ::UpdateWindow(hwnd);
        ::SetForegroundWindow(hwnd);
    }
    // The engine starts asynchronously; its steps arrive as messages of this loop.
    MSG message;
    while (record->stage == Stage::Creating) {
        const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) {
            ::PostQuitMessage(static_cast<int>(message.wParam));
            record->stage = Stage::Failed;
            record->failure = "the event loop ended while the web view was being created";
            break;
        }
        if (got == -1) {
            record->stage = Stage::Failed;
            record->failure = "the event loop failed: " + system_message(::GetLastError());
            break;
        }
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    if (record->stage == Stage::Failed) {
        ShellError error{record->failure};
        // Gone from the shell before the window goes, so that its end is not the last window
        // closing.
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        windows_.erase(record->id);
        ::DestroyWindow(hwnd);
        return std::unexpected(std::move(error));
    }
    {
        std::lock_guard lock(mutex_);
        live_.insert(record->id);
    }
    return Window{record->id, record->label};
}

void Win32Shell::start_engine(WindowRecord* record) {
    const unsigned attempt = ++record->engine_start;
    const std::uint64_t id = record->id;
    record->controller.reset();
    record->view.reset();
    // Each step finds its window anew: it may have closed, or started its engine once more.
    auto current = [this, id, attempt]() -> WindowRecord* {
        WindowRecord* found = record_of(id);
        return found != nullptr && found->engine_start == attempt ? found : nullptr;
    };

    auto options = Com<ICoreWebView2EnvironmentOptions>::adopt(new EnvironmentOptions());
    const auto folder = user_data_folder();
    auto done = EnvironmentDone::make(
        [this, current](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
            WindowRecord* record = current();
            if (record == nullptr) {
                return S_OK;
            }
            if (FAILED(result) || environment == nullptr) {
                engine_failed(record, FAILED(result) ? result : E_UNEXPECTED,
                              "the WebView2 environment could not be created");
                return S_OK;
            }
            auto controller_done = ControllerDone::make(
                [this, current](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
                    WindowRecord* record = current();
                    if (record == nullptr) {
                        return S_OK;
                    }
                    if (FAILED(result) || controller == nullptr) {
                        engine_failed(record, FAILED(result) ? result : E_UNEXPECTED,
                                      "the web view could not be created");
                        return S_OK;
                    }
                    controller_ready(record, controller);
                    return S_OK;
                });
            const HRESULT started =
                environment->CreateCoreWebView2Controller(record->hwnd, controller_done.get());
            if (FAILED(started)) {
                engine_failed(record, started, "the web view could not be created");
            }
            return S_OK;
        });
    const HRESULT started =
        create_environment_(nullptr, folder ? folder->c_str() : nullptr, options.get(), done.get());
    if (FAILED(started)) {
        engine_failed(record, started, "the WebView2 environment could not be created");
    }
}

void Win32Shell::engine_failed(WindowRecord* record, HRESULT result, const char* what) {
    if (record->stage != Stage::Creating) {
        return;  // a new engine for a running window: the window stays as it is
    }
    record->stage = Stage::Failed;
    if (is_missing_runtime(static_cast<std::uint32_t>(result))) {
        show_missing_runtime(::IsWindowVisible(record->hwnd) ? record->hwnd : nullptr);
        record->failure = std::string(kMissingRuntimeError);
        return;
    }
    record->failure = std::string(what) + ": " + hresult_text(result);
}

void Win32Shell::controller_ready(WindowRecord* record, ICoreWebView2Controller* controller) {
    record->controller = Com<ICoreWebView2Controller>::share(controller);
    const HRESULT got = controller->get_CoreWebView2(record->view.put());
    if (FAILED(got) || !record->view) {
        engine_failed(record, FAILED(got) ? got : E_UNEXPECTED,
                      "the web view could not be created");
        return;
    }
    const std::uint64_t id = record->id;
    const unsigned attempt = record->engine_start;
    auto current = [this, id, attempt]() -> WindowRecord* {
        WindowRecord* found = record_of(id);
        return found != nullptr && found->engine_start == attempt ? found : nullptr;
    };

    EventRegistrationToken token{};
    record->view->add_NavigationStarting(
        NavigationStarting::make([current](ICoreWebView2*,
                                           ICoreWebView2NavigationStartingEventArgs* args) {
            WindowRecord* record = current();
            LPWSTR uri = nullptr;
            if (record == nullptr || FAILED(args->get_Uri(&uri))) {
                return S_OK;
            }
            const std::string address = narrow(uri != nullptr ? uri : L"");
            ::CoTaskMemFree(uri);
            // Only the top-level document's navigations, redirects included, are raised here;
            // frames have an event of their own, which the shell does not listen to.
            if (decide_top_level_navigation(record->hook, address) == NavigationDecision::Cancel) {
                args->put_Cancel(TRUE);
            }
            return S_OK;
        }).get(),
        &token);
    record->view->add_ProcessFailed(
        ProcessFailed::make([this, current](ICoreWebView2*,
                                            ICoreWebView2ProcessFailedEventArgs* args) {
            COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
            if (WindowRecord* record = current();
                record != nullptr && SUCCEEDED(args->get_ProcessFailedKind(&kind))) {
                process_failed(record, kind);
            }
            return S_OK;
        }).get(),
        &token);
    // A page may not open windows of its own: they would escape the navigation hook.
    record->view->add_NewWindowRequested(
        NewWindowRequested::make([](ICoreWebView2*,
                                    ICoreWebView2NewWindowRequestedEventArgs* args) {
            args->put_Handled(TRUE);
            return S_OK;
        }).get(),
        &token);
    fit_view(record);

    if (record->scripts.empty()) {
        engine_ready(record);
        return;
    }
    // The scripts must all be in place before the first navigation starts.
    auto waiting = std::make_shared<std::size_t>(record->scripts.size());
    for (const auto& script : record->scripts) {
        const HRESULT added = record->view->AddScriptToExecuteOnDocumentCreated(
            script.c_str(), ScriptAdded::make([this, current, waiting](HRESULT result, LPCWSTR) {
                                WindowRecord* record = current();
                                if (record == nullptr || *waiting == 0) {
                                    return S_OK;
                                }
                                if (FAILED(result)) {
                                    *waiting = 0;
                                    engine_failed(record, result,
                                                  "an initialization script could not be added");
                                    return S_OK;
                                }
                                if (--*waiting == 0) {
                                    engine_ready(record);
                                }
                                return S_OK;
                            }).get());
        if (FAILED(added)) {
            *waiting = 0;
            engine_failed(record, added, "an initialization script could not be added");
            return;
        }
    }
}

void Win32Shell::engine_ready(WindowRecord* record) {
    if (record->stage == Stage::Creating) {
        record->stage = Stage::Ready;
    }
    record->view->Navigate(record->start_url.c_str());
    if (::GetForegroundWindow() == record->hwnd) {
        record->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    }
}

void Win32Shell::fit_view(WindowRecord* record) {
    if (!record->controller) {
        return;
    }
    RECT client{};
    ::GetClientRect(record->hwnd, &client);
    record->controller->put_Bounds(client);
}

void Win32Shell::process_failed(WindowRecord* record, COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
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
    const bool armed = record->pending_recovery != Recovery::None;
    if (recovery == Recovery::RecreateView || record->pending_recovery == Recovery::None) {
        record->pending_recovery = recovery;
    }
    if (armed) {
        return;
    }
    // Never from inside the engine's own event: the recovery may let go of the web view.
    const auto delay = record->recoveries.delay(std::chrono::steady_clock::now());
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(delay).count() + 1;
    ::SetTimer(record->hwnd, kRecoveryTimer, static_cast<UINT>(milliseconds), nullptr);
}

void Win32Shell::recover(WindowRecord* record) {
    const Recovery recovery = std::exchange(record->pending_recovery, Recovery::None);
    const auto now = std::chrono::steady_clock::now();
    if (record->recoveries.delay(now) != std::chrono::steady_clock::duration::zero()) {
        record->pending_recovery = recovery;
        const auto milliseconds =
            std::chrono::duration_cast<std::chrono::milliseconds>(record->recoveries.delay(now))
                .count() +
            1;
        ::SetTimer(record->hwnd, kRecoveryTimer, static_cast<UINT>(milliseconds), nullptr);
        return;
    }
    record->recoveries.record(now);
    switch (recovery) {
        case Recovery::LoadStart:
            if (record->view) {
                record->view->Navigate(record->start_url.c_str());
                return;
            }
            [[fallthrough]];
        case Recovery::RecreateView:
            if (record->controller) {
                record->controller->Close();
            }
            start_engine(record);
            return;
        case Recovery::None:
            return;
    }
}

LRESULT Win32Shell::window_message(WindowRecord* record, UINT message, WPARAM wparam,
                                   LPARAM lparam) {
    switch (message) {
        case WM_SIZE:
            fit_view(record);
            return 0;
        case WM_SETFOCUS:
            // Keys belong to the page, F11 included.
            if (record->controller) {
                record->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
            }
            return 0;
        case WM_GETMINMAXINFO:
            if (record->min_inner_size) {
                const unsigned dpi = dpi_of(record->hwnd);
                const Size minimum = outer_size(scale_to_dpi(*record->min_inner_size, dpi),
                                                frame_of(record->hwnd, dpi));
                auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
                info->ptMinTrackSize.x = minimum.width;
                info->ptMinTrackSize.y = minimum.height;
                return 0;
            }
            break;
        case WM_DPICHANGED: {
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            ::SetWindowPos(record->hwnd, nullptr, suggested->left, suggested->top,
                           suggested->right - suggested->left, suggested->bottom - suggested->top,
                           SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_TIMER:
            if (wparam == kRecoveryTimer) {
                ::KillTimer(record->hwnd, kRecoveryTimer);
                recover(record);
                return 0;
            }
            break;
        case WM_DESTROY: {
            ::SetWindowLongPtrW(record->hwnd, GWLP_USERDATA, 0);
            {
                std::lock_guard lock(mutex_);
                live_.erase(record->id);
            }
            windows_.erase(record->id);
            if (windows_.empty()) {
                // The last window is gone: end here, so that no destructor runs while a
                // background task may still be at work.
                end_process(0);
            }
            return 0;
        }
        default:
            break;
    }
    return ::DefWindowProcW(record->hwnd, message, wparam, lparam);
}

void Win32Shell::show_missing_runtime(HWND owner) {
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

WindowRecord* Win32Shell::record_of(std::uint64_t id) {
    auto found = windows_.find(id);
    return found == windows_.end() ? nullptr : found->second.get();
}

bool Win32Shell::is_live(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    return live_.contains(id);
}

std::optional<Window> Win32Shell::find_window(std::string_view label) {
    if (!on_ui_thread()) {
        auto answer = ask<std::optional<Window>>(
            queue_, [this, label = std::string(label)] { return find_window(label); });
        return answer ? *answer : std::nullopt;
    }
    for (const auto& [id, record] : windows_) {
        if (record->label == label && record->stage == Stage::Ready) {
            return Window{id, record->label};
        }
    }
    return std::nullopt;
}

std::expected<void, ShellError> Win32Shell::evaluate_script(const Window& window,
                                                            std::string script) {
    if (!on_ui_thread()) {
        if (!is_live(window.id)) {
            return std::unexpected(closed_window_error(window));
        }
        queue_.post([this, window, script = std::move(script)]() mutable {
            (void)evaluate_script(window, std::move(script));
        });
        return {};
    }
    WindowRecord* record = record_of(window.id);
    if (record == nullptr) {
        return std::unexpected(closed_window_error(window));
    }
    if (!record->view) {
        return std::unexpected(ShellError{"the window `" + window.label + "` has no web view"});
    }
    scripts_.started();
    const HRESULT handed = record->view->ExecuteScript(wide(script).c_str(),
                                                       ScriptDone::make([this](HRESULT, LPCWSTR) {
                                                           scripts_.finished();
                                                           return S_OK;
                                                       }).get());
    if (FAILED(handed)) {
        scripts_.finished();
        return std::unexpected(
            ShellError{"the script could not be handed to the web view: " + hresult_text(handed)});
    }
    return {};
}

std::expected<bool, ShellError> Win32Shell::is_full_screen(const Window& window) {
    if (!on_ui_thread()) {
        auto answer = ask<std::expected<bool, ShellError>>(
            queue_, [this, window] { return is_full_screen(window); });
        return answer ? *answer : std::unexpected(closed_window_error(window));
    }
    WindowRecord* record = record_of(window.id);
    if (record == nullptr) {
        return std::unexpected(closed_window_error(window));
    }
    return record->full_screen;
}

std::expected<void, ShellError> Win32Shell::set_full_screen(const Window& window, bool on) {
    if (!on_ui_thread()) {
        if (!is_live(window.id)) {
            return std::unexpected(closed_window_error(window));
        }
        queue_.post([this, window, on] { (void)set_full_screen(window, on); });
        return {};
    }
    WindowRecord* record = record_of(window.id);
    if (record == nullptr) {
        return std::unexpected(closed_window_error(window));
    }
    HWND hwnd = record->hwnd;
    switch (full_screen_change(record->full_screen, on)) {
        case FullScreenChange::None:
            return {};
        case FullScreenChange::Enter: {
            // Borderless over the whole monitor the window is on; the placement it had
            // (maximized or not, and its restored rectangle) comes back on leaving.
            MONITORINFO monitor{};
            monitor.cbSize = sizeof monitor;
            record->placement.length = sizeof record->placement;
            if (!::GetWindowPlacement(hwnd, &record->placement) ||
                !::GetMonitorInfoW(::MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &monitor)) {
                return std::unexpected(
                    ShellError{"full screen: " + system_message(::GetLastError())});
            }
            record->style = ::GetWindowLongPtrW(hwnd, GWL_STYLE);
            record->full_screen = true;
            ::SetWindowLongPtrW(
                hwnd, GWL_STYLE,
                static_cast<LONG_PTR>(borderless_style(static_cast<std::uint32_t>(record->style))));
            const RECT& area = monitor.rcMonitor;
            ::SetWindowPos(hwnd, HWND_TOP, area.left, area.top, area.right - area.left,
                           area.bottom - area.top, SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
            return {};
        }
        case FullScreenChange::Leave:
            record->full_screen = false;
            ::SetWindowLongPtrW(hwnd, GWL_STYLE, record->style);
            ::SetWindowPlacement(hwnd, &record->placement);
            ::SetWindowPos(
                hwnd, nullptr, 0, 0, 0, 0,
                SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
            return {};
    }
    return {};
}

std::expected<void, ShellError> Win32Shell::open_url(std::string url) {
    if (!on_ui_thread()) {
        auto answer = ask<std::expected<void, ShellError>>(
            queue_, [this, url = std::move(url)] { return open_url(url); });
        return answer ? *answer : std::unexpected(ShellError{"the shell has stopped"});
    }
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

std::expected<void, ShellError> Win32Shell::spawn_task(std::function<void()> task) {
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

void Win32Shell::clean_up_before_exit() {
    // What the caller posted before (the page's last events) reaches the page before the
    // process ends; a page that hangs may hold the exit up for a bounded time only. The shell
    // keeps working: if the process goes on after all, later calls still arrive.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    if (on_ui_thread()) {
        queue_.drain();
    } else if (queue_.flush(deadline)) {
        scripts_.wait_until_done(deadline);
    }
    std::fflush(stdout);
    std::fflush(stderr);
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

    auto backend = std::make_shared<Win32Shell>(config, *create, *calls);
    ::SetWindowLongPtrW(*calls, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(backend.get()));
    ShellHandle handle(config, backend);
    // The setup step runs once the loop is running, before any window exists.
    ::PostMessageW(*calls, kSetupMessage, 0, 0);
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (message.hwnd == *calls && message.message == kSetupMessage) {
            if (auto done = setup(handle); !done) {
                std::fprintf(stderr, "%s\n", setup_failure_line(done.error()).c_str());
                end_process(1);
            }
            continue;
        }
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    end_process(0);
}

}  // namespace brenvelt::shell
