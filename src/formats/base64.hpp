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
//
// Only the canonical form is accepted: symbols of A-Z a-z 0-9 + /, then exactly the "=" padding
// their count needs (none, "=" or "=="), nothing after it, zero unused bits in the last symbol.
// An empty text decodes to no bytes.
//
// The text is read left to right like a streaming decoder and the first fault met is reported:
// 1. While reading symbols, a byte that is neither a symbol nor "=": "Invalid symbol B, offset
//    M." (B the byte's decimal value, M its offset from 0).
// 2. The symbols end at the first "=" or at the end of the text. Then, in this order:
//    a. a symbol count that leaves one symbol alone in its group of four: "Invalid input
//       length: N", N being the number of symbols read, padding not counted ("A" -> 1, "AAAAA"
//       -> 5, "AAAAA==" -> 5);
//    b. non-zero unused bits in the last symbol: "Invalid last symbol B, offset M.";
//    c. the padding, checked byte by byte after the symbols: a byte that is neither a symbol
//       nor "=" is still "Invalid symbol B, offset M."; a symbol or "=" where none may stand,
//       or too few "=", is "Invalid padding" ("AA=A", "AA=", "AAA==", "AAAA=", "AA==AA").
std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text);

std::string encode_base64(std::span<const std::uint8_t> bytes);

}  // namespace brenvelt::formats
