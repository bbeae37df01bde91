/*
 * Integer arithmetic for window sizes and full screen, with no windowing calls: DPI scaling with
 * rounding, outer sizes from a frame rectangle, the borderless style and the full-screen decision.
 */
#include "shell/window_geometry.hpp"

#include <cstdint>

namespace brenvelt::shell {

int scale_to_dpi(int logical, unsigned dpi) {
    if (dpi == 0) {
        dpi = kLogicalDpi;
    }
    // 64 bits keep the product signed and free of overflow, where int times unsigned would wrap.
    const std::int64_t product = static_cast<std::int64_t>(logical) * dpi;
    const std::int64_t half = kLogicalDpi / 2;
    // 100 logical pixels at 144 dpi: (14400 + 48) / 96 = 150; 1 gives 2 and -1 gives -2.
    const std::int64_t rounded =
        product >= 0 ? (product + half) / kLogicalDpi : -((-product + half) / kLogicalDpi);
    return static_cast<int>(rounded);
}

Size scale_to_dpi(Size logical, unsigned dpi) {
    return {scale_to_dpi(logical.width, dpi), scale_to_dpi(logical.height, dpi)};
}

Size outer_size(Size inner, const Rect& frame) {
    // The frame's width and height are the border it adds on both sides together.
    return {inner.width + frame.width(), inner.height + frame.height()};
}

std::uint32_t borderless_style(std::uint32_t style) {
    return style & ~kFrameStyles;
}

FullScreenChange full_screen_change(bool on, bool wanted) {
    if (on == wanted) {
        return FullScreenChange::None;
    }
    // Only a change of state gives Enter or Leave.
    return wanted ? FullScreenChange::Enter : FullScreenChange::Leave;
}

}  // namespace brenvelt::shell
