// Stands in for an installer: writes what it was started with as JSON to the file named by
// BRENVELT_RECORD_FILE, then exits. The C runtime's own argv shows how a real installer would
// read the parameters.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "formats/text.hpp"
#include "os/os.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
std::string narrow(const wchar_t* text) {
    const std::wstring_view view(text);
    return brenvelt::os::utf16_to_utf8_lossy(
        std::u16string_view(reinterpret_cast<const char16_t*>(view.data()), view.size()));
}
#endif

// Descriptors open in this process, beyond the directory handle that lists them.
nlohmann::json open_descriptors() {
    nlohmann::json fds = nlohmann::json::array();
#ifndef _WIN32
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        const std::string name = entry.path().filename().string();
        std::error_code link_ec;
        const auto target = std::filesystem::read_symlink(entry.path(), link_ec);
        if (target.string().rfind("/proc/", 0) == 0) {
            continue;
        }
        fds.push_back(std::stoi(name));
    }
#endif
    return fds;
}

int record(nlohmann::json data) {
    const auto file = brenvelt::os::environment_variable("BRENVELT_RECORD_FILE");
    if (!file) {
        return 2;
    }
    data["arguments"] = brenvelt::os::executable_arguments();
    data["fds"] = open_descriptors();
#ifndef _WIN32
    data["own_session"] = ::getsid(0) == ::getpid();
#endif
    const auto path = brenvelt::os::path_from_utf8(*file);
    auto partial = path;
    partial += ".partial";
    {
        std::ofstream out(partial, std::ios::binary);
        out << data.dump();
        if (!out) {
            return 3;
        }
    }
    std::error_code ec;
    std::filesystem::rename(partial, path, ec);  // the test polls for the final name
    return ec ? 4 : 0;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    nlohmann::json data;
    data["command_line"] = narrow(::GetCommandLineW());
    data["argv"] = nlohmann::json::array();
    for (int i = 0; i < argc; ++i) {
        data["argv"].push_back(narrow(argv[i]));
    }
    return record(std::move(data));
}
#else
int main(int argc, char** argv) {
    nlohmann::json data;
    data["command_line"] = nullptr;
    data["argv"] = nlohmann::json::array();
    for (int i = 0; i < argc; ++i) {
        data["argv"].push_back(brenvelt::formats::utf8_lossy(argv[i]));
    }
    return record(std::move(data));
}
#endif
