#pragma once
// The arithmetic of window sizes and full screen, kept apart from the windowing calls so that
// it is tested on every platform.
#include <cstdint>

#include "shell/shell.hpp"

namespace brenvelt::shell {

struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool operator==(const Rect&) const = default;
};

// Sizes are given in logical pixels, which are device pixels at 96 dots per inch.
inline constexpr unsigned kLogicalDpi = 96;

// Logical pixels to device pixels at `dpi`, rounded to the nearest pixel (halves away from zero,
// as the system's own scaling does). A dpi of 0 counts as the logical one.
int scale_to_dpi(int logical, unsigned dpi);
Size scale_to_dpi(Size logical, unsigned dpi);

// The outer size of a window whose client area is `inner` device pixels, given `frame`: the
// rectangle that the system reports for an empty client area at the origin once the window's
// frame is added (its left and top are then zero or negative).
Size outer_size(Size inner, const Rect& frame);

// The window styles that full screen takes away: caption, sizing border, system menu and the
// minimize and maximize boxes (the values of the Windows styles of those names).
inline constexpr std::uint32_t kStyleCaption = 0x00C00000;
inline constexpr std::uint32_t kStyleThickFrame = 0x00040000;
inline constexpr std::uint32_t kStyleSystemMenu = 0x00080000;
inline constexpr std::uint32_t kStyleMinimizeBox = 0x00020000;
inline constexpr std::uint32_t kStyleMaximizeBox = 0x00010000;
inline constexpr std::uint32_t kFrameStyles =
    kStyleCaption | kStyleThickFrame | kStyleSystemMenu | kStyleMinimizeBox | kStyleMaximizeBox;

// The style of the borderless full-screen window made from a window of `style`; every other
// bit (visibility, maximized, clipping) stays.
std::uint32_t borderless_style(std::uint32_t style);

// What a full-screen request asks of a window that is in full screen (`on`) or not.
enum class FullScreenChange { None, Enter, Leave };
FullScreenChange full_screen_change(bool on, bool wanted);

}  // namespace brenvelt::shell
