/*
 * Converts bytes to standard base64 text and back, with a decoder that accepts only the canonical
 * form. Both directions share one alphabet, and the decoder looks symbols up in a 256-entry table
 * built from that alphabet at compile time. Decoding first runs a fast loop over whole groups of
 * four symbols. It then runs a symbol-by-symbol pass that stops at "=", flushes the leftover bits
 * of a partial group and finally checks the padding.
 */
#include "formats/base64.hpp"

#include <array>

namespace brenvelt::formats {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Marks bytes outside the alphabet. Real symbol values are 0 to 63, so only this value has either
// of the two high bits that the fast path tests.
constexpr std::uint8_t kNotSymbol = 0xFF;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
    std::array<std::uint8_t, 256> table{};
    table.fill(kNotSymbol);
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
        // Each symbol's table entry is its index in the alphabet, e.g. 'A' -> 0, 'a' -> 26, '/' ->
        // 63.
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
    }
    return table;
}

constexpr std::array<std::uint8_t, 256> kDecode = make_decode_table();

std::uint8_t symbol_value(char c) {
    return kDecode[static_cast<unsigned char>(c)];
}

std::string symbol_error(std::string_view what, char c, std::size_t offset) {
    return std::string(what) + std::to_string(static_cast<unsigned char>(c)) + ", offset " +
           std::to_string(offset) + ".";
}

std::string invalid_symbol(char c, std::size_t offset) {
    return symbol_error("Invalid symbol ", c, offset);
}

std::string invalid_last_symbol(char c, std::size_t offset) {
    return symbol_error("Invalid last symbol ", c, offset);
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text) {
    const std::size_t size = text.size();
    std::vector<std::uint8_t> out;
    // Room for three bytes per whole group of four. A partial tail may add one or two more, which
    // the vector simply grows for.
    out.reserve(size / 4 * 3);

    // Whole groups of four symbols; the first group holding anything else goes to the careful
    // path below, which starts again at that group.
    std::size_t i = 0;
    while (i + 4 <= size) {
        const std::uint32_t a = symbol_value(text[i]);
        const std::uint32_t b = symbol_value(text[i + 1]);
        const std::uint32_t c = symbol_value(text[i + 2]);
        const std::uint32_t d = symbol_value(text[i + 3]);
        // A kNotSymbol value has bits 0xC0 set and 0..63 never does, so one test catches an "=" or
        // an invalid byte anywhere in the four. The slow path then rereads this same group from i,
        // so no byte is lost.
        if (((a | b | c | d) & 0xC0U) != 0) {
            break;
        }
        // Four 6-bit values make 24 bits, read back as three bytes from the top; e.g. "TWFu" gives
        // 19, 22, 5, 46 -> 0x4D616E.
        const std::uint32_t group = (a << 18) | (b << 12) | (c << 6) | d;
        out.push_back(static_cast<std::uint8_t>(group >> 16));
        out.push_back(static_cast<std::uint8_t>(group >> 8));
        out.push_back(static_cast<std::uint8_t>(group));
        i += 4;
    }

    std::uint32_t group = 0;
    std::size_t in_group = 0;
    for (; i < size; ++i) {
        const std::uint8_t value = symbol_value(text[i]);
        if (value == kNotSymbol) {
            // "=" ends the symbols and leaves everything from here to the padding check below,
            // while any other stray byte fails at once with its offset.
            if (text[i] == '=') {
                break;
            }
            return std::unexpected(invalid_symbol(text[i], i));
        }
        group = (group << 6) | value;
        if (++in_group == 4) {
            out.push_back(static_cast<std::uint8_t>(group >> 16));
            out.push_back(static_cast<std::uint8_t>(group >> 8));
            out.push_back(static_cast<std::uint8_t>(group));
            group = 0;
            in_group = 0;
        }
    }
    const std::size_t symbols_end = i;

    // A lone symbol carries only 6 bits, too few for one byte, so no padding can make it valid.
    if (in_group == 1) {
        return std::unexpected("Invalid input length: " + std::to_string(symbols_end));
    }
    if (in_group == 2) {
        // Two symbols hold 12 bits for one byte, and the low 4 bits must be zero: "QQ" (16, 16)
        // decodes to 0x41, while "QR" (16, 17) fails.
        if ((group & 0x0FU) != 0) {
            return std::unexpected(invalid_last_symbol(text[symbols_end - 1], symbols_end - 1));
        }
        out.push_back(static_cast<std::uint8_t>(group >> 4));
    } else if (in_group == 3) {
        // Three symbols hold 18 bits for two bytes; the low 2 unused bits must be zero.
        if ((group & 0x03U) != 0) {
            return std::unexpected(invalid_last_symbol(text[symbols_end - 1], symbols_end - 1));
        }
        out.push_back(static_cast<std::uint8_t>(group >> 10));
        out.push_back(static_cast<std::uint8_t>(group >> 2));
    }

    // A partial group plus its "=" always makes four characters: 2 symbols need "==", 3 need "=".
    const std::size_t padding_needed = in_group == 0 ? 0 : 4 - in_group;
    for (std::size_t p = symbols_end; p < size; ++p) {
        const char c = text[p];
        if (c != '=' && symbol_value(c) == kNotSymbol) {
            return std::unexpected(invalid_symbol(c, p));
        }
        // An "=" beyond the needed count, or any symbol after the padding, is bad padding. After a
        // full last group nothing may follow, so "AAAA=" fails here.
        if (c != '=' || p - symbols_end >= padding_needed) {
            return std::unexpected(std::string("Invalid padding"));
        }
    }
    // Catches too little padding, e.g. "AA=" where two are needed, or "AA" with none.
    if (size - symbols_end < padding_needed) {
        return std::unexpected(std::string("Invalid padding"));
    }
    return out;
}

std::string encode_base64(std::span<const std::uint8_t> bytes) {
    std::string out;
    // Every started group of three bytes yields four characters, e.g. 4 bytes -> 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group =
            (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out.push_back(kAlphabet[(group >> 18) & 0x3F]);
        out.push_back(kAlphabet[(group >> 12) & 0x3F]);
        out.push_back(kAlphabet[(group >> 6) & 0x3F]);
        out.push_back(kAlphabet[group & 0x3F]);
    }
    const std::size_t rest = bytes.size() - i;
    // One leftover byte fills 8 bits of two 6-bit symbols, then "==" completes the four.
    if (rest == 1) {
        const std::uint32_t group = std::uint32_t{bytes[i]} << 16;
        out.push_back(kAlphabet[(group >> 18) & 0x3F]);
        out.push_back(kAlphabet[(group >> 12) & 0x3F]);
        out.append("==");
    } else if (rest == 2) {
        const std::uint32_t group =
            (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
        out.push_back(kAlphabet[(group >> 18) & 0x3F]);
        out.push_back(kAlphabet[(group >> 12) & 0x3F]);
        out.push_back(kAlphabet[(group >> 6) & 0x3F]);
        out.push_back('=');
    }
    return out;
}

}  // namespace brenvelt::formats
