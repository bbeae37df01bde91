#pragma once
#include <cstdint>
#include <span>

namespace brenvelt::config {
// The window icon compiled into the executable (generated from icons/ at build time).
std::span<const std::uint8_t> window_icon_png();
}  // namespace brenvelt::config
