#include "os/page_memory.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

namespace brenvelt::os {
namespace {

// Address space only: PROT_NONE and MAP_NORESERVE cost no memory until pages are committed.
constexpr std::size_t kSmallestReservation = std::size_t{64} << 20;

OsError errno_error() {
    const int code = errno;
    return OsError{code, system_error_message(code)};
}

}  // namespace

// No huge-page hint: where the host takes freed 2 MiB blocks back within seconds (virtual
// machines), getting them again costs far more than filling plain pages, and a download comes
// after a long idle time.
std::uint8_t* page_memory::reserve(std::size_t& length) {
    for (std::size_t want = length; want >= kSmallestReservation; want /= 2) {
        void* p =
            mmap(nullptr, want, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p != MAP_FAILED) {
            length = want;
            return static_cast<std::uint8_t*>(p);
        }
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
