/*
 * Builds the program and the single parameter string that start an update installer, either an MSI
 * package run through msiexec or a setup executable, and shapes the texts shown when that start
 * fails. build_installer_command picks the mode switch from the record's install mode and adds the
 * record's installer arguments. When a restart is wanted, it passes on the client's executable
 * arguments from the second one on, each escaped by escape_msi_argument or escape_nsis_argument.
 * join adds no quoting of its own, so every piece must already be quoted as the target expects.
 */
#include "update/installer_command.hpp"

#include <vector>

#include "formats/text.hpp"
#include "os/os.hpp"

namespace brenvelt::update {
namespace {

// Puts exactly one space between pieces and none at the ends; an empty list gives an empty string.
std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            out += ' ';
        }
        out += parts[i];
    }
    return out;
}

// Each of the three modes has a switch here, so the nullopt after the switch is reached only for a
// value outside the enumerators.
std::optional<std::string_view> msi_option(InstallMode mode) {
    switch (mode) {
        case InstallMode::BasicUi:
            return "/qb+";
        case InstallMode::Quiet:
            return "/quiet";
        case InstallMode::Passive:
            return "/passive";
    }
    return std::nullopt;
}

// BasicUi maps to no switch at all, so the setup executable runs with its own default interface.
std::optional<std::string_view> setup_option(InstallMode mode) {
    switch (mode) {
        case InstallMode::BasicUi:
            return std::nullopt;
        case InstallMode::Quiet:
            return "/S";
        case InstallMode::Passive:
            return "/P";
    }
    return std::nullopt;
}

}  // namespace

// Backslashes are counted and written only once the next character is known, because how many are
// written depends on whether a quote follows. For example, a\"b is not enclosed and becomes
// a\\\"b: one backslash before a quote turns into 1*2+1 = 3.
std::string escape_nsis_argument(std::string_view argument) {
    // An empty argument is enclosed so that it still appears as a "" argument and is not lost.
    const bool enclose =
        argument.empty() || argument.find_first_of(" \t/") != std::string_view::npos;
    std::string out;
    if (enclose) {
        out += '"';
    }
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    if (enclose) {
        out.append(backslashes * 2, '\\');
        out += '"';
    } else {
        out.append(backslashes, '\\');
    }
    return out;
}

std::string escape_msi_argument(std::string_view argument) {
    const std::string text = formats::utf8_lossy(argument);
    if (text.empty()) {
        return R"("""")";
    }
    // Text with no space, tab or quote is returned as it is, backslashes included.
    if (text.find_first_of(" \t\"") == std::string::npos) {
        return text;
    }
    // The client reads what msiexec hands it by the Windows rules, where backslashes before a
    // quote escape it: such runs are doubled, and so is a run before the closing quote.
    std::string doubled;
    std::size_t backslashes = 0;
    for (const char c : text) {
        if (c == '\\') {
            ++backslashes;
            doubled += c;
            continue;
        }
        if (c == '"') {
            doubled.append(backslashes, '\\');
            doubled += R"("""")";
        } else {
            doubled += c;
        }
        backslashes = 0;
    }
    doubled.append(backslashes, '\\');
    // An option's value alone is enclosed, when its name has nothing that needs quoting.
    const std::size_t equals = doubled.find('=');
    // For -name=a b, the first space lies after the '=', so the result is -name=""a b"". If a
    // space, tab or quote comes before the '=', the whole text is enclosed instead, like ""a b""
    // for a plain a b.
    if (text.front() == '-' && equals != std::string::npos &&
        doubled.find_first_of(" \t\"") > equals) {
        return doubled.substr(0, equals) + "=\"\"" + doubled.substr(equals + 1) + "\"\"";
    }
    return "\"\"" + doubled + "\"\"";
}

// The MSI path goes into quotes without escaping, and the installer arguments go in unchanged. For
// MSI, the installer arguments come before AUTOLAUNCHAPP; for a setup executable, they come after
// the /ARGS list. The first executable argument is never passed on.
InstallerCommand build_installer_command(InstallerKind kind, std::string_view installer_path,
                                         const UpdateRecord& record,
                                         const std::optional<std::string>& system_root) {
    const auto& args = record.executable_args;
    std::vector<std::string> parameters;
    InstallerCommand command;
    if (kind == InstallerKind::Msi) {
        // Without SYSTEMROOT, the bare program name is used.
        command.program =
            system_root ? *system_root + "\\System32\\msiexec.exe" : std::string("msiexec.exe");
        parameters.push_back("/i");
        parameters.push_back("\"" + std::string(installer_path) + "\"");
        parameters.emplace_back(*msi_option(record.install_mode));
        parameters.push_back("/promptrestart");
        parameters.insert(parameters.end(), record.installer_args.begin(),
                          record.installer_args.end());
        if (record.restart_after_install) {
            parameters.push_back("AUTOLAUNCHAPP=True");
            std::vector<std::string> escaped;
            for (std::size_t i = 1; i < args.size(); ++i) {
                escaped.push_back(escape_msi_argument(args[i]));
            }
            parameters.push_back("LAUNCHAPPARGS=\"" + join(escaped) + "\"");
        }
    } else {
        command.program = std::string(installer_path);
        if (const auto option = setup_option(record.install_mode)) {
            parameters.emplace_back(*option);
        }
        parameters.push_back("/UPDATE");
        if (record.restart_after_install) {
            // /R is added only for Quiet and Passive, not for BasicUi.
            if (record.install_mode != InstallMode::BasicUi) {
                parameters.push_back("/R");
            }
            parameters.push_back("/ARGS");
            for (std::size_t i = 1; i < args.size(); ++i) {
                parameters.push_back(escape_nsis_argument(args[i]));
            }
        }
        parameters.insert(parameters.end(), record.installer_args.begin(),
                          record.installer_args.end());
    }
    command.parameters = join(parameters);
    return command;
}

std::string launch_failure_text(int code) {
    switch (code) {
        case 0:
            return "the system is out of memory or resources";
        case 2:
        case 3:
        case 5:
        case 8:
        case 11:
            // These five codes get the operating system's message with the code appended. The
            // other listed codes get fixed texts, and any unlisted code is reported by number.
            return os::launch_error_message(code) + " (os error " + std::to_string(code) + ")";
        case 26:
            return "a sharing violation occurred";
        case 27:
        case 31:
            return "no application is associated with the installer";
        case 28:
        case 29:
        case 30:
            return "the DDE transaction failed";
        case 32:
            return "the specified DLL was not found";
        default:
            return "ShellExecuteW failed with code " + std::to_string(code);
    }
}

// C:\a becomes "C:\\a". Only backslashes are doubled.
std::string quoted_path(std::string_view path) {
    std::string out = "\"";
    for (const char c : path) {
        if (c == '\\') {
            out += '\\';
        }
        out += c;
    }
    out += '"';
    return out;
}

}  // namespace brenvelt::update
