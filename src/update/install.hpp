#pragma once
// The installer hand-off: recognise the package, place the installer in a new temporary
// directory, start it through the shell and end the process.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "os/byte_buffer.hpp"
#include "update/installer_command.hpp"
#include "update/update_error.hpp"
#include "update/update_record.hpp"

namespace brenvelt::update {

enum class PackageKind { Zip, Nsis, Msi };

// What the first bytes say the package is; nothing for anything we cannot install.
std::optional<PackageKind> detect_package_kind(std::span<const std::uint8_t> bytes);

// Six characters from A-Z, a-z and 0-9.
using RandomSuffix = std::function<std::string()>;
std::string random_suffix();

// Creates `prefix` + suffix in `parent`, trying new suffixes while the name is taken, at most
// 65 536 times in all.
std::expected<std::filesystem::path, UpdateError> create_unique_directory(
    const std::filesystem::path& parent, std::string_view prefix, const RandomSuffix& suffix);

struct PlacedInstaller {
    InstallerKind kind;
    std::filesystem::path path;
};

// Writes or unpacks the package into `directory` and finds the installer to start.
std::expected<PlacedInstaller, UpdateError> place_installer(PackageKind kind,
                                                            std::span<const std::uint8_t> bytes,
                                                            const std::filesystem::path& directory,
                                                            const UpdateRecord& record);

// The same for a downloaded package: the installer file is written from the buffer without a
// pass through this process's memory where the system allows (see os::write_new_file); an
// archive is read through the buffer's view.
std::expected<PlacedInstaller, UpdateError> place_installer(PackageKind kind,
                                                            const os::ByteBuffer& package,
                                                            const std::filesystem::path& directory,
                                                            const UpdateRecord& record);

// The first top-level entry named *.exe or *.msi (case-sensitive), in listing order.
std::expected<PlacedInstaller, UpdateError> find_installer(const std::filesystem::path& directory);

// Returns only on failure, and then removes the temporary directory with everything in it; on
// success the installer has been started and the process has ended with exit code 0.
// `release_shell` (the shell's clean-up before exit) runs once the installer is in place, just
// before it starts.
UpdateError install_package(std::span<const std::uint8_t> bytes, const UpdateRecord& record,
                            const std::function<void()>& release_shell);
UpdateError install_package(const os::ByteBuffer& package, const UpdateRecord& record,
                            const std::function<void()>& release_shell);

}  // namespace brenvelt::update
