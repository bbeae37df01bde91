/*
 * Unpacks an in-memory ZIP archive into a folder with libzip, one entry at a time in index order.
 * extract_zip opens the bytes as a read-only archive and passes each index to extract_entry. That
 * function checks the entry's name and Unix type bits, then either creates a folder or reads the
 * whole entry and writes it as a new file. The first failing entry stops the loop, and entries
 * already written stay on disk.
 */
#include <zip.h>

#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "archive/archive.hpp"
#include "os/os.hpp"

namespace brenvelt::archive {
namespace {

// POSIX file type bits: the mask, a symbolic link and a directory, as a Unix archiver stores them
// in the upper 16 bits of the external attributes.
constexpr std::uint32_t kFileTypeMask = 0170000;
constexpr std::uint32_t kSymbolicLink = 0120000;
constexpr std::uint32_t kDirectoryType = 0040000;

struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// Codes for encryption, passwords and unsupported methods or operations become Unsupported, and
// stream and memory codes become Io. Every other code counts as Invalid. An Io error's text()
// loses the libzip message.
ArchiveErrorKind kind_of(int zip_code) {
    switch (zip_code) {
        case ZIP_ER_ENCRNOTSUPP:
        case ZIP_ER_COMPNOTSUPP:
        case ZIP_ER_NOPASSWD:
        case ZIP_ER_WRONGPASSWD:
        case ZIP_ER_OPNOTSUPP:
            return ArchiveErrorKind::Unsupported;
        case ZIP_ER_READ:
        case ZIP_ER_WRITE:
        case ZIP_ER_SEEK:
        case ZIP_ER_TELL:
        case ZIP_ER_MEMORY:
            return ArchiveErrorKind::Io;
        default:
            return ArchiveErrorKind::Invalid;
    }
}

ArchiveError from_zip_error(zip_error_t* error) {
    return ArchiveError{kind_of(zip_error_code_zip(error)), zip_error_strerror(error)};
}

// The entry's path below the destination, as components; nothing when the name could lead
// anywhere else. Backslashes and colons are refused as well: on Windows they are separators,
// drive letters or alternate data streams.
std::optional<std::vector<std::string_view>> safe_components(std::string_view name) {
    if (name.empty() || name.front() == '/') {
        return std::nullopt;
    }
    if (name.find_first_of("\\:") != std::string_view::npos) {
        return std::nullopt;
    }
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // Splits on '/' and drops empty and '.' parts; the '<=' lets a trailing '/' produce a last
    // empty part, which is dropped. For example, "a/./b//c/" gives {a, b, c}, while "a/../b" is
    // refused rather than resolved.
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string_view::npos) {
            end = name.size();
        }
        const std::string_view part = name.substr(start, end - start);
        if (part == "..") {
            return std::nullopt;
        }
        if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    return parts;
}

std::filesystem::path join(const std::filesystem::path& base,
                           const std::vector<std::string_view>& parts) {
    std::filesystem::path path = base;
    for (const auto part : parts) {
        path /= os::path_from_utf8(part);
    }
    return path;
}

std::expected<void, ArchiveError> make_directories(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) {
        return std::unexpected(ArchiveError{ArchiveErrorKind::Io, ec.message()});
    }
    return {};
}

std::expected<void, ArchiveError> extract_entry(zip_t* archive, zip_uint64_t index,
                                                const std::filesystem::path& destination) {
    const char* raw_name = zip_get_name(archive, index, ZIP_FL_ENC_GUESS);
    if (raw_name == nullptr) {
        return std::unexpected(from_zip_error(zip_get_error(archive)));
    }
    const std::string_view name = raw_name;

    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) {
        return std::unexpected(from_zip_error(zip_get_error(archive)));
    }
    const bool unix_made = system == ZIP_OPSYS_UNIX;
    // For example, attributes 0x81A40000 give mode 0100644, a regular file with rw-r--r--. An
    // entry from any other system gets mode 0 and is judged by its name alone.
    const std::uint32_t unix_mode = unix_made ? attributes >> 16 : 0;
    if (unix_made && (unix_mode & kFileTypeMask) == kSymbolicLink) {
        return std::unexpected(ArchiveError{ArchiveErrorKind::Unsupported,
                                            "symbolic link entry \"" + std::string(name) + "\""});
    }

    const auto parts = safe_components(name);
    if (!parts) {
        return std::unexpected(ArchiveError{
            ArchiveErrorKind::Invalid,
            "entry \"" + std::string(name) + "\" would be written outside the target folder"});
    }
    // The name is non-empty here because safe_components refused empty names. A name like "./" has
    // no parts and so names the destination itself.
    const bool is_directory =
        name.back() == '/' || (unix_made && (unix_mode & kFileTypeMask) == kDirectoryType);
    if (is_directory) {
        return make_directories(join(destination, *parts));
    }
    // A file whose name reduces to nothing, such as ".", has no target and is refused.
    if (parts->empty()) {
        return std::unexpected(ArchiveError{
            ArchiveErrorKind::Invalid, "entry \"" + std::string(name) + "\" has no file name"});
    }

    const std::filesystem::path target = join(destination, *parts);
    // Parent folders are created first, since a file's folder need not appear as an entry before
    // it.
    if (auto made = make_directories(target.parent_path()); !made) {
        return made;
    }

    std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(archive, index, 0));
    if (!entry) {
        return std::unexpected(from_zip_error(zip_get_error(archive)));
    }
    std::vector<std::uint8_t> contents;
    // The entry is read in 64 KiB chunks into one buffer, so the whole uncompressed file sits in
    // memory before it is written.
    std::vector<std::uint8_t> chunk(1 << 16);
    while (true) {
        const zip_int64_t n = zip_fread(entry.get(), chunk.data(), chunk.size());
        if (n < 0) {
            return std::unexpected(from_zip_error(zip_file_get_error(entry.get())));
        }
        if (n == 0) {
            break;
        }
        contents.insert(contents.end(), chunk.begin(), chunk.begin() + n);
    }

    // Only the permission bits: a set-id or sticky bit from an archive is never honoured.
    unsigned mode = 0644;
    // For example, Unix mode 0100755 keeps 0755, while a Unix entry with no permission bits, like
    // every non-Unix entry, gets 0644.
    if (unix_made && (unix_mode & 0777) != 0) {
        mode = unix_mode & 0777;
    }
    if (auto written = os::write_new_file(target, contents, mode); !written) {
        return std::unexpected(ArchiveError{ArchiveErrorKind::Io, written.error().text()});
    }
    return {};
}

}  // namespace

std::expected<void, ArchiveError> extract_zip(std::span<const std::uint8_t> bytes,
                                              const std::filesystem::path& destination) try {
    zip_error_t error;
    zip_error_init(&error);
    // freep is 0, so libzip does not take ownership of the bytes, and the caller's span must
    // outlive the archive.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source == nullptr) {
        ArchiveError failure = from_zip_error(&error);
        zip_error_fini(&error);
        return std::unexpected(failure);
    }
    std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
    if (!archive) {
        // When opening fails the source still belongs to the caller, so it is freed here; once the
        // archive is open, it owns the source.
        zip_source_free(source);
        ArchiveError failure = from_zip_error(&error);
        zip_error_fini(&error);
        return std::unexpected(failure);
    }
    zip_error_fini(&error);

    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        if (auto done = extract_entry(archive.get(), static_cast<zip_uint64_t>(i), destination);
            !done) {
            return done;
        }
    }
    return {};
} catch (const std::bad_alloc&) {
    return std::unexpected(ArchiveError{ArchiveErrorKind::Io, "out of memory"});
}

}  // namespace brenvelt::archive
