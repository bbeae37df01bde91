#include "os/page_memory.hpp"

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
constexpr std::size_t kSmallestReservation = std::size_t{64} << 20;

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

}  // namespace

std::uint8_t* page_memory::reserve(std::size_t& length) {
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

std::expected<void, OsError> page_memory::commit(std::uint8_t* start, std::size_t length) {
    if (mprotect(start, length, PROT_READ | PROT_WRITE) != 0) {
        return std::unexpected(errno_error());
    }
    // Faults the pages in with one call instead of one page fault each, which is much cheaper
    // where page faults are costly (virtual machines). Kernels before 5.14 do not know it, and
    // then the pages fault in on first write; running out of memory is reported here rather
    // than ending the process on that write.
    if (madvise(start, length, MADV_POPULATE_WRITE) != 0 && errno == ENOMEM) {
        return std::unexpected(errno_error());
    }
    return {};
}

void page_memory::release(std::uint8_t* start, std::size_t reserved) noexcept {
    munmap(start, reserved);
}

OsError page_memory::out_of_memory() {
    return OsError{ENOMEM, system_error_message(ENOMEM)};
}

}  // namespace brenvelt::os
