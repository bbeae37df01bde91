#pragma once
// Reserved address space with pages committed on demand: the platform half of ByteBuffer.
#include <cstddef>
#include <cstdint>
#include <expected>

#include "os/os.hpp"

namespace brenvelt::os::page_memory {

// Reserves up to `length` bytes of address space, halving the wish while the system refuses;
// sets `length` to what was reserved. Nothing when even the smallest range is refused.
std::uint8_t* reserve(std::size_t& length);

// Makes [start, start + length) of a reserved range readable and writable.
std::expected<void, OsError> commit(std::uint8_t* start, std::size_t length);

void release(std::uint8_t* start, std::size_t reserved) noexcept;

OsError out_of_memory();

}  // namespace brenvelt::os::page_memory
