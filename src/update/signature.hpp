#pragma once
// Minisign verification of a downloaded package against the configured update key, and the
// binding of the signature to the version the manifest announced.
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "os/byte_buffer.hpp"
#include "update/update_error.hpp"
#include "update/update_record.hpp"

namespace brenvelt::update {

// `pubkey` is the settings' base64 text of the minisign public-key file; the signature text and
// the release version come from the record. The bytes are not changed.
std::expected<void, UpdateError> verify_package_signature(std::span<const std::uint8_t> bytes,
                                                          const UpdateRecord& record,
                                                          std::string_view pubkey,
                                                          bool require_signed_version);

// The same check of a downloaded package; a prehashed signature's hash is taken piece by piece.
std::expected<void, UpdateError> verify_package_signature(const os::ByteBuffer& package,
                                                          const UpdateRecord& record,
                                                          std::string_view pubkey,
                                                          bool require_signed_version);

}  // namespace brenvelt::update
