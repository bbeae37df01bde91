/*
 * Tests decode_base64 and encode_base64. A table pairs inputs with the bytes or the exact error
 * text expected; a second table mixes several faults in one input to pin which is reported; a
 * sweep plants one bad byte at each position of a valid text; RFC 4648 vectors check encoding; and
 * round trips cover lengths 0 to 300 and every byte value. The decoder accepts only the standard
 * alphabet with padding, and rejects whitespace, URL-safe symbols and non-zero unused bits.
 */
#include "formats/base64.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace brenvelt::formats {
namespace {

// Copies each char as one byte, so '\xfb' becomes 251 whatever the signedness of char.
std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

// Success is expected when error is empty, and only then are the decoded bytes compared with
// bytes.
struct DecodeCase {
    std::string name;
    std::string input;
    std::string bytes;  // when `error` is empty
    std::string error;
};

// Prints only the case name, since inputs hold NUL and high bytes that would make raw test output
// unreadable.
void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.name;
}

class Base64Decode : public testing::TestWithParam<DecodeCase> {};

TEST_P(Base64Decode, GivesBytesOrTheFirstFault) {
    const DecodeCase& c = GetParam();
    const auto result = decode_base64(c.input);
    if (c.error.empty()) {
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(*result, bytes_of(c.bytes));
    } else {
        // The streamed size is evaluated only when the assertion fails, that is, when a result was
        // wrongly produced.
        ASSERT_FALSE(result.has_value()) << "decoded " << result->size() << " bytes";
        EXPECT_EQ(result.error(), c.error);
    }
}

// Symbol errors give the byte's decimal value and its 0-based offset, padding counted; length
// errors count symbols without padding. Unused bits: two symbols hold 12 bits of which 8 form the
// byte, so in "Zh==" the 'h' (value 33, binary 100001) leaves 0001 over and is refused at offset
// 1, while 'g' (value 32) leaves 0000 and "Zg==" decodes. In "Zm9=" three symbols hold 18 bits, 16
// used, and '9' (value 61) leaves 01.
const DecodeCase kDecodeCases[] = {
    // RFC 4648 vectors and the alphabet's ends.
    {"Empty", "", "", ""},
    {"OneByte", "Zg==", "f", ""},
    {"TwoBytes", "Zm8=", "fo", ""},
    {"ThreeBytes", "Zm9v", "foo", ""},
    {"FourBytes", "Zm9vYg==", "foob", ""},
    {"FiveBytes", "Zm9vYmE=", "fooba", ""},
    {"SixBytes", "Zm9vYmFy", "foobar", ""},
    {"PlusAndSlash", "+/+/", "\xfb\xff\xbf", ""},
    {"Zeros", "AAAA", std::string(3, '\0'), ""},

    // Bytes outside the alphabet, wherever they stand.
    {"SymbolAfterGroup", "Zm9v!", "", "Invalid symbol 33, offset 4."},
    {"Space", "Zm 9v", "", "Invalid symbol 32, offset 2."},
    {"TrailingLineFeed", "Zm9v\n", "", "Invalid symbol 10, offset 4."},
    {"UrlSafeMinus", "Zm9-", "", "Invalid symbol 45, offset 3."},
    {"UrlSafeUnderscore", "Zm9_", "", "Invalid symbol 95, offset 3."},
    {"NonAsciiByte",
     "\xc3\xa9"
     "AA",
     "", "Invalid symbol 195, offset 0."},
    {"ByteFF", "\xff", "", "Invalid symbol 255, offset 0."},
    {"NulByte", std::string("Zg\0=", 4), "", "Invalid symbol 0, offset 2."},
    {"InLaterGroup", "Zm9vYmFyZg!=", "", "Invalid symbol 33, offset 10."},
    {"AfterPadding", "Zg==!", "", "Invalid symbol 33, offset 4."},
    {"InsidePadding", "Zg=!", "", "Invalid symbol 33, offset 3."},

    // Lengths that leave one symbol alone; the count is of symbols, padding excluded.
    {"OneSymbol", "A", "", "Invalid input length: 1"},
    {"FiveSymbols", "AAAAA", "", "Invalid input length: 5"},
    {"FiveSymbolsPadded", "AAAAA==", "", "Invalid input length: 5"},
    {"NineSymbolsOnePad", "AAAAAAAAA=", "", "Invalid input length: 9"},

    // Non-zero unused bits.
    {"LastOfTwoSymbols", "Zh==", "", "Invalid last symbol 104, offset 1."},
    {"LastOfThreeSymbols", "Zm9=", "", "Invalid last symbol 57, offset 2."},
    {"LastInLaterGroup", "Zm9vYmFyZh==", "", "Invalid last symbol 104, offset 9."},

    // Padding that is missing, surplus, misplaced or followed by anything.
    {"MissingTwoPads", "Zg", "", "Invalid padding"},
    {"MissingOnePad", "Zg=", "", "Invalid padding"},
    {"MissingPadAfterThree", "Zm8", "", "Invalid padding"},
    {"ThreePads", "Zg===", "", "Invalid padding"},
    {"TwoPadsAfterThree", "Zm8==", "", "Invalid padding"},
    {"PadAfterFullGroup", "Zm9v=", "", "Invalid padding"},
    {"OnlyPad", "=", "", "Invalid padding"},
    {"OnlyPads", "====", "", "Invalid padding"},
    {"SymbolAfterPad", "AA=A", "", "Invalid padding"},
    {"Concatenated", "Zg==Zg==", "", "Invalid padding"},
    {"PadInMiddle", "Zg=AZm9v", "", "Invalid padding"},
};

