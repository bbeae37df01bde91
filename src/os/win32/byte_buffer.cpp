#include "os/byte_buffer.hpp"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace brenvelt::os {
namespace {

// Address space only until committed (MEM_RESERVE costs no memory); 64 GiB up front means a
// real package never moves.
constexpr std::size_t kFirstReservation = std::size_t{64} << 30;
constexpr std::size_t kSmallestReservation = std::size_t{64} << 20;
constexpr std::size_t kCommitStep = std::size_t{4} << 20;

std::size_t round_up(std::size_t value, std::size_t step) {
    return (value + step - 1) / step * step;
}

OsError windows_error() {
    const int code = static_cast<int>(GetLastError());
    return OsError{code, system_error_message(code)};
}

OsError out_of_memory() {
    return OsError{ERROR_NOT_ENOUGH_MEMORY, system_error_message(ERROR_NOT_ENOUGH_MEMORY)};
}

// Reserves up to `length` bytes of address space, halving the wish while the system refuses;
// sets `length` to what was reserved. Nothing when even the smallest range is refused.
std::uint8_t* reserve(std::size_t& length) {
    for (std::size_t want = length; want >= kSmallestReservation; want /= 2) {
        void* p = VirtualAlloc(nullptr, want, MEM_RESERVE, PAGE_NOACCESS);
        if (p != nullptr) {
            length = want;
            return static_cast<std::uint8_t*>(p);
        }
    }
    return nullptr;
}

std::expected<void, OsError> commit(std::uint8_t* start, std::size_t length) {
    if (VirtualAlloc(start, length, MEM_COMMIT, PAGE_READWRITE) == nullptr) {
        return std::unexpected(windows_error());
    }
    return {};
}

}  // namespace

void ByteBuffer::release() noexcept {
    if (base_ != nullptr) {
        VirtualFree(base_, 0, MEM_RELEASE);
    }
    base_ = nullptr;
    size_ = committed_ = reserved_ = 0;
}

void ByteBuffer::clear() noexcept {
    size_ = 0;
}

std::expected<void, OsError> ByteBuffer::grow(std::size_t needed) {
    const std::size_t target = round_up(needed, kCommitStep);
    if (target <= reserved_) {
        if (auto committed = commit(base_ + committed_, target - committed_); !committed) {
            return committed;
        }
        committed_ = target;
        return {};
    }
    // Past the reservation (or none yet): take a larger range and move once.
    std::size_t length = std::max(kFirstReservation, round_up(target * 2, kCommitStep));
    std::uint8_t* fresh = reserve(length);
    if (fresh == nullptr || length < target) {
        if (fresh != nullptr) {
            VirtualFree(fresh, 0, MEM_RELEASE);
        }
        return std::unexpected(out_of_memory());
    }
    if (auto committed = commit(fresh, target); !committed) {
        VirtualFree(fresh, 0, MEM_RELEASE);
        return committed;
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

std::expected<void, OsError> ByteBuffer::append(std::span<const std::uint8_t> piece) {
    if (piece.empty()) {
        return {};
    }
    if (piece.size() > SIZE_MAX - size_) {
        return std::unexpected(out_of_memory());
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

// The bytes are in committed memory already: one piece, no copy.
std::expected<void, OsError> ByteBuffer::for_each_piece(
    const std::function<void(std::span<const std::uint8_t>)>& each) const {
    if (size_ > 0) {
        each(bytes());
    }
    return {};
}

}  // namespace brenvelt::os
