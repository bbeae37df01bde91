/*
 * Removes the update folders that earlier runs left in the temporary folder. The overload that
 * takes the config chooses the application name and the current time. The general overload lists
 * the folder, keeps the names is_update_folder_name accepts, and deletes those whose own change
 * time is at least min_age old. A folder that cannot be listed, or whose change time cannot be
 * read, is skipped without an error.
 */
#include "update/leftover_folders.hpp"

#include "config/shell_config.hpp"
#include "os/os.hpp"

namespace brenvelt::update {
namespace {

bool is_alphanumeric(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// A version as the manifest's versions are written back: letters, digits, dots, hyphens and
// plus signs.
bool is_version_text(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    for (const char c : text) {
        if (!is_alphanumeric(c) && c != '.' && c != '-' && c != '+') {
            return false;
        }
    }
    return true;
}

}  // namespace

// The name is checked from both ends: the app prefix and a dash first, then a six-character
// suffix, then the marker, and what is left must be a version. For app Till,
// Till-1.2.0-updater-aB3xY9 leaves version 1.2.0. The length check makes front() and the suffix
// cut safe, and Tiller-... fails on its dash test.
bool is_update_folder_name(std::string_view name, std::string_view app_name) {
    constexpr std::string_view kMarker = "-updater-";
    constexpr std::size_t kSuffix = 6;
    if (app_name.empty() || !name.starts_with(app_name) ||
        name.size() < app_name.size() + 1 + kMarker.size() + kSuffix) {
        return false;
    }
    std::string_view rest = name.substr(app_name.size());
    if (rest.front() != '-') {
        return false;
    }
    rest.remove_prefix(1);
    const std::string_view suffix = rest.substr(rest.size() - kSuffix);
    rest.remove_suffix(kSuffix);
    if (!rest.ends_with(kMarker)) {
        return false;
    }
    rest.remove_suffix(kMarker.size());
    for (const char c : suffix) {
        if (!is_alphanumeric(c)) {
            return false;
        }
    }
    return is_version_text(rest);
}

void remove_leftover_update_folders(const std::filesystem::path& temp, std::string_view app_name,
                                    std::chrono::system_clock::time_point now,
                                    std::chrono::system_clock::duration min_age) {
    const auto names = os::list_directory(temp);
    if (!names) {
        return;
    }
    for (const auto& name : *names) {
        if (!is_update_folder_name(os::path_to_utf8(name), app_name)) {
            continue;
        }
        const auto path = temp / name;
        const auto changed = os::own_directory_changed(path);
        // A change time in the future gives a negative age, so that folder stays.
        if (changed && now - *changed >= min_age) {
            os::remove_tree(path);
        }
    }
}

void remove_leftover_update_folders(const config::ShellConfig& config) {
    const auto temp = os::temp_folder();
    if (!temp) {
        return;
    }
    // An empty package name falls back to the product name.
    const std::string& app_name =
        config.package.name.empty() ? config.product_name : config.package.name;
    remove_leftover_update_folders(*temp, app_name, std::chrono::system_clock::now(),
                                   kLeftoverFolderAge);
}

}  // namespace brenvelt::update
