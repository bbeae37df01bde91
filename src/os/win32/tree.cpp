/*
 * Removes a file or directory tree on Windows without following links, and reads when a real
 * directory was last written. remove_tree reads the top entry's attributes and passes them to
 * remove_entry. remove_entry clears the read-only flag and deletes files and file links. It
 * empties real directories depth first, then removes the directory or junction itself. Failed
 * deletions are not reported: an entry that stays simply makes its parent's removal fail too.
 */
#include <windows.h>

#include "os/os.hpp"

namespace brenvelt::os {
namespace {

// libstdc++'s remove_all on Windows takes a junction for the folder it points to and empties
// that; this walk removes links and junctions as entries and never enters them.
void remove_entry(const std::wstring& path, DWORD attributes) {
    const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        ::SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    }
    // Any entry without the directory flag, a symlink to a file included, is deleted as a file.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        ::DeleteFileW(path.c_str());
        return;
    }
    // A directory that is a reparse point is never listed, so RemoveDirectoryW below takes away
    // only the link.
    if (!link) {
        WIN32_FIND_DATAW data;
        const HANDLE find = ::FindFirstFileW((path + L"\\*").c_str(), &data);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring_view name = data.cFileName;
                // Skipping these two keeps the walk from recursing into the folder itself or its
                // parent.
                if (name != L"." && name != L"..") {
                    remove_entry(path + L"\\" + data.cFileName, data.dwFileAttributes);
                }
            } while (::FindNextFileW(find, &data));
            ::FindClose(find);
        }
    }
    ::RemoveDirectoryW(path.c_str());
}

// At 116444736000000000 ticks the result is exactly the Unix epoch.
std::chrono::system_clock::time_point from_file_time(const FILETIME& time) {
    // 100-nanosecond steps since 1601-01-01; the Unix epoch is 11 644 473 600 s later.
    const auto ticks = (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    const auto since_1601 = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>(
        static_cast<std::int64_t>(ticks));
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            since_1601 - std::chrono::seconds(11644473600LL)));
}

}  // namespace

void remove_tree(const std::filesystem::path& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        remove_entry(path.native(), attributes);
    }
}

std::optional<std::chrono::system_clock::time_point> own_directory_changed(
    const std::filesystem::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return std::nullopt;
    }
    return from_file_time(data.ftLastWriteTime);
}

}  // namespace brenvelt::os
