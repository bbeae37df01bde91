#pragma once
// Minisign verification of a downloaded package against the configured update key, and the
// binding of the signature to the version the manifest announced.
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "update/update_error.hpp"
#include "update/update_record.hpp"

namespace brenvelt::update {

// Reads `pubkey` and `requireSignedVersion` from the update settings, and the signature text and
// release version from the record. The bytes are not changed.
std::expected<void, UpdateError> verify_package_signature(std::span<const std::uint8_t> bytes,
                                                          const UpdateRecord& record,
                                                          const nlohmann::json& settings);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

}  // namespace brenvelt::update
