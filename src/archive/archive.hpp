#pragma once
// Safe extraction of a ZIP archive held in memory.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace brenvelt::archive {

enum class ArchiveErrorKind {
    Invalid,      // not a ZIP, damaged, or an entry that would land outside the folder
    Unsupported,  // a ZIP feature we do not read (encryption, a compression method, links)
    Io,           // reading or writing failed
};

struct ArchiveError {
    ArchiveErrorKind kind;
    std::string detail;
    // "invalid Zip archive: <detail>", "unsupported Zip archive: <detail>" or "i/o error"
    std::string text() const;
};

// Unpacks every entry into `destination`, an existing folder, creating sub-folders as needed.
// Refused, and the whole extraction fails: names that are absolute, hold "..", a backslash or
// a colon (drive letters, alternate streams), and symbolic links. On POSIX the permission bits
// recorded by a Unix archiver are kept for files, set-id and sticky bits never.
std::expected<void, ArchiveError> extract_zip(std::span<const std::uint8_t> bytes,
                                              const std::filesystem::path& destination);

}  // namespace brenvelt::archive
