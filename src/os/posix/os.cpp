#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "formats/text.hpp"
#include "os/byte_buffer.hpp"
#include "os/os.hpp"

extern char** environ;

namespace brenvelt::os {
namespace {

// glibc offers the GNU strerror_r (returns the text) or the POSIX one (fills the buffer),
// depending on feature macros; take whichever we got.
[[maybe_unused]] const char* message_of(int result, const char* buffer) {
    return result == 0 ? buffer : "Unknown error";
}
[[maybe_unused]] const char* message_of(const char* result, const char*) {
    return result;
}

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

// What ShellExecuteW would have answered for the same failure.
int launch_code(int error) {
    switch (error) {
        case ENOENT:
            return 2;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return 3;
        case EACCES:
        case EPERM:
        case EISDIR:
            return 5;
        case ENOMEM:
        case EAGAIN:
        case E2BIG:
            return 8;
        case ENOEXEC:
            return 11;
        case ETXTBSY:
            return 26;
        default:
            return 0;
    }
}

}  // namespace

OsError last_error() {
    return make_error(errno);
}

std::string system_error_message(int code) {
    char buffer[256] = {};
    return message_of(strerror_r(code, buffer, sizeof buffer), buffer);
}

std::expected<std::filesystem::path, OsError> executable_path() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return std::unexpected(make_error(ec.value()));
    }
    return path;
}

std::vector<std::string> executable_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find('\0', start);
        if (end == std::string::npos) {
            end = all.size();
        }
        args.push_back(formats::utf8_lossy(std::string_view(all).substr(start, end - start)));
        start = end + 1;
    }
    return args;
}

std::optional<std::string> environment_variable(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr || !formats::is_valid_utf8(value)) {
        return std::nullopt;
    }
    return std::string(value);
}

std::expected<std::filesystem::path, OsError> temp_folder() {
    std::error_code ec;
    auto path = std::filesystem::temp_directory_path(ec);
    if (ec) {
        return std::unexpected(make_error(ec.value()));
    }
    return path;
}

std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::string(text));
}

std::string path_to_utf8(const std::filesystem::path& path) {
    return formats::utf8_lossy(path.native());
}

std::expected<void, OsError> create_directory_exclusive(const std::filesystem::path& path) {
    if (::mkdir(path.c_str(), 0700) != 0) {
        return std::unexpected(last_error());
    }
    return {};
}

bool is_already_exists(const OsError& error) {
    return error.code == EEXIST;
}

namespace {

// Writes `bytes` from the file's current offset on.
std::expected<void, OsError> write_all(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(last_error());
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

// Copies `length` bytes from the start of `source` into `fd` inside the kernel, as far as it
// can; returns how many it copied, the rest is for the caller. copy_file_range refuses files on
// different file systems (EXDEV), as a memory file and a folder on disk are; sendfile copies
// between any two, still without a pass through user memory.
std::size_t copy_in_kernel(int source, int fd, std::size_t length) {
    off64_t from = 0;
    while (static_cast<std::size_t>(from) < length) {
        const ssize_t n = ::copy_file_range(source, &from, fd, nullptr,
                                            length - static_cast<std::size_t>(from), 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
    }
    off_t offset = static_cast<off_t>(from);
    while (static_cast<std::size_t>(offset) < length) {
        const ssize_t n =
            ::sendfile(fd, source, &offset, length - static_cast<std::size_t>(offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
    }
    return static_cast<std::size_t>(offset);
}

// Creates a file that must not exist yet, lets `fill` write it, sets the mode and closes it; a
// file that could not be finished is removed again.
template <class Fill>
std::expected<void, OsError> write_new_file_with(const std::filesystem::path& path,
                                                 unsigned posix_mode, Fill&& fill) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
        return std::unexpected(last_error());
    }
    const auto fail = [&](OsError error) -> std::expected<void, OsError> {
        ::close(fd.release());
        ::unlink(path.c_str());
        return std::unexpected(std::move(error));
    };
    if (auto filled = fill(fd.get()); !filled) {
        return fail(std::move(filled.error()));
    }
    // Set after creation so that the umask does not strip the bits the caller asked for.
    if (::fchmod(fd.get(), posix_mode & 07777) != 0) {
        return fail(last_error());
    }
    if (::close(fd.release()) != 0) {
        const OsError error = last_error();
        ::unlink(path.c_str());
        return std::unexpected(error);
    }
    return {};
}

}  // namespace

std::expected<void, OsError> write_new_file(const std::filesystem::path& path,
                                            std::span<const std::uint8_t> bytes,
                                            unsigned posix_mode) {
    return write_new_file_with(path, posix_mode, [&](int fd) { return write_all(fd, bytes); });
}

std::expected<void, OsError> write_new_file(const std::filesystem::path& path,
                                            const ByteBuffer& contents, unsigned posix_mode) {
    return write_new_file_with(path, posix_mode, [&](int fd) {
        const std::size_t copied =
            contents.file_ >= 0 ? copy_in_kernel(contents.file_, fd, contents.size()) : 0;
        return write_all(fd, contents.bytes().subspan(copied));
    });
}

std::expected<void, OsError> remove_file(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0) {
        return std::unexpected(last_error());
    }
    return {};
}

std::expected<std::vector<std::filesystem::path>, OsError> list_directory(
    const std::filesystem::path& path) {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) {
        return std::unexpected(last_error());
    }
    std::vector<std::filesystem::path> names;
    while (true) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        names.emplace_back(name);
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0) {
        return std::unexpected(make_error(error));
    }
    return names;
}

int launch(std::string_view program, std::string_view parameters) {
    const std::string file(program);
    std::vector<std::string> args = split_parameters(parameters);
    args.insert(args.begin(), file);
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    // The installer must outlive us: its own session, and nothing of ours but stdio.
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    if (posix_spawnattr_init(&attr) != 0) {
        return 0;
    }
    if (posix_spawn_file_actions_init(&actions) != 0) {
        posix_spawnattr_destroy(&attr);
        return 0;
    }
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    // A bare name is looked up on PATH, as the Windows shell looks it up.
    const int error = posix_spawnp(&pid, file.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (error == ENOENT && file.find('/') != std::string::npos) {
        // Windows tells a missing folder from a missing file.
        std::error_code ec;
        const auto folder = std::filesystem::path(file).parent_path();
        if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
            return 3;
        }
    }
    if (error != 0) {
        return launch_code(error);
    }
    return kLaunchStarted;
}

std::string launch_error_message(int code) {
    switch (code) {
        case 2:
            return system_error_message(ENOENT);
        case 3:
            return system_error_message(ENOTDIR);
        case 5:
            return system_error_message(EACCES);
        case 8:
            return system_error_message(ENOMEM);
        case 11:
            return system_error_message(ENOEXEC);
        default:
            return system_error_message(code);
    }
}

void exit_process(int code) {
    ::_exit(code);
}

}  // namespace brenvelt::os
