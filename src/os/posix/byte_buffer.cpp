#include "os/byte_buffer.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <new>

namespace brenvelt::os {
namespace {

// The bytes go into an anonymous memory file with write(), and the buffer's range is a
// read-only shared view of that file. write() fills the kernel's own pages; storing into fresh
// anonymous pages instead faults each page in first, which costs several times the whole
// download where page faults are costly (virtual machines, above all after an idle time, when
// the host has taken freed memory back). Reading the pages through the view later maps pages
// that already exist, which is far cheaper than faulting in fresh ones.

// Address space only: a view beyond the file's end costs nothing until the file grows into
// it. 64 GiB up front means a real package never moves.
constexpr std::size_t kFirstReservation = std::size_t{64} << 30;
constexpr std::size_t kSmallestReservation = std::size_t{64} << 20;

// Small enough to stay in the cache between the copy and the reader's use of it.
constexpr std::size_t kReadPiece = std::size_t{256} << 10;

OsError errno_error(int code = errno) {
    return OsError{code, system_error_message(code)};
}

}  // namespace

void ByteBuffer::release() noexcept {
    if (base_ != nullptr) {
        munmap(base_, reserved_);
    }
    if (file_ >= 0) {
        close(file_);
    }
    base_ = nullptr;
    file_ = -1;
    size_ = committed_ = reserved_ = 0;
}

void ByteBuffer::clear() noexcept {
    // Should the file keep its pages, later bytes overwrite them; nothing reads past size_.
    if (file_ >= 0) {
        (void)ftruncate(file_, 0);
    }
    size_ = 0;
}

std::expected<void, OsError> ByteBuffer::grow(std::size_t needed) {
    if (file_ < 0) {
        file_ = memfd_create("brenvelt-package", MFD_CLOEXEC);
        if (file_ < 0) {
            return std::unexpected(errno_error());
        }
    }
    // A larger view of the same file: the bytes stay where they are in memory, only the
    // addresses that show them change.
    const std::size_t wish =
        std::max(kFirstReservation, needed > SIZE_MAX / 2 ? needed : needed * 2);
    for (std::size_t want = wish; want >= std::max(needed, kSmallestReservation); want /= 2) {
        void* view = mmap(nullptr, want, PROT_READ, MAP_SHARED | MAP_NORESERVE, file_, 0);
        if (view != MAP_FAILED) {
            if (base_ != nullptr) {
                munmap(base_, reserved_);
            }
            base_ = static_cast<std::uint8_t*>(view);
            reserved_ = want;
            return {};
        }
    }
    return std::unexpected(errno_error(ENOMEM));
}

std::expected<void, OsError> ByteBuffer::append(std::span<const std::uint8_t> piece) {
    if (piece.empty()) {
        return {};
    }
    if (piece.size() > SIZE_MAX - size_) {
        return std::unexpected(errno_error(ENOMEM));
    }
    if (size_ + piece.size() > reserved_) {
        if (auto grown = grow(size_ + piece.size()); !grown) {
            return grown;
        }
    }
    std::size_t written = 0;
    while (written < piece.size()) {
        const ssize_t n = pwrite(file_, piece.data() + written, piece.size() - written,
                                 static_cast<off_t>(size_ + written));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // Out of memory (ENOSPC or ENOMEM from the memory file): what a short write added
            // is cut off again, the contents so far stay as they were.
            const int code = n < 0 ? errno : ENOSPC;
            (void)ftruncate(file_, static_cast<off_t>(size_));
            return std::unexpected(errno_error(code));
        }
        written += static_cast<std::size_t>(n);
    }
    size_ += piece.size();
    return {};
}

std::expected<void, OsError> ByteBuffer::for_each_piece(
    const std::function<void(std::span<const std::uint8_t>)>& each) const {
    if (size_ == 0) {
        return {};
    }
    const std::size_t piece_size = std::min(kReadPiece, size_);
    const std::unique_ptr<std::uint8_t[]> piece(new (std::nothrow) std::uint8_t[piece_size]);
    if (!piece) {
        return std::unexpected(errno_error(ENOMEM));
    }
    std::size_t done = 0;
    while (done < size_) {
        const ssize_t n =
            pread(file_, piece.get(), std::min(piece_size, size_ - done), static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return std::unexpected(errno_error(n < 0 ? errno : EIO));
        }
        each({piece.get(), static_cast<std::size_t>(n)});
        done += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace brenvelt::os
