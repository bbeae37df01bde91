/*
 * Checks the shell's window geometry helpers without any window: scaling logical sizes to a
 * monitor's dpi, adding the system frame around a client area, stripping the frame bits from a
 * window style, and deciding whether a full-screen request changes state.
 */
#include <gtest/gtest.h>

#include "shell/window_geometry.hpp"

namespace brenvelt::shell {
namespace {

// Each case is logical × dpi / 96 rounded to the nearest integer: 1366 at 120 is 1707.5, giving
// 1708, and −3 at 120 is −3.75, giving −4; a dpi of 0 leaves the value as it is.
TEST(ScaleToDpi, RoundsToTheNearestDevicePixel) {
    const struct {
        int logical;
        unsigned dpi;
        int device;
    } cases[] = {
        {1366, 96, 1366},  {768, 96, 768},    {1366, 120, 1708},  // 125 %: 1707.5 rounds up
        {768, 120, 960},   {1024, 144, 1536}, {640, 144, 960},    // 150 %
        {1366, 192, 2732}, {1, 120, 1},       {3, 120, 4},        // 3.75
        {1366, 0, 1366},   {-3, 120, -4},     {0, 288, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scale_to_dpi(c.logical, c.dpi), c.device) << c.logical << " at " << c.dpi;
    }
    const Size main{1366, 768};
    // 168 / 96 = 1.75, so 1366 becomes 2390.5, rounded to 2391, and 768 becomes exactly 1344.
    const Size scaled = scale_to_dpi(main, 168);  // 175 %
    EXPECT_EQ(scaled.width, 2391);                // 2390.5
    EXPECT_EQ(scaled.height, 1344);
}

TEST(OuterSize, AddsTheFrameAroundTheClientArea) {
    // A frame as the system reports it for an overlapped window at 100 %.
    const Rect frame{-8, -31, 8, 8};
    // The frame holds the client area's offsets from the outer edges: 1366 + 8 − (−8) = 1382 wide
    // and 768 + 8 − (−31) = 807 high; an empty frame adds nothing.
    const Size outer = outer_size({1366, 768}, frame);
    EXPECT_EQ(outer.width, 1382);
    EXPECT_EQ(outer.height, 807);
    const Size bare = outer_size({1024, 640}, Rect{});
    EXPECT_EQ(bare.width, 1024);
    EXPECT_EQ(bare.height, 640);
}

TEST(BorderlessStyle, TakesAwayTheFrameAndKeepsTheRest) {
    constexpr std::uint32_t kOverlappedWindow = 0x00CF0000;
    constexpr std::uint32_t kVisible = 0x10000000;
    constexpr std::uint32_t kMaximized = 0x01000000;
    constexpr std::uint32_t kClipChildren = 0x02000000;
    // The overlapped-window bits are all removed, while the visible, maximized and clip-children
    // bits pass through unchanged.
    EXPECT_EQ(borderless_style(kOverlappedWindow), 0u);
    EXPECT_EQ(borderless_style(kOverlappedWindow | kVisible | kMaximized | kClipChildren),
              kVisible | kMaximized | kClipChildren);
    EXPECT_EQ(borderless_style(kVisible), kVisible);
}

TEST(FullScreenChange, OnlyAChangeOfStateDoesAnything) {
    EXPECT_EQ(full_screen_change(false, true), FullScreenChange::Enter);
    EXPECT_EQ(full_screen_change(true, false), FullScreenChange::Leave);
    // Asking twice keeps the placement saved on entry, to which leaving returns.
    EXPECT_EQ(full_screen_change(true, true), FullScreenChange::None);
    EXPECT_EQ(full_screen_change(false, false), FullScreenChange::None);
}

}  // namespace
}  // namespace brenvelt::shell
