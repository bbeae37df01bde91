/*
 * Moving and destroying a ByteBuffer, common to both platforms; the platform file supplies
 * release(). A moved-from buffer is left with no view and file -1, so its own release() frees
 * nothing.
 */
#include "os/byte_buffer.hpp"

#include <utility>

namespace brenvelt::os {

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      reserved_(std::exchange(other.reserved_, 0)),
      committed_(std::exchange(other.committed_, 0)),
      file_(std::exchange(other.file_, -1)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
    if (this != &other) {
        // This buffer's own view and file are freed first, since overwriting them would leak both.
        release();
        base_ = std::exchange(other.base_, nullptr);
        size_ = std::exchange(other.size_, 0);
        reserved_ = std::exchange(other.reserved_, 0);
        committed_ = std::exchange(other.committed_, 0);
        file_ = std::exchange(other.file_, -1);
    }
    return *this;
}

ByteBuffer::~ByteBuffer() {
    release();
}

}  // namespace brenvelt::os
