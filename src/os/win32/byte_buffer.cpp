#include "os/page_memory.hpp"

#include <windows.h>

#include <cstdint>
#include <utility>

namespace brenvelt::os {
namespace {

// Address space only: MEM_RESERVE costs no memory until pages are committed.
constexpr std::size_t kSmallestReservation = std::size_t{64} << 20;

OsError windows_error() {
    const int code = static_cast<int>(GetLastError());
    return OsError{code, system_error_message(code)};
}

}  // namespace

OsError page_memory::out_of_memory() {
    return OsError{ERROR_NOT_ENOUGH_MEMORY, system_error_message(ERROR_NOT_ENOUGH_MEMORY)};
}

std::uint8_t* page_memory::reserve(std::size_t& length) {
    for (std::size_t want = length; want >= kSmallestReservation; want /= 2) {
        void* p = VirtualAlloc(nullptr, want, MEM_RESERVE, PAGE_NOACCESS);
        if (p != nullptr) {
            length = want;
            return static_cast<std::uint8_t*>(p);
        }
    }
    return nullptr;
}

std::expected<void, OsError> page_memory::commit(std::uint8_t* start, std::size_t length) {
    if (VirtualAlloc(start, length, MEM_COMMIT, PAGE_READWRITE) == nullptr) {
        return std::unexpected(windows_error());
    }
    return {};
}

void page_memory::release(std::uint8_t* start, std::size_t) noexcept {
    VirtualFree(start, 0, MEM_RELEASE);
}

}  // namespace brenvelt::os
