#pragma once
// The command line that starts an installer: pure functions, so the quoting rules can be
// checked as tables.
#include <optional>
#include <string>
#include <string_view>

#include "update/update_record.hpp"

namespace brenvelt::update {

enum class InstallerKind { Nsis, Msi };

struct InstallerCommand {
    std::string program;
    std::string parameters;  // one string, as ShellExecuteW takes it
};

// One executable argument for the setup executable's "/ARGS" (Windows command-line quoting,
// with "/" among the characters that force quotes).
std::string escape_nsis_argument(std::string_view argument);

// One executable argument inside msiexec's LAUNCHAPPARGS="...".
std::string escape_msi_argument(std::string_view argument);

// `installer_path` is the placed package; `system_root` the SYSTEMROOT variable, if any.
InstallerCommand build_installer_command(InstallerKind kind, std::string_view installer_path,
                                         const UpdateRecord& record,
                                         const std::optional<std::string>& system_root);

// The failure text for a ShellExecuteW result of 32 or less.
std::string launch_failure_text(int code);

// A path as error texts show it: in double quotes, every backslash doubled.
std::string quoted_path(std::string_view path);

}  // namespace brenvelt::update
