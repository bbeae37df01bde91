#pragma once
// The few operating-system operations the client needs, with a Windows and a POSIX
// implementation behind the same functions.
#include <expected>
#include <filesystem>
#include <optional>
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

// The running executable's full path.
std::expected<std::filesystem::path, OsError> executable_path();

// The process's arguments as UTF-8, its own path first (Windows: from the UTF-16 command line;
// text that is not valid Unicode is replaced by U+FFFD).
std::vector<std::string> executable_arguments();

// A variable of the environment as UTF-8; nothing when it is unset or not valid Unicode.
std::optional<std::string> environment_variable(std::string_view name);

// The temporary folder the system reports for this process.
std::expected<std::filesystem::path, OsError> temp_folder();

}  // namespace brenvelt::os
