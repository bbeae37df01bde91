#include "os/byte_buffer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "test_support.hpp"

#ifndef _WIN32
#include <sys/resource.h>

#include <csignal>
#endif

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

// A reader that goes piece by piece sees exactly the bytes, in order, whatever the size against
// the size of the pieces.
TEST(ByteBuffer, PiecesHandOutTheContentsInOrder) {
    for (const std::size_t size : {0u, 1u, 256u << 10, (256u << 10) + 1, (3u << 20) + 5}) {
        std::vector<std::uint8_t> contents(size);
        for (std::size_t i = 0; i < size; ++i) {
            contents[i] = static_cast<std::uint8_t>(i * 31 + i / 4099);
        }
        ByteBuffer buffer;
        // Appended in odd pieces, so the pieces read back need not match the pieces written.
        for (std::size_t at = 0; at < size; at += 70001) {
            ASSERT_TRUE(buffer.append(
                std::span(contents).subspan(at, std::min<std::size_t>(70001, size - at))));
        }
        std::vector<std::uint8_t> seen;
        bool empty_piece = false;
        ASSERT_TRUE(buffer.for_each_piece([&](std::span<const std::uint8_t> piece) {
            empty_piece = empty_piece || piece.empty();
            seen.insert(seen.end(), piece.begin(), piece.end());
        })) << size;
        EXPECT_FALSE(empty_piece) << size;
        EXPECT_TRUE(seen == contents) << size;
    }
}

std::vector<std::uint8_t> file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The installer file is written from the buffer: every byte, with the mode asked for, into a
// folder on disk and (on Linux) into tmpfs, and never over a file that exists.
TEST(ByteBuffer, WritesItsContentsIntoANewFile) {
    test::ScratchFolder scratch("buffer-file");
    std::vector<std::filesystem::path> folders{scratch.path()};
#ifndef _WIN32
    if (std::filesystem::is_directory("/dev/shm")) {
        folders.push_back(std::filesystem::path("/dev/shm") / scratch.path().filename());
        std::filesystem::create_directories(folders.back());
    }
#endif
    for (const auto& folder : folders) {
        for (const std::size_t size : {0u, 1u, (3u << 20) + 5}) {
            SCOPED_TRACE(folder.string() + ", " + std::to_string(size) + " bytes");
            std::vector<std::uint8_t> contents(size);
            for (std::size_t i = 0; i < size; ++i) {
                contents[i] = static_cast<std::uint8_t>(i * 29 + i / 8191);
            }
            ByteBuffer buffer;
            ASSERT_TRUE(buffer.append(contents));
            const auto path = folder / ("package-" + std::to_string(size));
            const auto written = write_new_file(path, buffer, 0700);
            ASSERT_TRUE(written) << written.error().text();
            EXPECT_TRUE(file_bytes(path) == contents);
#ifndef _WIN32
            EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
                      std::filesystem::perms::owner_all);
#endif
            ByteBuffer other;
            ASSERT_TRUE(other.append(std::vector<std::uint8_t>(10, 0x55)));
            EXPECT_FALSE(write_new_file(path, other));
            EXPECT_TRUE(file_bytes(path) == contents);
        }
    }
#ifndef _WIN32
    std::filesystem::remove_all(folders.back());
#endif
}

#ifndef _WIN32
// A piece the system refuses halfway (here the file size limit stands in for running out of
// memory) is an error, and the buffer keeps exactly what it had.
TEST(ByteBuffer, ARefusedPieceLeavesTheContentsAsTheyWere) {
    std::vector<std::uint8_t> piece(3 << 20);
    for (std::size_t i = 0; i < piece.size(); ++i) {
        piece[i] = static_cast<std::uint8_t>(i * 13 + 5);
    }
    ByteBuffer buffer;
    ASSERT_TRUE(buffer.append(piece));

    rlimit old_limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    rlimit low = old_limit;
    low.rlim_cur = 4 << 20;
    auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
    const auto refused = buffer.append(piece);
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().message.empty());
    ASSERT_EQ(buffer.size(), piece.size());
    EXPECT_TRUE(std::equal(piece.begin(), piece.end(), buffer.bytes().begin()));
    ASSERT_TRUE(buffer.append(std::span(piece).first(10)));
    EXPECT_EQ(buffer.size(), piece.size() + 10);
    EXPECT_EQ(buffer.bytes()[piece.size() + 9], piece[9]);
}
#endif

}  // namespace
}  // namespace brenvelt::os
