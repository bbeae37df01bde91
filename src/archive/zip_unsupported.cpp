// The Windows cross build has no ZIP reader: Debian packages libzip for Linux only.
#include "archive/archive.hpp"

namespace brenvelt::archive {

std::expected<void, ArchiveError> extract_zip(std::span<const std::uint8_t>,
                                              const std::filesystem::path&) {
    return std::unexpected(
        ArchiveError{ArchiveErrorKind::Unsupported, "this build has no Zip reader"});
}

}  // namespace brenvelt::archive
