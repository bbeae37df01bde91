#pragma once
// A contiguous byte array that grows without moving its contents: address space is reserved
// once and filled as data arrives, so a package of N bytes costs about N bytes of memory, never
// the 2N of a copying vector at the moment it doubles. On Windows the reserved pages are
// committed step by step; elsewhere the bytes are written into an anonymous memory file and the
// reserved range is a read-only view of it (see posix/byte_buffer.cpp).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>

#include "os/os.hpp"

namespace brenvelt::os {

class ByteBuffer {
  public:
    ByteBuffer() noexcept = default;
    ByteBuffer(ByteBuffer&& other) noexcept;
    ByteBuffer& operator=(ByteBuffer&& other) noexcept;
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;
    ~ByteBuffer();

    // Fails only when the system refuses memory; the contents so far stay intact.
    std::expected<void, OsError> append(std::span<const std::uint8_t> piece);

    // Empties the buffer and keeps its memory for the bytes that come next.
    void clear() noexcept;

    std::span<const std::uint8_t> bytes() const noexcept { return {base_, size_}; }
    // Hands the contents to `each` in order, in one or more pieces. For a reader that goes
    // through the bytes once: on Linux the pieces are copied from the memory file into one small
    // buffer, which costs less than mapping every page of the view that bytes() shows.
    std::expected<void, OsError> for_each_piece(
        const std::function<void(std::span<const std::uint8_t>)>& each) const;
    std::size_t size() const noexcept { return size_; }

  private:
    friend std::expected<void, OsError> write_new_file(const std::filesystem::path& path,
                                                       const ByteBuffer& contents,
                                                       unsigned posix_mode);

    void release() noexcept;
    // Makes room for at least `needed` bytes in total.
    std::expected<void, OsError> grow(std::size_t needed);

    std::uint8_t* base_ = nullptr;
    std::size_t size_ = 0;
    std::size_t reserved_ = 0;
    std::size_t committed_ = 0;  // Windows: the pages made usable so far
    int file_ = -1;              // elsewhere: the memory file the reserved range shows
};

// write_new_file for the contents of a buffer. On Linux the kernel copies them from the memory
// file into the new file (copy_file_range, or sendfile where the two file systems differ),
// without a pass through this process's memory; a plain write from the view is the last resort.
std::expected<void, OsError> write_new_file(const std::filesystem::path& path,
                                            const ByteBuffer& contents, unsigned posix_mode = 0600);

}  // namespace brenvelt::os
