// Stands in for the Windows client in the installer's tests: it is installed as
// brenvelt-kassa.exe, appends one JSON line about its start to the file named by
// BRENVELT_CLIENT_LOG (its version, its arguments as the client reads them, its program path)
// and then does what the environment asks:
//   BRENVELT_CLIENT_UPDATE  a folder with "version" (the release's version text) and "package"
//                           (bytes that passed the update check and the signature check): when
//                           the release is newer than this program, hand it to the installer
//                           exactly as the client does, with this process's own arguments;
//   BRENVELT_CLIENT_LINGER_MS  stay running that long before exiting.
// The started installer and the client it starts inherit the environment, so a newer client
// records its start in the same file and, being up to date, hands nothing off again.
#include <windows.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "config/build_settings.hpp"
#include "formats/semver.hpp"
#include "os/os.hpp"
#include "update/install.hpp"

namespace {

using brenvelt::os::environment_variable;
using brenvelt::os::path_from_utf8;

double now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void append_line(const nlohmann::json& line) {
    const auto log = environment_variable("BRENVELT_CLIENT_LOG");
    if (!log) {
        return;
    }
    // One write of a whole line, so that records of processes that overlap stay whole.
    auto stamped = line;
    stamped["time"] = now();
    const std::string text = stamped.dump() + "\n";
    std::FILE* file =
        _wfopen(reinterpret_cast<const wchar_t*>(brenvelt::os::utf8_to_utf16(*log).c_str()), L"ab");
    if (file == nullptr) {
        return;
    }
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Returns only when nothing was handed off.
void hand_off_update(const std::string& folder) {
    const auto base = path_from_utf8(folder);
    std::string version = read_file(base / "version");
    while (!version.empty() && (version.back() == '\n' || version.back() == '\r')) {
        version.pop_back();
    }
    const auto release = brenvelt::formats::parse_version(version);
    const auto running = brenvelt::formats::parse_version(brenvelt::config::build::version);
    if (!release || !running ||
        brenvelt::formats::compare_for_update(*release, *running) !=
            std::strong_ordering::greater) {
        return;
    }
    const std::string package = read_file(base / "package");
    brenvelt::update::UpdateRecord record;
    record.version = version;
    record.app_name = "Brenvelt Касса";
    record.install_mode = brenvelt::update::InstallMode::Passive;
    record.executable_args = brenvelt::os::executable_arguments();
    record.restart_after_install = true;
    const auto bytes =
        std::span(reinterpret_cast<const std::uint8_t*>(package.data()), package.size());
    const auto error = brenvelt::update::install_package(bytes, record, [] {
        append_line({{"event", "pre-exit"}});
    });
    append_line({{"event", "hand-off failed"}, {"error", error.text}});
    std::exit(1);
}

}  // namespace

int wmain() {
    const auto program = brenvelt::os::executable_path();
    append_line({{"event", "start"},
                 {"version", brenvelt::config::build::version},
                 {"arguments", brenvelt::os::executable_arguments()},
                 {"program", program ? brenvelt::os::path_to_utf8(*program) : ""}});
    if (const auto update = environment_variable("BRENVELT_CLIENT_UPDATE")) {
        hand_off_update(*update);
    }
    if (const auto linger = environment_variable("BRENVELT_CLIENT_LINGER_MS")) {
        ::Sleep(static_cast<DWORD>(std::stoul(*linger)));
    }
    append_line({{"event", "exit"}});
    return 0;
}
