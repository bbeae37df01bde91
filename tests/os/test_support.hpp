#pragma once
// Shared by the OS and installer tests: the recorder program and waiting for its record.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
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

// Parameter values as test listings show them: test discovery reads that listing, so keep it
// to letters and digits.
inline std::string printable(std::string_view text) {
    std::string out;
    for (const unsigned char c : text) {
        out += (c < 0x80 && std::isalnum(c)) ? static_cast<char>(c) : '_';
    }
    return out.empty() ? "empty" : out;
}

// A path of the build machine as this program sees it (wine maps / to drive Z:).
inline std::filesystem::path host_path(std::string_view unix_path) {
#ifdef _WIN32
    std::string windows = "Z:" + std::string(unix_path);
    for (auto& c : windows) {
        if (c == '/') {
            c = '\\';
        }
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

// A folder for one test, named after the test and this program so that a death-test child
// (which Windows starts afresh) finds the same folder as its parent; removed afterwards.
class ScratchFolder {
  public:
    explicit ScratchFolder(std::string_view name) {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        std::string test_name =
            info ? std::string(info->test_suite_name()) + "." + info->name() : "";
        const auto program = os::executable_path();
        const auto program_hash =
            std::hash<std::string>{}(program ? os::path_to_utf8(*program) : std::string());
        // Tests point TMP/TMPDIR elsewhere; a child made afterwards must still find the root.
        auto root = os::environment_variable("BRENVELT_TEST_SCRATCH_ROOT");
        if (!root) {
            root = os::path_to_utf8(std::filesystem::temp_directory_path());
            set_environment("BRENVELT_TEST_SCRATCH_ROOT", *root);
        }
        path_ =
            os::path_from_utf8(*root) /
            os::path_from_utf8("brenvelt-test-" + std::string(name) + "-" + printable(test_name) +
                               "-" + std::to_string(program_hash % 1000000));
        std::error_code ec;
        if (!in_death_test_child()) {
            std::filesystem::remove_all(path_, ec);
        }
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder() {
        std::error_code ec;
        if (!in_death_test_child()) {
            std::filesystem::remove_all(path_, ec);
        }
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    static bool in_death_test_child() {
        for (const auto& arg : os::executable_arguments()) {
            if (arg.starts_with("--gtest_internal_run_death_test")) {
                return true;
            }
        }
        return false;
    }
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
            // The program may still be writing it: only a whole record counts.
            auto record = nlohmann::json::parse(text, nullptr, false);
            if (!record.is_discarded()) {
                return record;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

}  // namespace brenvelt::test
