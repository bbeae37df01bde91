// Strict base64: decode(encode(x)) = x for any bytes, and a text that decodes is the one
// canonical encoding of its bytes.
#include <cstdint>
#include <span>
#include <string>

#include "check.hpp"
#include "formats/base64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brenvelt::formats;
    const std::span<const std::uint8_t> bytes(data, size);

    const std::string encoded = encode_base64(bytes);
    // Four characters per started group of three bytes, padded: 4 bytes give (4 + 2) / 3 * 4 = 8.
    FUZZ_CHECK(encoded.size() == (size + 2) / 3 * 4);
    const auto decoded = decode_base64(encoded);
    FUZZ_CHECK(decoded.has_value());
    FUZZ_CHECK(std::equal(decoded->begin(), decoded->end(), bytes.begin(), bytes.end()));

    const auto text = brenvelt::fuzz::as_text(data, size);
    // The raw input read as text: whatever decodes must re-encode to the very same text.
    if (const auto read = decode_base64(text)) {
        FUZZ_CHECK(encode_base64(*read) == text);
    } else {
        // A rejected text may fail only with one of these four message forms.
        FUZZ_CHECK(read.error().starts_with("Invalid symbol ") ||
                   read.error().starts_with("Invalid input length: ") ||
                   read.error().starts_with("Invalid last symbol ") ||
                   read.error() == "Invalid padding");
    }
    return 0;
}
