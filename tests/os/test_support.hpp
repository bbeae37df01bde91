#pragma once
// Shared by the OS and installer tests: the recorder program and waiting for its record.
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "os/os.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdlib>
#endif

namespace brenvelt::test {

// A path of the build machine as this program sees it (wine maps / to drive Z:).
inline std::filesystem::path host_path(std::string_view unix_path) {
#ifdef _WIN32
    std::string windows = "Z:" + std::string(unix_path);
    for (auto& c : windows) {
        if (c == '/')
            c = '\\';
    }
    return os::path_from_utf8(windows);
#else
    return std::filesystem::path(std::string(unix_path));
#endif
}

inline std::filesystem::path recorder_path() {
    return host_path(BRENVELT_RECORDER_PATH);
}

inline void set_environment(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
    const auto wide = [](const std::string& s) {
        const auto u16 = os::utf8_to_utf16(s);
        return std::wstring(u16.begin(), u16.end());
    };
    ::SetEnvironmentVariableW(wide(name).c_str(), value ? wide(*value).c_str() : nullptr);
#else
    if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
#endif
}

// A fresh folder for one test, removed afterwards.
class ScratchFolder {
  public:
    explicit ScratchFolder(std::string_view name) {
        path_ = std::filesystem::temp_directory_path() /
                os::path_from_utf8(
                    std::string("brenvelt-test-") + std::string(name) + "-" +
                    std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Waits for the recorder's file; wine can take a few seconds to start a program.
inline std::optional<nlohmann::json> wait_for_record(const std::filesystem::path& file) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        if (std::filesystem::exists(file, ec)) {
            std::ifstream in(file, std::ios::binary);
            const std::string text{std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>()};
            return nlohmann::json::parse(text, nullptr, false);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

}  // namespace brenvelt::test
