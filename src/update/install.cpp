/*
 * Turns a downloaded package into a running installer. detect_package_kind reads the leading
 * bytes, install then makes a uniquely named directory in the temp folder, and place either
 * unpacks an archive there and searches it or writes the setup file itself. After that the shell
 * is released and the installer is launched. The public place_installer and install_package
 * overloads differ only in the WriteInstaller they pass: one writes from a span, the other from
 * the ByteBuffer. A failure after the directory exists removes it; a started installer ends the
 * process with code 0.
 */
#include "update/install.hpp"

#include <algorithm>
#include <array>
#include <random>

#include "archive/archive.hpp"
#include "os/os.hpp"

namespace brenvelt::update {
namespace {

// The cap on tries in create_unique_directory; a try is repeated only when the name is already
// taken.
constexpr std::size_t kMaxDirectoryAttempts = 65536;

// Appends the quoted UTF-8 path to the OS error text, so the reason shown on the page says where
// the failure happened.
UpdateError io_error(const os::OsError& error, const std::filesystem::path& path) {
    return UpdateError{UpdateErrorKind::Io,
                       error.text() + " at path " + quoted_path(os::path_to_utf8(path))};
}

// The size check comes first so std::equal never reads past the end of `bytes`; an empty prefix
// matches anything.
bool starts_with(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> prefix) {
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

}  // namespace

std::optional<PackageKind> detect_package_kind(std::span<const std::uint8_t> bytes) {
    constexpr std::array<std::uint8_t, 8> kSpanned{0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03, 0x04};
    constexpr std::array<std::uint8_t, 8> kCompound{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    // A first byte of 0x50 commits to the archive forms: a miss returns nothing here instead of
    // falling through to the later checks.
    if (!bytes.empty() && bytes[0] == 0x50) {
        // Needs four bytes, then 0x4B followed by one of three pairs. For example, {0x50, 0x4B,
        // 0x05, 0x06} gives Zip, and a lone 0x50 gives nothing.
        if (bytes.size() >= 4 && bytes[1] == 0x4B &&
            ((bytes[2] == 0x03 && bytes[3] == 0x04) || (bytes[2] == 0x05 && bytes[3] == 0x06) ||
             (bytes[2] == 0x07 && bytes[3] == 0x08))) {
            return PackageKind::Zip;
        }
        // This form also starts 0x50 0x4B, but its third byte 0x30 matches none of the pairs
        // above, so it needs its own eight-byte comparison.
        if (starts_with(bytes, kSpanned)) {
            return PackageKind::Zip;
        }
        return std::nullopt;
    }
    // Two bytes are enough here, e.g. {0x4D, 0x5A} gives Nsis; anything shorter cannot match.
    if (bytes.size() >= 2 && bytes[0] == 0x4D && bytes[1] == 0x5A) {
        return PackageKind::Nsis;
    }
    if (starts_with(bytes, kCompound)) {
        return PackageKind::Msi;
    }
    return std::nullopt;
}

std::string random_suffix() {
    static constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // A fresh std::random_device on each call; each of the six characters is drawn uniformly from
    // the 62 in kAlphabet.
    std::random_device device;
    std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
    std::string suffix;
    for (int i = 0; i < 6; ++i) {
        suffix += kAlphabet[pick(device)];
    }
    return suffix;
}

std::expected<std::filesystem::path, UpdateError> create_unique_directory(
    const std::filesystem::path& parent, std::string_view prefix, const RandomSuffix& suffix) {
    for (std::size_t attempt = 0; attempt < kMaxDirectoryAttempts; ++attempt) {
        const auto path = parent / os::path_from_utf8(std::string(prefix) + suffix());
        const auto made = os::create_directory_exclusive(path);
        if (made) {
            return path;
        }
        // Only a taken name tries another suffix; any other OS error ends the search at once as an
        // Io error naming that path.
        if (!os::is_already_exists(made.error())) {
            return std::unexpected(io_error(made.error(), path));
        }
    }
    // Reached only after 65 536 taken names in a row.
    return std::unexpected(UpdateError{
        UpdateErrorKind::TempDirectory,
        "too many temporary files exist at path " + quoted_path(os::path_to_utf8(parent))});
}

std::expected<PlacedInstaller, UpdateError> find_installer(const std::filesystem::path& directory) {
    const auto names = os::list_directory(directory);
    if (!names) {
        return std::unexpected(UpdateError{UpdateErrorKind::Io, names.error().text()});
    }
    // The first match wins, so with several installers the listing order decides; "setup.EXE" is
    // passed over.
    for (const auto& name : *names) {
        // Compared as text: the extension must match exactly, letter case included.
        const std::string extension = os::path_to_utf8(name.extension());
        if (extension == ".exe") {
            return PlacedInstaller{InstallerKind::Nsis, directory / name};
        }
        if (extension == ".msi") {
            return PlacedInstaller{InstallerKind::Msi, directory / name};
        }
    }
    return std::unexpected(UpdateError{UpdateErrorKind::BinaryNotInArchive,
                                       "binary for the current target not found in the archive"});
}

namespace {

// Writes the installer file of a setup executable or Windows Installer package; an archive is
// unpacked from the bytes instead.
using WriteInstaller =
    std::function<std::expected<void, os::OsError>(const std::filesystem::path&, unsigned)>;

// For a non-archive package with app_name "shop" and version "2.1", the file is
// "shop-2.1-installer.exe", written with mode 0700; an .msi gets 0600.
std::expected<PlacedInstaller, UpdateError> place(PackageKind kind,
                                                  std::span<const std::uint8_t> bytes,
                                                  const WriteInstaller& write_installer,
                                                  const std::filesystem::path& directory,
                                                  const UpdateRecord& record) {
    if (kind == PackageKind::Zip) {
        if (auto unpacked = archive::extract_zip(bytes, directory); !unpacked) {
            return std::unexpected(UpdateError{UpdateErrorKind::Archive, unpacked.error().text()});
        }
        return find_installer(directory);
    }
    const bool msi = kind == PackageKind::Msi;
    const std::string name =
        record.app_name + "-" + record.version + "-installer" + (msi ? ".msi" : ".exe");
    const auto path = directory / os::path_from_utf8(name);
    // The setup executable must be runnable where execute permission exists.
    if (auto written = write_installer(path, msi ? 0600 : 0700); !written) {
        return std::unexpected(io_error(written.error(), path));
    }
    return PlacedInstaller{msi ? InstallerKind::Msi : InstallerKind::Nsis, path};
}

// The order is fixed: recognise, make the directory, place, release the shell, launch. An
// unrecognised package fails before anything is created on disk.
UpdateError install(std::span<const std::uint8_t> bytes, const WriteInstaller& write_installer,
                    const UpdateRecord& record, const std::function<void()>& release_shell) {
    const auto kind = detect_package_kind(bytes);
    if (!kind) {
        return UpdateError{UpdateErrorKind::BinaryFormat, "invalid updater binary format"};
    }

    const auto temp = os::temp_folder();
    if (!temp) {
        return UpdateError{UpdateErrorKind::Io, temp.error().text()};
    }
    const auto directory = create_unique_directory(
        *temp, record.app_name + "-" + record.version + "-updater-", random_suffix);
    if (!directory) {
        return directory.error();
    }

    // A hand-off that fails leaves nothing behind: a cashier who retries a refused installer
    // would otherwise pile up one copy of the release per press. Only a started installer keeps
    // its files, since it may still need them.
    const auto failed = [&](UpdateError error) {
        os::remove_tree(*directory);
        return error;
    };

    const auto installer = place(*kind, bytes, write_installer, *directory, record);
    if (!installer) {
        return failed(installer.error());
    }

    // Runs only after placement succeeded, so a package that cannot be placed leaves the shell
    // untouched; an empty function is skipped.
    if (release_shell) {
        release_shell();
    }

    const auto command = build_installer_command(installer->kind, os::path_to_utf8(installer->path),
                                                 record, os::environment_variable("SYSTEMROOT"));
    const int result = os::launch(command.program, command.parameters);
    // Only a result above 32 counts as a started installer. Any other value becomes the Launch
    // reason and the directory is removed.
    if (result > 32) {
        os::exit_process(0);
    }

    return failed(UpdateError{UpdateErrorKind::Launch, launch_failure_text(result)});
}

// Captures the span, a view and not the bytes, so the caller's bytes must outlive the returned
// writer; here it is used only within the same call.
WriteInstaller writer_of(std::span<const std::uint8_t> bytes) {
    return [bytes](const std::filesystem::path& path, unsigned mode) {
        return os::write_new_file(path, bytes, mode);
    };
}

// Captures the buffer by reference; like the span writer, it is valid only while `package` lives,
// which holds for the calls below.
WriteInstaller writer_of(const os::ByteBuffer& package) {
    return [&package](const std::filesystem::path& path, unsigned mode) {
        return os::write_new_file(path, package, mode);
    };
}

}  // namespace

std::expected<PlacedInstaller, UpdateError> place_installer(PackageKind kind,
                                                            std::span<const std::uint8_t> bytes,
                                                            const std::filesystem::path& directory,
                                                            const UpdateRecord& record) {
    return place(kind, bytes, writer_of(bytes), directory, record);
}

std::expected<PlacedInstaller, UpdateError> place_installer(PackageKind kind,
                                                            const os::ByteBuffer& package,
                                                            const std::filesystem::path& directory,
                                                            const UpdateRecord& record) {
    return place(kind, package.bytes(), writer_of(package), directory, record);
}

UpdateError install_package(std::span<const std::uint8_t> bytes, const UpdateRecord& record,
                            const std::function<void()>& release_shell) {
    return install(bytes, writer_of(bytes), record, release_shell);
}

// Passes the buffer's bytes for detection and unpacking, but writes the installer file through the
// buffer itself.
UpdateError install_package(const os::ByteBuffer& package, const UpdateRecord& record,
                            const std::function<void()>& release_shell) {
    return install(package.bytes(), writer_of(package), record, release_shell);
}

}  // namespace brenvelt::update
