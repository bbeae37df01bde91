#include "os/byte_buffer.hpp"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

namespace brenvelt::os {
namespace {

// Address space only: MEM_RESERVE costs no memory until pages are committed.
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
        VirtualFree(base_, 0, MEM_RELEASE);
    }
    base_ = nullptr;
    size_ = committed_ = reserved_ = 0;
}

std::expected<void, OsError> ByteBuffer::grow(std::size_t needed) {
    const std::size_t target = round_up(needed, kCommitStep);
    if (target > reserved_) {
        // Past the reservation (or none yet): take a larger range and move once.
        std::size_t length = std::max(kFirstReservation, round_up(target * 2, kCommitStep));
        std::uint8_t* fresh = reserve(length);
        if (fresh == nullptr || length < target) {
            if (fresh != nullptr) {
                VirtualFree(fresh, 0, MEM_RELEASE);
            }
            return std::unexpected(out_of_memory());
        }
        if (VirtualAlloc(fresh, target, MEM_COMMIT, PAGE_READWRITE) == nullptr) {
            OsError failure = windows_error();
            VirtualFree(fresh, 0, MEM_RELEASE);
            return std::unexpected(failure);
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
    if (VirtualAlloc(base_ + committed_, target - committed_, MEM_COMMIT, PAGE_READWRITE) ==
        nullptr) {
        return std::unexpected(windows_error());
    }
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

}  // namespace brenvelt::os
