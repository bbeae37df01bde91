#include "os/byte_buffer.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "os/page_memory.hpp"

namespace brenvelt::os {
namespace {

// Address space only until committed; 64 GiB up front means a real package never moves.
constexpr std::size_t kFirstReservation = std::size_t{64} << 30;
constexpr std::size_t kCommitStep = std::size_t{4} << 20;

std::size_t round_up(std::size_t value, std::size_t step) {
    return (value + step - 1) / step * step;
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
        page_memory::release(base_, reserved_);
    }
    base_ = nullptr;
    size_ = committed_ = reserved_ = 0;
}

std::expected<void, OsError> ByteBuffer::grow(std::size_t needed) {
    const std::size_t target = round_up(needed, kCommitStep);
    if (target <= reserved_) {
        if (auto committed = page_memory::commit(base_ + committed_, target - committed_);
            !committed) {
            return committed;
        }
        committed_ = target;
        return {};
    }
    // Past the reservation (or none yet): take a larger range and move once.
    std::size_t length = std::max(kFirstReservation, round_up(target * 2, kCommitStep));
    std::uint8_t* fresh = page_memory::reserve(length);
    if (fresh == nullptr || length < target) {
        if (fresh != nullptr) {
            page_memory::release(fresh, length);
        }
        return std::unexpected(page_memory::out_of_memory());
    }
    if (auto committed = page_memory::commit(fresh, target); !committed) {
        page_memory::release(fresh, length);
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
        return std::unexpected(page_memory::out_of_memory());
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