// Test names come from the name field, so those names must be unique and made only of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, Base64Decode, testing::ValuesIn(kDecodeCases),
                         [](const auto& info) { return info.param.name; });

// Several faults in one text: the one a left-to-right reader meets first wins.
const DecodeCase kSeveralFaults[] = {
    {"SymbolBeforeLength", "A!", "", "Invalid symbol 33, offset 1."},
    {"SymbolBeforeLastBits", "Zh!=", "", "Invalid symbol 33, offset 2."},
    {"LengthBeforeLaterSymbol", "A=!!", "", "Invalid input length: 1"},
    {"LengthBeforePadding", "AAAAA===", "", "Invalid input length: 5"},
    {"LastBitsBeforeMissingPad", "Zh", "", "Invalid last symbol 104, offset 1."},
    {"LastBitsBeforeSymbolInPad", "Zh=!", "", "Invalid last symbol 104, offset 1."},
    {"LastBitsBeforeSurplusPad", "Zm9==", "", "Invalid last symbol 57, offset 2."},
    {"PaddingBeforeLaterSymbol", "Zg=A!", "", "Invalid padding"},
    {"SymbolInPadBeforeSurplus", "Zg=!=", "", "Invalid symbol 33, offset 3."},
};

// Length and unused-bit faults are judged where the run of symbols ends, at the first '=' or the
// end of text: in "A=!!" the run ends at offset 1 with one symbol, before the '!' at offset 2 is
// read, while in "Zh!=" the '!' comes before the run ends.
INSTANTIATE_TEST_SUITE_P(SeveralFaults, Base64Decode, testing::ValuesIn(kSeveralFaults),
                         [](const auto& info) { return info.param.name; });

// The fast path takes whole groups; a bad byte at any position, inside or after them, must
// still be reported at its own offset.
TEST(Base64DecodeOffsets, BadByteAtEveryPosition) {
    // 32 symbols, eight whole groups with no padding, so each planted byte falls inside a full
    // group.
    const std::string valid = "Zm9vYmFyYmF6cXV4Zm9vYmFyYmF6cXV4";
    for (std::size_t k = 0; k < valid.size(); ++k) {
        std::string text = valid;
        // '*' is byte 42 and lies outside the alphabet, so the expected error names 42 and the
        // position k.
        text[k] = '*';
        const auto result = decode_base64(text);
        ASSERT_FALSE(result.has_value()) << k;
        EXPECT_EQ(result.error(), "Invalid symbol 42, offset " + std::to_string(k) + ".");
    }
}

TEST(Base64Encode, RfcVectors) {
    const std::pair<std::string_view, std::string_view> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        // The pairs are the RFC 4648 test vectors, covering all three remainders of length modulo
        // 3.
        EXPECT_EQ(encode_base64(bytes_of(plain)), encoded) << plain;
    }
}

// Each length from 0 to 300 is encoded and decoded before the next byte is appended, so 301
// lengths are checked.
TEST(Base64RoundTrip, EveryLengthAndByteValue) {
    std::vector<std::uint8_t> bytes;
    std::uint32_t state = 12345;
    for (std::size_t length = 0; length <= 300; ++length) {
        const std::string text = encode_base64(bytes);
        const auto decoded = decode_base64(text);
        ASSERT_TRUE(decoded.has_value()) << length << ": " << decoded.error();
        ASSERT_EQ(*decoded, bytes) << length;
        // A linear congruential step with unsigned wrap modulo 2^32 and a fixed seed, so every run
        // yields the same bytes; bits 16 to 23 of the state become the next byte.
        state = state * 1103515245U + 12345U;
        bytes.push_back(static_cast<std::uint8_t>(state >> 16));
    }
    // All 256 byte values in order, so every symbol of the alphabet, '+' and '/' included, appears
    // in the encoded text.
    std::vector<std::uint8_t> all(256);
    for (std::size_t i = 0; i < all.size(); ++i) {
        all[i] = static_cast<std::uint8_t>(i);
    }
    EXPECT_EQ(decode_base64(encode_base64(all)).value(), all);
}

}  // namespace
}  // namespace brenvelt::formats
