/*
 * Registers the one window class, creates its windows and routes their messages to the
 * WebViewEngine each window owns. WindowClass looks up the per-monitor DPI functions once; the
 * window's sizes come from the logical sizes in the options, scaled by window_geometry and widened
 * by the frame. open() creates the window, starts the engine and runs the event loop until the
 * engine is ready or has failed. Messages reach the Win32Window through the pointer kept in
 * GWLP_USERDATA, which is set in WM_NCCREATE and cleared in WM_DESTROY or on a failed open.
 */
#include "shell/win32/window.hpp"

#include <utility>
#include <vector>

#include "shell/win32/text.hpp"

namespace brenvelt::shell {
namespace {

// window_geometry spells the frame styles out as numbers, without windows.h; this keeps them equal
// to the real styles.
static_assert(kFrameStyles ==
              (WS_CAPTION | WS_THICKFRAME | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX));

constexpr const wchar_t* kWindowClass = L"BrenveltKassaWindow";
// The executable's main icon, as the resource script numbers it.
constexpr WORD kMainIconResource = 32512;

// The executable's main icon at one of the system's icon sizes; none when the resource is
// missing, unreadable or monochrome.
HICON load_main_icon(int metric, int fallback) {
    // GetSystemMetrics gives 0 when it fails, so the fallback size is used instead.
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
    // GetIconInfo hands back bitmaps that the caller must delete, whether or not the icon is kept.
    ICONINFO info{};
    if (!::GetIconInfo(icon, &info)) {
        ::DestroyIcon(icon);
        return nullptr;
    }
    // A monochrome icon has no colour bitmap, only a mask.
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

// One UTF-16 script per InitScript, in the same order, in the form engine_init_script gives.
std::vector<std::wstring> engine_scripts(const std::vector<InitScript>& scripts) {
    std::vector<std::wstring> wide_scripts;
    for (const auto& script : scripts) {
        wide_scripts.push_back(wide(engine_init_script(script)));
    }
    return wide_scripts;
}

}  // namespace

// user32.dll is always loaded in a windowed process. A function the system lacks stays null, and
// dpi_of and frame_of then use the older calls.
WindowClass::WindowClass() {
    if (HMODULE user32 = ::GetModuleHandleW(L"user32.dll")) {
        dpi_for_window_ = reinterpret_cast<decltype(dpi_for_window_)>(
            reinterpret_cast<void*>(::GetProcAddress(user32, "GetDpiForWindow")));
        adjust_for_dpi_ = reinterpret_cast<decltype(adjust_for_dpi_)>(
            reinterpret_cast<void*>(::GetProcAddress(user32, "AdjustWindowRectExForDpi")));
    }
}

// Needs to run only once per process; a second registration of the same class name fails.
std::expected<WindowClass, ShellError> WindowClass::register_class() {
    WNDCLASSEXW main{};
    main.cbSize = sizeof main;
    main.style = CS_HREDRAW | CS_VREDRAW;
    main.lpfnWndProc = &Win32Window::procedure;
    main.hInstance = ::GetModuleHandleW(nullptr);
    // A null icon leaves the class with the system's default icon.
    main.hIcon = load_main_icon(SM_CXICON, 32);
    main.hIconSm = load_main_icon(SM_CXSMICON, 16);
    main.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    // System colour brushes are given as the colour index plus one.
    main.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    main.lpszClassName = kWindowClass;
    if (::RegisterClassExW(&main) == 0) {
        return std::unexpected(ShellError{"the window class could not be registered: " +
                                          system_message(::GetLastError())});
    }
    // The DPI functions are looked up only after the class is registered.
    return WindowClass();
}

// GetDpiForWindow gives 0 for a window it cannot resolve; the fallback reads the DPI of the
// window's device context, and uses 96 if no context is had.
unsigned WindowClass::dpi_of(HWND hwnd) const {
    if (dpi_for_window_ != nullptr) {
        if (const UINT dpi = dpi_for_window_(hwnd); dpi != 0) {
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

// The rectangle starts empty at the origin, so the result is the frame alone, e.g. {-8, -31, 8, 8}
// for a caption and sizing border, with no menu bar counted.
Rect WindowClass::frame_of(HWND hwnd, unsigned dpi) const {
    RECT frame{0, 0, 0, 0};
    const auto style = static_cast<DWORD>(::GetWindowLongPtrW(hwnd, GWL_STYLE));
    const auto ex_style = static_cast<DWORD>(::GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
    if (adjust_for_dpi_ != nullptr) {
        adjust_for_dpi_(&frame, style, FALSE, ex_style, dpi);
    } else {
        ::AdjustWindowRectEx(&frame, style, FALSE, ex_style);
    }
    return Rect{frame.left, frame.top, frame.right, frame.bottom};
}

// The engine is only built here; it starts in open(), once the window exists.
Win32Window::Win32Window(const WindowClass& window_class, EngineHost& engine_host,
                         NativeShell& shell, std::uint64_t id, const WindowOptions& options,
                         const url::Url& start)
    : class_(window_class),
      shell_(shell),
      id_(id),
      label_(options.label),
      min_inner_size_(options.min_inner_size),
      engine_(engine_host, options.navigation_hook, wide(start.href()),
              engine_scripts(options.init_scripts)) {}

std::expected<void, ShellError> Win32Window::open(const WindowOptions& options) {
    const std::wstring title = wide(options.title);
    // `this` travels as the creation parameter, so procedure() sets hwnd_ during WM_NCCREATE,
    // before CreateWindowExW returns.
    if (::CreateWindowExW(0, kWindowClass, title.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                          CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                          ::GetModuleHandleW(nullptr), this) == nullptr) {
        // WM_NCCREATE may already have set hwnd_ before creation failed.
        hwnd_ = nullptr;
        return std::unexpected(
            ShellError{"the window could not be created: " + system_message(::GetLastError())});
    }

    // The restored size: the inner size in this monitor's pixels plus the frame. The system
    // has chosen the position.
    const unsigned dpi = class_.dpi_of(hwnd_);
    // An inner size of 800 by 600 at 144 dpi becomes 1200 by 900, plus a frame of {-8, -31, 8, 8}:
    // 1216 by 939.
    const Size outer =
        outer_size(scale_to_dpi(options.inner_size, dpi), class_.frame_of(hwnd_, dpi));
    ::SetWindowPos(hwnd_, nullptr, 0, 0, outer.width, outer.height,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);

    engine_.start(hwnd_);
    // A start that has already failed (no runtime, for one) leaves the window hidden until it is
    // destroyed below.
    if (engine_.starting()) {
        ::ShowWindow(hwnd_, options.maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
        ::UpdateWindow(hwnd_);
        ::SetForegroundWindow(hwnd_);
    }
    // The event loop runs inside this call, so the user may close the window meanwhile; WM_DESTROY
    // then sets hwnd_ to null.
    if (auto started = engine_.wait_until_started(); !started) {
        // With GWLP_USERDATA cleared, WM_DESTROY goes to DefWindowProcW, so neither abandon() nor
        // window_closed() runs for this window.
        if (hwnd_ != nullptr) {
            // Not through the window's own end: a window that failed to open never was one of
            // the shell's.
            ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
            ::DestroyWindow(std::exchange(hwnd_, nullptr));
        }
        return started;
    }
    return {};
}

LRESULT CALLBACK Win32Window::procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    // The pointer is stored at the first message that carries the creation parameters, so every
    // later message finds its window.
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        auto* window = static_cast<Win32Window*>(create->lpCreateParams);
        window->hwnd_ = hwnd;
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
    }
    auto* window = reinterpret_cast<Win32Window*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // Messages before WM_NCCREATE or after WM_DESTROY cleared the pointer have no window to reach.
    if (window == nullptr) {
        return ::DefWindowProcW(hwnd, message, wparam, lparam);
    }
    return window->message(message, wparam, lparam);
}

LRESULT Win32Window::message(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        // This also covers the resize that WM_DPICHANGED and full screen cause, so the web view
        // follows every change of the client area.
        case WM_SIZE:
            engine_.fit();
            return 0;
        case WM_MOVE:
            engine_.parent_moved();
            return 0;
        case WM_SETFOCUS:
            engine_.focus();
            return 0;
        case WM_GETMINMAXINFO:
            // For a minimum inner size of 400 by 300 at 120 dpi, the tracking minimum is 500 by
            // 375 plus the frame at that dpi.
            if (min_inner_size_) {
                const unsigned dpi = class_.dpi_of(hwnd_);
                const Size minimum =
                    outer_size(scale_to_dpi(*min_inner_size_, dpi), class_.frame_of(hwnd_, dpi));
                auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
                info->ptMinTrackSize.x = minimum.width;
                info->ptMinTrackSize.y = minimum.height;
                return 0;
            }
            // With no minimum set, the system's own limits stay.
            break;
        // Moves to the rectangle the system proposes for the new monitor's DPI; the WM_SIZE that
        // follows refits the web view.
        case WM_DPICHANGED: {
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            ::SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top,
                           suggested->right - suggested->left, suggested->bottom - suggested->top,
                           SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_TIMER:
            // Window timers repeat until killed, so each one is killed first and each arming gives
            // one call.
            if (wparam == kRecoveryTimer) {
                ::KillTimer(hwnd_, kRecoveryTimer);
                engine_.recover();
                return 0;
            }
            if (wparam == kRetryTimer) {
                ::KillTimer(hwnd_, kRetryTimer);
                engine_.retry();
                return 0;
            }
            break;
        // hwnd_ is made null first; open(), still waiting, then sees that the window is gone and
        // does not destroy it again.
        case WM_DESTROY:
            ::SetWindowLongPtrW(std::exchange(hwnd_, nullptr), GWLP_USERDATA, 0);
            // Closed before its web view was ready, the window ends its own opening; one the
            // shell has is let go of here, and nothing of it may be used after.
            engine_.abandon();
            shell_.window_closed(id_);
            return 0;
        default:
            break;
    }
    // hwnd_ is still the window's handle here, since only WM_DESTROY clears it and that case
    // returns.
    return ::DefWindowProcW(hwnd_, message, wparam, lparam);
}

std::expected<void, ShellError> Win32Window::evaluate_script(const std::string& script,
                                                             std::function<void()> done) {
    if (engine_.released()) {
        // The process was to end for an installer, which did not start: the page comes back,
        // though this script is lost with the page it was for.
        engine_.restart();
        return std::unexpected(
            ShellError{"the web view of the window `" + label_ + "` was closed before exit"});
    }
    if (!engine_.has_view()) {
        return std::unexpected(ShellError{"the window `" + label_ + "` has no web view"});
    }
    return engine_.evaluate_script(script, std::move(done));
}

std::expected<void, ShellError> Win32Window::set_full_screen(bool on) {
    // A request for the state the window is already in changes nothing.
    switch (full_screen_change(full_screen_, on)) {
        case FullScreenChange::None:
            return {};
        case FullScreenChange::Enter: {
            // Borderless over the whole monitor the window is on; the placement it had
            // (maximized or not, and its restored rectangle) comes back on leaving.
            MONITORINFO monitor{};
            monitor.cbSize = sizeof monitor;
            // GetWindowPlacement needs length set before the call.
            placement_.length = sizeof placement_;
            // Both the placement and the monitor are read before anything changes, so a failure
            // leaves the window as it was.
            if (!::GetWindowPlacement(hwnd_, &placement_) ||
                !::GetMonitorInfoW(::MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST),
                                   &monitor)) {
                return std::unexpected(
                    ShellError{"full screen: " + system_message(::GetLastError())});
            }
            style_ = ::GetWindowLongPtrW(hwnd_, GWL_STYLE);
            // The flag is set only once the state to restore has been saved.
            full_screen_ = true;
            ::SetWindowLongPtrW(
                hwnd_, GWL_STYLE,
                static_cast<LONG_PTR>(borderless_style(static_cast<std::uint32_t>(style_))));
            // rcMonitor is the whole monitor, taskbar included, not the work area.
            const RECT& area = monitor.rcMonitor;
            ::SetWindowPos(hwnd_, HWND_TOP, area.left, area.top, area.right - area.left,
                           area.bottom - area.top, SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
            return {};
        }
        case FullScreenChange::Leave:
            // The style comes back before the placement, and SWP_FRAMECHANGED then makes the
            // system redraw the restored frame.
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

}  // namespace brenvelt::shell
