#pragma once
// An update run leaves the folder its installer was started from: the installer still runs
// from it when the client ends. Each start of the client removes the folders earlier runs left,
// so a till that updates every week does not fill its disk.
#include <chrono>
#include <filesystem>
#include <string_view>

namespace brenvelt::config {
struct ShellConfig;
}

namespace brenvelt::update {

// A folder younger than this may belong to a run that is still going on (another copy of the
// client between placing its installer and starting it, or the installer that started this
// one), so it stays until a later start.
inline constexpr std::chrono::minutes kLeftoverFolderAge{10};

// True for the names install_package gives its folders: `app_name` + "-" + a version +
// "-updater-" + 6 characters from A-Z, a-z and 0-9.
bool is_update_folder_name(std::string_view name, std::string_view app_name);

// Removes, in `temp`, the directories with such names that this user owns and that have not
// changed for `min_age`; never a link, a file, or a folder of any other name. Best effort.
void remove_leftover_update_folders(const std::filesystem::path& temp, std::string_view app_name,
                                    std::chrono::system_clock::time_point now,
                                    std::chrono::system_clock::duration min_age);

// The same for the system's temporary folder and this client's application name.
void remove_leftover_update_folders(const config::ShellConfig& config);

}  // namespace brenvelt::update
