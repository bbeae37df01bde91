/*
 * Removes directory trees while ignoring errors. Reads a directory's modification time only when
 * the path is a real directory owned by this process's effective user.
 */
#include <sys/stat.h>
#include <unistd.h>

#include "os/os.hpp"

namespace brenvelt::os {

void remove_tree(const std::filesystem::path& path) {
    // libstdc++ removes symbolic links themselves here, never what they point to.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

std::optional<std::chrono::system_clock::time_point> own_directory_changed(
    const std::filesystem::path& path) {
    struct stat info {};
    // lstat keeps a symbolic link from passing as the directory it names.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        return std::nullopt;
    }
    return std::chrono::system_clock::time_point(std::chrono::seconds(info.st_mtim.tv_sec) +
                                                 std::chrono::nanoseconds(info.st_mtim.tv_nsec));
}

}  // namespace brenvelt::os
