#include "os/byte_buffer.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace brenvelt::os {
namespace {

TEST(ByteBuffer, GrowsAcrossCommitStepsKeepingEveryByteInPlace) {
    ByteBuffer buffer;
    EXPECT_EQ(buffer.size(), 0u);
    EXPECT_TRUE(buffer.bytes().empty());
    std::vector<std::uint8_t> piece(1 << 20);
    for (std::size_t i = 0; i < piece.size(); ++i) {
        piece[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    }
    const std::uint8_t* first = nullptr;
    for (int i = 0; i < 11; ++i) {
        ASSERT_TRUE(buffer.append(piece));
        if (i == 0) {
            first = buffer.bytes().data();
        }
    }
    ASSERT_TRUE(buffer.append(std::span(piece).first(3)));
    ASSERT_TRUE(buffer.append({}));
    ASSERT_EQ(buffer.size(), 11u * (1 << 20) + 3);
    EXPECT_EQ(buffer.bytes().data(), first) << "the contents moved while growing";
    for (std::size_t i = 0; i < buffer.size(); i += 4093) {
        ASSERT_EQ(buffer.bytes()[i], piece[i % piece.size()]) << i;
    }

    ByteBuffer moved = std::move(buffer);
    EXPECT_EQ(moved.size(), 11u * (1 << 20) + 3);
    EXPECT_EQ(buffer.size(), 0u);  // NOLINT: a moved-from buffer is empty
    buffer = std::move(moved);
    EXPECT_EQ(buffer.bytes()[5], piece[5]);
}

}  // namespace
}  // namespace brenvelt::os
