// The shell on Win32 and WebView2: one top-level window (window.cpp) with one WebView2 engine
// (engine.cpp) per window, and a message-only window that wakes the UI thread for the calls of
// other threads.
#include <windows.h>
// The headers below need windows.h first.
#include <objbase.h>
#include <shellapi.h>

#include <cstdio>
#include <deque>
#include <memory>
#include <utility>

#include "shell/native_shell.hpp"
#include "shell/shell.hpp"
#include "shell/win32/engine.hpp"
#include "shell/win32/text.hpp"
#include "shell/win32/window.hpp"

namespace brenvelt::shell {
namespace {

constexpr const wchar_t* kCallsClass = L"BrenveltKassaCalls";
constexpr UINT kDrainMessage = WM_APP + 1;
constexpr UINT kOpenMessage = WM_APP + 2;
// The calls window's property that holds the platform, for the addresses it opens.
constexpr const wchar_t* kPlatformProperty = L"BrenveltKassaPlatform";

class Win32Platform final : public NativePlatform {
  public:
    Win32Platform(WindowClass window_class, EngineHost engine_host, HWND calls_window)
        : window_class_(std::move(window_class)),
          engine_host_(std::move(engine_host)),
          calls_window_(calls_window) {}

    void wake(NativeShell&) override { ::PostMessageW(calls_window_, kDrainMessage, 0, 0); }
    std::expected<std::unique_ptr<NativeWindow>, ShellError> open_window(
        NativeShell& shell, std::uint64_t id, WindowOptions options,
        const url::Url& start) override {
        auto window =
            std::make_unique<Win32Window>(window_class_, engine_host_, shell, id, options, start);
        if (auto opened = window->open(options); !opened) {
            return std::unexpected(std::move(opened.error()));
        }
        return window;
    }
    std::expected<void, ShellError> open_url(const std::string& url) override;
    // UI thread, from the event loop: the next address waiting for the system's handler.
    void open_next_url();

  private:
    WindowClass window_class_;
    EngineHost engine_host_;
    HWND calls_window_;
    std::deque<std::wstring> urls_to_open_;  // UI thread only
};

std::expected<void, ShellError> Win32Platform::open_url(const std::string& url) {
    // Asked from inside WebView2's navigation event, which must neither block nor run a message
    // loop, and starting a browser may do both: the address waits for the event loop, in order.
    if (::PostMessageW(calls_window_, kOpenMessage, 0, 0) == FALSE) {
        return std::unexpected(ShellError{
            "the address " + url + " could not be handed on: " + system_message(::GetLastError())});
    }
    urls_to_open_.push_back(wide(url));
    return {};
}

void Win32Platform::open_next_url() {
    if (urls_to_open_.empty()) {
        return;
    }
    const std::wstring address = std::move(urls_to_open_.front());
    urls_to_open_.pop_front();
    // The handler the system has for the address's scheme, as the shell's "open" verb finds it.
    // Its failure has no one to go to: the navigation was cancelled long ago.
    ::ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

LRESULT CALLBACK calls_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* shell = reinterpret_cast<NativeShell*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (message == kDrainMessage && shell != nullptr) {
        shell->drain();
        return 0;
    }
    if (message == kOpenMessage) {
        if (auto* platform =
                reinterpret_cast<Win32Platform*>(::GetPropW(hwnd, kPlatformProperty))) {
            platform->open_next_url();
        }
        return 0;
    }
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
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
    auto engine_host = EngineHost::load(config->identifier);
    if (!engine_host) {
        return engine_host.error();
    }
    auto window_class = WindowClass::register_class();
    if (!window_class) {
        return window_class.error();
    }
    auto calls = make_calls_window();
    if (!calls) {
        return calls.error();
    }

    auto platform =
        std::make_unique<Win32Platform>(std::move(*window_class), std::move(*engine_host), *calls);
    ::SetPropW(*calls, kPlatformProperty, platform.get());
    auto shell = std::make_shared<NativeShell>(std::move(platform));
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
