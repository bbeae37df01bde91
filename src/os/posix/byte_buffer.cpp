#include "os/byte_buffer.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

namespace brenvelt::os {
namespace {

// Address space only: PROT_NONE and MAP_NORESERVE cost no memory until pages are committed.
constexpr std::size_t kFirstReservation = std::size_t{64} << 30;
constexpr std::size_t kSmallestReservation = std::size_t{64} << 20;
constexpr std::size_t kCommitStep = std::size_t{4} << 20;

std::size_t round_up(std::size_t value, std::size_t step) {
    return (value + step - 1) / step * step;
}

OsError errno_error() {
    const int code = errno;
    return OsError{code, system_error_message(code)};
}

// Huge pages make a large package cost hundreds of page faults instead of tens of thousands;
// the range is aligned to them so that every committed step can use them.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::uint8_t* reserve(std::size_t& length) {
    for (std::size_t want = length; want >= kSmallestReservation; want /= 2) {
        void* p = mmap(nullptr, want + kHugePage, PROT_NONE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) {
            continue;
        }
        auto* start = static_cast<std::uint8_t*>(p);
        auto* aligned = reinterpret_cast<std::uint8_t*>(
            round_up(reinterpret_cast<std::uintptr_t>(start), kHugePage));
        if (aligned > start) {
            munmap(start, static_cast<std::size_t>(aligned - start));
        }
        const std::size_t tail = kHugePage - static_cast<std::size_t>(aligned - start);
        if (tail > 0) {
            munmap(aligned + want, tail);
        }
        madvise(aligned, want, MADV_HUGEPAGE);  // a hint; without it pages are just smaller
        length = want;
        return aligned;
    }
    return nullptr;
}

// Faults the committed pages in with one call instead of one page fault each, which is much
// cheaper where page faults are costly (virtual machines). Kernels before 5.14 do not know it,
// and then the pages simply fault in on first write; running out of memory is reported here
// rather than ending the process on that write.
std::expected<void, OsError> populate(std::uint8_t* start, std::size_t length) {
    if (madvise(start, length, MADV_POPULATE_WRITE) != 0 && errno == ENOMEM) {
        return std::unexpected(errno_error());
    }
    return {};
}

}  // namespace

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      committed_(std::exchange(other.committed_, 0)),
      reserved_(std::exchange(other.reserved_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
    if (this != &other) {
        release();
        base_ = std::exchange(other.base_, nullptr);
        size_ = std::exchange(other.size_, 0);
        committed_ = std::exchange(other.committed_, 0);
        reserved_ = std::exchange(other.reserved_, 0);
    }
    return *this;
}

ByteBuffer::~ByteBuffer() {
    release();
}

void ByteBuffer::release() noexcept {
    if (base_ != nullptr) {
        munmap(base_, reserved_);
    }
    base_ = nullptr;
    size_ = committed_ = reserved_ = 0;
}

std::expected<void, OsError> ByteBuffer::grow(std::size_t needed) {
    const std::size_t target = round_up(needed, kCommitStep);
    if (target > reserved_) {
        // Past the reservation (or none yet): take a larger range and move once. With 64 GiB
        // reserved up front this does not happen for any real package.
        std::size_t length = std::max(kFirstReservation, round_up(target * 2, kCommitStep));
        std::uint8_t* fresh = reserve(length);
        if (fresh == nullptr || length < target) {
            if (fresh != nullptr) {
                munmap(fresh, length);
            }
            return std::unexpected(OsError{ENOMEM, system_error_message(ENOMEM)});
        }
        if (mprotect(fresh, target, PROT_READ | PROT_WRITE) != 0) {
            OsError failure = errno_error();
            munmap(fresh, length);
            return std::unexpected(failure);
        }
        if (auto populated = populate(fresh, target); !populated) {
            munmap(fresh, length);
            return populated;
        }
        if (size_ > 0) {
            std::memcpy(fresh, base_, size_);
        }
        const std::size_t kept = size_;
        release();
        base_ = fresh;
        size_ = kept;
        reserved_ = length;
        committed_ = target;
        return {};
    }
    if (mprotect(base_ + committed_, target - committed_, PROT_READ | PROT_WRITE) != 0) {
        return std::unexpected(errno_error());
    }
    if (auto populated = populate(base_ + committed_, target - committed_); !populated) {
        return populated;
    }
    committed_ = target;
    return {};
}

std::expected<void, OsError> ByteBuffer::append(std::span<const std::uint8_t> piece) {
    if (piece.empty()) {
        return {};
    }
    if (piece.size() > SIZE_MAX - size_) {
        return std::unexpected(OsError{ENOMEM, system_error_message(ENOMEM)});
    }
    if (size_ + piece.size() > committed_) {
        if (auto grown = grow(size_ + piece.size()); !grown) {
            return grown;
        }
    }
    std::memcpy(base_ + size_, piece.data(), piece.size());
    size_ += piece.size();
    return {};
}

}  // namespace brenvelt::os
