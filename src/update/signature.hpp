#pragma once
// Minisign verification of a downloaded package against the configured update key, and the
// binding of the signature to the version the manifest announced.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "os/byte_buffer.hpp"
#include "update/update_error.hpp"
#include "update/update_record.hpp"

namespace brenvelt::update {

// The unkeyed BLAKE2b-512 hash that a prehashed signature covers.
inline constexpr std::size_t kPrehashLength = 64;
using Prehash = std::array<std::uint8_t, kPrehashLength>;

// The prehash of a package taken while the package arrives. Pieces are gathered into blocks
// that a thread of its own hashes, so the receiving thread only copies them and the hash is
// ready soon after the last byte. Where no thread can be started the pieces are hashed as they
// are added. Used by one thread at a time.
class PrehashStream {
  public:
    PrehashStream();
    ~PrehashStream();
    PrehashStream(const PrehashStream&) = delete;
    PrehashStream& operator=(const PrehashStream&) = delete;

    void add(std::span<const std::uint8_t> piece);
    // Forgets everything added so far: the hash starts again from an empty package.
    void restart();
    // The hash of everything added since the start or the last restart; the stream then
    // starts again from an empty package.
    Prehash finish();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// A downloaded package: its bytes and, when the download took it on the way, their prehash.
struct DownloadedPackage {
    DownloadedPackage() = default;
    // A package whose prehash, if a signature needs it, is taken from the bytes at the check.
    DownloadedPackage(os::ByteBuffer content) : content(std::move(content)) {}  // NOLINT
    DownloadedPackage(os::ByteBuffer content, Prehash prehash)
        : content(std::move(content)), prehash(prehash) {}

    std::span<const std::uint8_t> bytes() const noexcept { return content.bytes(); }
    std::size_t size() const noexcept { return content.size(); }

    os::ByteBuffer content;
    std::optional<Prehash> prehash;
};

// `pubkey` is the settings' base64 text of the minisign public-key file; the signature text and
// the release version come from the record. The bytes are not changed.
std::expected<void, UpdateError> verify_package_signature(std::span<const std::uint8_t> bytes,
                                                          const UpdateRecord& record,
                                                          std::string_view pubkey,
                                                          bool require_signed_version);

// The same check of a downloaded package. A prehashed signature uses the hash the download took
// and reads the package no more; without one the hash is taken from the buffer piece by piece.
std::expected<void, UpdateError> verify_package_signature(const DownloadedPackage& package,
                                                          const UpdateRecord& record,
                                                          std::string_view pubkey,
                                                          bool require_signed_version);

}  // namespace brenvelt::update
