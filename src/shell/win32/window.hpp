#pragma once
// The program's top-level window on Win32: its messages, full screen, sizes at the monitor's DPI
// and the executable's icon. The web view inside it is its WebViewEngine's.
#include <windows.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "shell/native_shell.hpp"
#include "shell/shell.hpp"
#include "shell/win32/engine.hpp"
#include "shell/window_geometry.hpp"

namespace brenvelt::shell {

// What the windows of the process share: their registered class, and the functions of newer
// Windows versions, looked up at run time (Windows 10 1607 and later).
class WindowClass {
  public:
    static std::expected<WindowClass, ShellError> register_class();

    unsigned dpi_of(HWND hwnd) const;
    // The frame that the window's styles add around a client area at `dpi`.
    Rect frame_of(HWND hwnd, unsigned dpi) const;

  private:
    WindowClass();

    UINT(WINAPI* dpi_for_window_)(HWND) = nullptr;
    BOOL(WINAPI* adjust_for_dpi_)(LPRECT, DWORD, BOOL, DWORD, UINT) = nullptr;
};

// One top-level window with one web view. UI thread only.
class Win32Window final : public NativeWindow {
  public:
    Win32Window(const WindowClass& window_class, EngineHost& engine_host, NativeShell& shell,
                std::uint64_t id, const WindowOptions& options, const url::Url& start);
    Win32Window(const Win32Window&) = delete;
    Win32Window& operator=(const Win32Window&) = delete;

    // Creates the window and starts its web view; returns once the web view is ready or has
    // failed, running the event loop meanwhile. A window that fails is gone again.
    std::expected<void, ShellError> open(const WindowOptions& options);

    std::expected<void, ShellError> evaluate_script(const std::string& script,
                                                    std::function<void()> done) override;
    bool is_full_screen() const override { return full_screen_; }
    std::expected<void, ShellError> set_full_screen(bool on) override;
    void release_engine() override { engine_.release(); }

    // The procedure of the windows of WindowClass.
    static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

  private:
    LRESULT message(UINT message, WPARAM wparam, LPARAM lparam);

    const WindowClass& class_;
    NativeShell& shell_;
    std::uint64_t id_;
    std::string label_;
    std::optional<Size> min_inner_size_;
    HWND hwnd_ = nullptr;
    WebViewEngine engine_;

    bool full_screen_ = false;
    WINDOWPLACEMENT placement_{};
    LONG_PTR style_ = 0;
};

}  // namespace brenvelt::shell
