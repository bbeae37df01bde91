/*
 * Tests the cleanup of folders that update runs leave behind. A name check accepts only the app's
 * name, a hyphen, a version, "-updater-" and exactly six letters or digits. The fixture builds
 * leftover folders holding nested and read-only files and backdates each one. It then calls
 * remove_leftover_update_folders with the current time and kLeftoverFolderAge. Each test checks
 * which paths survive: old matching folders go, while recent ones, non-matching names, plain files
 * and symlinks stay.
 */
#include "update/leftover_folders.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "test_support.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace brenvelt::update {
namespace {

using test::ScratchFolder;
namespace fs = std::filesystem;

// The name holds Cyrillic letters, so every path built from it goes through fs::u8path in
// folder().
constexpr std::string_view kApp = "Brenvelt Касса";

TEST(LeftoverFolderName, OnlyTheNamesOfUpdateRuns) {
    struct Case {
        std::string name;
        bool matches;
    };
    const std::string app(kApp);
    const Case cases[] = {
        {app + "-0.2.2-updater-a1B2c3", true},
        {app + "-1.0.0-rc.1+build.5-updater-ZZZZZZ", true},
        {app + "-0.2.2-updater-a1B2c", false},       // five characters
        {app + "-0.2.2-updater-a1B2c34", false},     // seven
        {app + "-0.2.2-updater-a1B2c!", false},      // not a letter or digit
        {app + "--updater-a1B2c3", false},           // no version
        {app + "-0.2/2-updater-a1B2c3", false},      // not a version's characters
        {app + "-0.2.2-installer-a1B2c3", false},    // another marker
        {app + "-0.2.2-updater-a1B2c3.old", false},  // more after the suffix
        {app + "0.2.2-updater-a1B2c3", false},       // no hyphen after the name
        {"Brenvelt Kassa-0.2.2-updater-a1B2c3", false},
        {"x" + app + "-0.2.2-updater-a1B2c3", false},
        {"-updater-a1B2c3", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_update_folder_name(c.name, kApp), c.matches) << c.name;
    }
    // An empty app name matches nothing, even when the rest of the name fits the pattern.
    EXPECT_FALSE(is_update_folder_name("-0.2.2-updater-a1B2c3", ""));
}

class LeftoverFolders : public ::testing::Test {
  protected:
    static constexpr auto kDay = std::chrono::hours(24);

    // u8path makes the UTF-8 name decode correctly into a native path on Windows as well.
    fs::path folder(const std::string& name) const { return temp.path() / fs::u8path(name); }

    // A folder as an update run leaves it: the installer, a subfolder, a read-only file.
    fs::path leftover(const std::string& name, std::chrono::system_clock::duration age) {
        const auto path = folder(name);
        fs::create_directories(path / "sub");
        std::ofstream(path / "setup.exe") << "installer";
        std::ofstream(path / "sub" / "payload.bin") << "payload";
        // A read-only file deep inside means removal has to get past permissions, not just
        // recurse.
        fs::permissions(path / "sub" / "payload.bin", fs::perms::owner_read);
        // The age is set last, because creating files inside the folder would refresh its write
        // time.
        age_by(path, age);
        return path;
    }

    void age_by(const fs::path& path, std::chrono::system_clock::duration age) {
#ifdef _WIN32
        // libstdc++ opens a folder without the flag Windows needs to change its times.
        FILETIME time;
        GetSystemTimeAsFileTime(&time);
        ULARGE_INTEGER ticks;
        ticks.LowPart = time.dwLowDateTime;
        ticks.HighPart = time.dwHighDateTime;
        // FILETIME counts 100-nanosecond ticks, so the age is converted at a ratio of 1/10^7; one
        // day is 864,000,000,000 ticks.
        ticks.QuadPart -= static_cast<ULONGLONG>(
            std::chrono::duration_cast<
                std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>>(age)
                .count());
        time.dwLowDateTime = ticks.LowPart;
        time.dwHighDateTime = ticks.HighPart;
        // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a directory, and GENERIC_WRITE
        // is needed for SetFileTime.
        const HANDLE handle =
            CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        // In a void helper, a failed ASSERT returns only from age_by; the test that called it
        // carries on.
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        // Only the last-write time changes; the creation and access times are passed as null.
        EXPECT_TRUE(SetFileTime(handle, nullptr, nullptr, &time)) << GetLastError();
        CloseHandle(handle);
#else
        fs::last_write_time(path, fs::file_time_type::clock::now() - age);
#endif
    }

    void clean() {
        remove_leftover_update_folders(temp.path(), kApp, std::chrono::system_clock::now(),
                                       kLeftoverFolderAge);
    }

    ScratchFolder temp{"leftovers"};
};

TEST_F(LeftoverFolders, OldFoldersOfUpdateRunsGoWithWhatTheyHold) {
    const auto week = leftover(std::string(kApp) + "-0.2.2-updater-Ab3dE6", 7 * kDay);
    // One hour is already past the threshold, so this folder must go too.
    const auto hour = leftover(std::string(kApp) + "-0.2.3-updater-xY9z01", std::chrono::hours(1));
    clean();
    EXPECT_FALSE(fs::exists(week));
    EXPECT_FALSE(fs::exists(hour));
}

TEST_F(LeftoverFolders, AFolderOfARunThatMayStillGoOnStays) {
    // At two minutes old the folder stays, so the threshold lies between two minutes and one hour.
    const auto fresh =
        leftover(std::string(kApp) + "-0.2.2-updater-Ab3dE6", std::chrono::minutes(2));
    clean();
    EXPECT_TRUE(fs::exists(fresh / "setup.exe"));
}

TEST_F(LeftoverFolders, NothingElseIsTouched) {
    const std::string app(kApp);
    const std::vector<fs::path> kept{
        leftover(app + "-0.2.2-updater-Ab3dE", 7 * kDay),
        leftover("Other-0.2.2-updater-Ab3dE6", 7 * kDay),
        leftover(app + "-0.2.2-updater-Ab3dE6.keep", 7 * kDay),
        leftover("brenvelt-test-data", 7 * kDay),
    };
    // A regular file with a matching name must stay; only folders are removed.
    const auto file = folder(app + "-0.2.2-updater-F1le00");
    std::ofstream(file) << "a file of that name";
    age_by(file, 7 * kDay);
    clean();
    for (const auto& path : kept) {
        EXPECT_TRUE(fs::exists(path / "setup.exe")) << path;
    }
    EXPECT_TRUE(fs::is_regular_file(file));
}

#ifndef _WIN32
TEST_F(LeftoverFolders, LinksAreNeverFollowed) {
    ScratchFolder outside{"outside"};
    std::ofstream(outside.path() / "precious") << "not ours";
    // A link of the pattern's name to a folder elsewhere, and one inside a real leftover.
    const auto named_link = folder(std::string(kApp) + "-0.2.2-updater-L1nk00");
    fs::create_directory_symlink(outside.path(), named_link);
    const auto old = folder(std::string(kApp) + "-0.2.2-updater-Ab3dE6");
    fs::create_directory(old);
    // The link inside is removed as a link and never followed, so "precious" survives.
    fs::create_directory_symlink(outside.path(), old / "link");
    age_by(old, 7 * kDay);
    clean();
    EXPECT_FALSE(fs::exists(old));
    // The old-named link at the top level is left alone rather than deleted through.
    EXPECT_TRUE(fs::is_symlink(named_link));
    EXPECT_TRUE(fs::exists(outside.path() / "precious"));
}
#endif

}  // namespace
}  // namespace brenvelt::update
