// The installer's command line: arguments escaped by the NSIS rule and joined with spaces,
// split again by the Windows command-line rules, are the same arguments; and the whole
// setup-executable command line carries them after "/ARGS"; escaped by the MSI rule, joined and
// read back as msiexec and then the Windows rules read LAUNCHAPPARGS, they are the same too.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "formats/text.hpp"
#include "os/os.hpp"
#include "update/installer_command.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brenvelt;
    // Arguments separated by NUL, which no Windows argument can hold.
    const auto text = fuzz::as_text(data, size);
    std::vector<std::string> arguments;
    for (std::size_t start = 0; start < text.size();) {
        auto end = text.find('\0', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        arguments.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }

    std::string joined;
    std::string launch_args;
    std::vector<std::string> lossy_arguments;
    for (const auto& argument : arguments) {
        const std::string escaped = update::escape_nsis_argument(argument);
        FUZZ_CHECK(os::split_parameters(escaped) == std::vector<std::string>{argument});
        if (!joined.empty()) {
            joined += ' ';
        }
        joined += escaped;
        if (!launch_args.empty()) {
            launch_args += ' ';
        }
        launch_args += update::escape_msi_argument(argument);
        lossy_arguments.push_back(formats::utf8_lossy(argument));
    }
    FUZZ_CHECK(os::split_parameters(joined) == arguments);
    // msiexec takes each doubled quote inside the property's quotes for one.
    std::string launch_value;
    for (std::size_t i = 0; i < launch_args.size(); ++i) {
        launch_value += launch_args[i];
        if (launch_args[i] == '"' && i + 1 < launch_args.size() && launch_args[i + 1] == '"') {
            ++i;
        }
    }
    FUZZ_CHECK(os::split_parameters(launch_value) == lossy_arguments);

    update::UpdateRecord record;
    record.executable_args = {"C:\\Program Files\\Brenvelt Kassa\\brenvelt-kassa.exe"};
    record.executable_args.insert(record.executable_args.end(), arguments.begin(), arguments.end());
    for (const auto mode :
         {update::InstallMode::Passive, update::InstallMode::Quiet, update::InstallMode::BasicUi}) {
        record.install_mode = mode;
        const auto command = update::build_installer_command(
            update::InstallerKind::Nsis, "C:\\Temp\\setup.exe", record, std::nullopt);
        auto split = os::split_parameters(command.parameters);
        const auto args = std::find(split.begin(), split.end(), "/ARGS");
        FUZZ_CHECK(args != split.end());
        FUZZ_CHECK(std::vector<std::string>(args + 1, split.end()) == arguments);
        update::build_installer_command(update::InstallerKind::Msi, "C:\\Temp\\setup.msi", record,
                                        "C:\\Windows");
    }
    return 0;
}
