#pragma once
// The few operating-system operations the client needs, with a Windows and a POSIX
// implementation behind the same functions.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brenvelt::os {

// An operating-system error: its number (a Windows error code on Windows, errno on POSIX) and
// the system's message for it.
struct OsError {
    int code = 0;
    std::string message;
    // "<message> (os error <code>)"
    std::string text() const;
};

OsError last_error();
std::string system_error_message(int code);
OsError make_error(int code);

// The running executable's full path.
std::expected<std::filesystem::path, OsError> executable_path();

// The process's arguments as UTF-8, its own path first (Windows: from the UTF-16 command line;
// text that is not valid Unicode is replaced by U+FFFD).
std::vector<std::string> executable_arguments();

// A variable of the environment as UTF-8; nothing when it is unset or not valid Unicode.
std::optional<std::string> environment_variable(std::string_view name);

// The temporary folder the system reports for this process.
std::expected<std::filesystem::path, OsError> temp_folder();

// Paths meet the rest of the program as UTF-8 text.
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);  // lossy, U+FFFD

// Creates a directory that must not exist yet (POSIX: mode 0700, it may sit in a shared /tmp).
std::expected<void, OsError> create_directory_exclusive(const std::filesystem::path& path);
// True for the error that creating something which exists already gives.
bool is_already_exists(const OsError& error);

// Creates a file that must not exist yet, writes all bytes and closes it. A file that was
// created but could not be written completely is removed again. `posix_mode` is the permission
// set on POSIX (ignored on Windows).
std::expected<void, OsError> write_new_file(const std::filesystem::path& path,
                                            std::span<const std::uint8_t> bytes,
                                            unsigned posix_mode = 0600);

std::expected<void, OsError> remove_file(const std::filesystem::path& path);

// Removes a directory and everything in it, without following symbolic links (nor, on
// Windows, junctions or other reparse points: the link goes, what it points to stays). Best
// effort: whatever cannot be removed stays.
void remove_tree(const std::filesystem::path& path);

// The last change of `path` when it is a directory itself, not a link to one, and belongs to
// this user (POSIX; on Windows a user's temporary folder holds only their own); else nothing.
std::optional<std::chrono::system_clock::time_point> own_directory_changed(
    const std::filesystem::path& path);

// The names in a directory, in the order the file system returns them, without "." and "..".
std::expected<std::vector<std::filesystem::path>, OsError> list_directory(
    const std::filesystem::path& path);

// Starts `program` with the `parameters` string, as ShellExecuteW does with the verb "open",
// no working directory and SW_SHOW; returns its result code: greater than 32 means started.
// POSIX starts the program directly (never through a shell) in a new session, with the
// parameters split the way a Windows C runtime splits a command line, and maps failures onto
// the same codes: 2 file not found, 3 path not found, 5 access denied, 8 out of memory,
// 11 bad format, 26 sharing violation (text file busy), 0 anything else.
int launch(std::string_view program, std::string_view parameters);

// What POSIX's launch returns once the program has started. ShellExecuteW's success value is only
// "greater than 32", and POSIX has none of its own, so this one stands in for it.
inline constexpr int kLaunchStarted = 42;

// The system's message for a failure code of `launch` (2, 3, 5, 8 or 11). On Windows that is
// the message of the Windows error with that number; POSIX has no such numbers, so it gives the
// message of the matching errno (ENOENT, ENOTDIR, EACCES, ENOMEM, ENOEXEC).
std::string launch_error_message(int code);

// Splits a parameter string by the rules of the Microsoft C runtime (whitespace separates,
// 2n backslashes + quote give n backslashes and toggle quoting, 2n+1 give n and a literal
// quote, "" inside quotes is a literal quote, other backslashes are literal).
std::vector<std::string> split_parameters(std::string_view parameters);

// Ends the process at once with `code`; nothing is flushed or cleaned up.
[[noreturn]] void exit_process(int code);

// UTF-16 conversions (UTF-8 itself: formats/text.hpp). Unpaired surrogates and invalid UTF-8
// become U+FFFD in the lossy forms.
std::string utf16_to_utf8_lossy(std::u16string_view text);
std::optional<std::string> utf16_to_utf8(std::u16string_view text);
std::u16string utf8_to_utf16(std::string_view text);  // lossy

}  // namespace brenvelt::os
