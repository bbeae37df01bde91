#pragma once
// Standard base64 (RFC 4648 alphabet, "=" padding), decoded strictly.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brenvelt::formats {

// Errors, exactly: "Invalid symbol N, offset M.", "Invalid input length: N",
// "Invalid last symbol N, offset M.", "Invalid padding".
std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text);

std::string encode_base64(std::span<const std::uint8_t> bytes);

}  // namespace brenvelt::formats
