/*
 * Exercises the install path on real files: making a uniquely named temporary directory, writing
 * or unpacking the package into it, finding the installer and handing off to it. install_package
 * chains these steps and detects the package kind first. On failure it removes the directory it
 * made and returns an UpdateError; on success it does not return, and the process ends with code
 * 0. The hand-off tests run inside gtest death-test children. A recorder program is started as the
 * installer and writes the arguments it received to the file named by BRENVELT_RECORD_FILE, which
 * the parent then reads.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "os/os.hpp"
#include "test_support.hpp"
#include "update/install.hpp"
#include "update/installer_command.hpp"

#include "zip_builder.hpp"

namespace brenvelt::update {
namespace {

using test::ScratchFolder;

std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Lists a folder's top-level entries, used to show what install_package left in the temporary
// folder.
std::vector<std::filesystem::path> entries(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        found.push_back(entry.path());
    }
    return found;
}

const std::string kCompoundSignature = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

// The client as the update check describes it, started with arguments that need quoting.
UpdateRecord client_record() {
    UpdateRecord record;
    record.version = "0.3.0";
    record.app_name = "Brenvelt Касса";
    record.install_mode = InstallMode::Passive;
    // The first element is the client's path, which the setup never sees. The rest include an
    // empty argument, arguments with spaces, a backslash before a quote and a trailing backslash.
    record.executable_args = {R"(C:\Program Files\Brenvelt Касса\brenvelt-kassa.exe)",
                              "",
                              "--mode=full screen",
                              "/kiosk",
                              R"(a\"b)",
                              R"(tail\)"};
    record.restart_after_install = true;
    return record;
}

// What the setup executable must read from its command line for client_record().
const std::vector<std::string> kSetupArgv = {
    "/P", "/UPDATE", "/R", "/ARGS", "", "--mode=full screen", "/kiosk", R"(a\"b)", R"(tail\)"};

// Points the temporary folder of this process (and of a child made from it) at `folder`.
void use_temp_folder(const std::filesystem::path& folder) {
#ifdef _WIN32
    test::set_environment("TMP", os::path_to_utf8(folder));
#else
    test::set_environment("TMPDIR", os::path_to_utf8(folder));
#endif
}

class TempFolderFixture : public testing::Test {
  protected:
    // The previous value is saved before the redirect and restored in TearDown, so later tests see
    // the real temporary folder.
    void SetUp() override {
        std::filesystem::create_directories(temp_);
        saved_ = os::environment_variable(variable_);
        use_temp_folder(temp_);
    }
    // Gives back the saved value, passing nullopt when the variable had none.
    void TearDown() override { test::set_environment(variable_, saved_); }

    // The one directory install_package made.
    std::filesystem::path made_directory() const {
        const auto found = entries(temp_);
        EXPECT_EQ(found.size(), 1u);
        if (found.empty()) {
            return {};
        }
        // The expected name is the app name, version and -updater- followed by a six-character
        // suffix.
        const std::string name = os::path_to_utf8(found.front().filename());
        const std::string prefix = "Brenvelt Касса-0.3.0-updater-";
        EXPECT_TRUE(name.starts_with(prefix)) << name;
        EXPECT_EQ(name.size(), prefix.size() + 6) << name;
        return found.front();
    }

    // scratch_ must be declared before temp_, since temp_ is built from its path during member
    // initialisation.
    ScratchFolder scratch_{"install"};
    std::filesystem::path temp_ = scratch_.path() / "tmp";

  private:
#ifdef _WIN32
    std::string variable_ = "TMP";
#else
    std::string variable_ = "TMPDIR";
#endif
    std::optional<std::string> saved_;
};

TEST(UniqueDirectory, GivesUpAfter65536TakenNames) {
    ScratchFolder scratch("taken");
    // Taking the only name the generator ever returns makes every attempt collide.
    ASSERT_TRUE(os::create_directory_exclusive(scratch.path() / "app-1-updater-AAAAAA"));
    std::size_t calls = 0;
    const auto made = create_unique_directory(scratch.path(), "app-1-updater-", [&] {
        ++calls;
        return std::string("AAAAAA");
    });
    ASSERT_FALSE(made.has_value());
    // 65536 attempts are made before giving up with a TempDirectory error that names the parent
    // folder.
    EXPECT_EQ(calls, 65536u);
    EXPECT_EQ(made.error().kind, UpdateErrorKind::TempDirectory);
    EXPECT_EQ(made.error().text, "too many temporary files exist at path " +
                                     quoted_path(os::path_to_utf8(scratch.path())));
}

TEST(UniqueDirectory, TriesAgainOnlyWhileTheNameIsTaken) {
    ScratchFolder scratch("retry");
    // The first suffix collides and the second succeeds, so exactly one retry happens.
    ASSERT_TRUE(os::create_directory_exclusive(scratch.path() / "app-AAAAAA"));
    std::vector<std::string> suffixes = {"AAAAAA", "BBBBBB"};
    std::size_t next = 0;
    const auto made =
        create_unique_directory(scratch.path(), "app-", [&] { return suffixes.at(next++); });
    ASSERT_TRUE(made.has_value()) << made.error().text;
    EXPECT_EQ(*made, scratch.path() / "app-BBBBBB");

    // Any other failure ends the attempts at once, naming the directory.
    next = 0;
    const auto missing = scratch.path() / "missing";
    // A missing parent is not a name clash, so the first attempt's failure is returned as an Io
    // error naming the full path and the OS error.
    const auto failed =
        create_unique_directory(missing, "app-", [&] { return suffixes.at(next++); });
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(next, 1u);
    EXPECT_EQ(failed.error().kind, UpdateErrorKind::Io);
    EXPECT_TRUE(failed.error().text.ends_with(
        " at path " + quoted_path(os::path_to_utf8(missing / "app-AAAAAA"))))
        << failed.error().text;
    EXPECT_TRUE(failed.error().text.find(" (os error ") != std::string::npos);
}

// From the bytes or from the download buffer, which writes the file without reading it.
TEST(PlaceInstaller, WritesThePackageUnderItsFixedName) {
    const auto record = client_record();
    struct Case {
        PackageKind kind;
        std::string bytes;
        InstallerKind expected;
        std::string name;
    };
    const Case cases[] = {
        {PackageKind::Nsis, "MZ setup", InstallerKind::Nsis, "Brenvelt Касса-0.3.0-installer.exe"},
        {PackageKind::Msi, kCompoundSignature + "msi", InstallerKind::Msi,
         "Brenvelt Касса-0.3.0-installer.msi"},
    };
    // Both overloads are tried, each in its own scratch folder, so the fixed names from one pass
    // do not meet the other.
    for (const bool from_buffer : {false, true}) {
        SCOPED_TRACE(from_buffer ? "from the buffer" : "from the bytes");
        ScratchFolder scratch(from_buffer ? "place-buffer" : "place");
        const auto placed_from = [&](PackageKind kind, const std::string& text) {
            if (!from_buffer) {
                return place_installer(kind, bytes_of(text), scratch.path(), record);
            }
            os::ByteBuffer buffer;
            EXPECT_TRUE(buffer.append(bytes_of(text)));
            return place_installer(kind, buffer, scratch.path(), record);
        };
        for (const auto& c : cases) {
            const auto placed = placed_from(c.kind, c.bytes);
            ASSERT_TRUE(placed.has_value()) << placed.error().text;
            EXPECT_EQ(placed->kind, c.expected);
            EXPECT_EQ(placed->path, scratch.path() / os::path_from_utf8(c.name));
            EXPECT_EQ(read_file(placed->path), c.bytes);

            // The name is fixed, so a second placing in the same directory must not overwrite.
            const auto again = placed_from(c.kind, "MZ other");
            ASSERT_FALSE(again.has_value());
            EXPECT_EQ(again.error().kind, UpdateErrorKind::Io);
            EXPECT_TRUE(again.error().text.ends_with(" at path " +
                                                     quoted_path(os::path_to_utf8(placed->path))))
                << again.error().text;
            EXPECT_EQ(read_file(placed->path), c.bytes);
        }
    }
}

TEST(FindInstaller, TakesOnlyExactLowerCaseExtensionsAtTheTop) {
    ScratchFolder scratch("find");
    // Each of these misses on case, has no real extension or has another one, so none counts.
    for (const auto* name : {"readme.txt", "Setup.EXE", "Package.Msi", ".exe", "setup.exe.txt"}) {
        std::ofstream(scratch.path() / name) << "x";
    }
    std::filesystem::create_directories(scratch.path() / "nested");
    // A nested setup.exe is not looked at; only the top level is.
    std::ofstream(scratch.path() / "nested" / "setup.exe") << "MZ";
    const auto none = find_installer(scratch.path());
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().text, "binary for the current target not found in the archive");

    // Kassa.msi is the only match, so it is found as an installer package, its kind following the
    // extension.
    std::ofstream(scratch.path() / "Kassa.msi") << "msi";
    const auto found = find_installer(scratch.path());
    ASSERT_TRUE(found.has_value()) << found.error().text;
    EXPECT_EQ(found->kind, InstallerKind::Msi);
    EXPECT_EQ(found->path, scratch.path() / "Kassa.msi");

    const auto missing = find_installer(scratch.path() / "gone");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, UpdateErrorKind::Io);
    EXPECT_TRUE(missing.error().text.ends_with(")")) << missing.error().text;
}

struct ArchiveCase {
    std::string name;
    std::vector<test::ZipEntry> entries;
    std::optional<std::string> found;  // file name, or nothing for the not-found text
    InstallerKind kind = InstallerKind::Nsis;
};

void PrintTo(const ArchiveCase& c, std::ostream* out) {
    *out << c.name;
}

class PlaceArchive : public testing::TestWithParam<ArchiveCase> {};

TEST_P(PlaceArchive, FindsTheTopLevelInstaller) {
    ScratchFolder scratch("zip");
    const auto bytes = test::build_zip(GetParam().entries);
    const auto placed = place_installer(PackageKind::Zip, bytes, scratch.path(), client_record());
    if (!GetParam().found) {
        ASSERT_FALSE(placed.has_value());
        EXPECT_EQ(placed.error().kind, UpdateErrorKind::BinaryNotInArchive);
        EXPECT_EQ(placed.error().text, "binary for the current target not found in the archive");
        return;
    }
    ASSERT_TRUE(placed.has_value()) << placed.error().text;
    EXPECT_EQ(placed->kind, GetParam().kind);
    EXPECT_EQ(placed->path, scratch.path() / *GetParam().found);
}

// Only a top-level name with an exact lowercase .exe or .msi is taken. A dotfile named .exe does
// not count, and neither does an installer in a subfolder.
INSTANTIATE_TEST_SUITE_P(
    Table, PlaceArchive,
    testing::Values(
        ArchiveCase{"MsiBesideText",
                    {{"readme.txt", "read me", std::nullopt},
                     {"Brenvelt Kassa 0.3.0.msi", kCompoundSignature, std::nullopt}},
                    "Brenvelt Kassa 0.3.0.msi",
                    InstallerKind::Msi},
        ArchiveCase{"UpperCaseExtension", {{"Setup.EXE", "MZ", std::nullopt}}, std::nullopt},
        ArchiveCase{"NoInstaller", {{"readme.txt", "x", std::nullopt}}, std::nullopt},
        ArchiveCase{"OnlyNested", {{"bin/setup.exe", "MZ", std::nullopt}}, std::nullopt},
        ArchiveCase{"DotFileHasNoExtension", {{".exe", "MZ", std::nullopt}}, std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(PlaceArchive, UnsafeEntryFailsTheStep) {
    ScratchFolder scratch("slip");
    const auto target = scratch.path() / "target";
    std::filesystem::create_directories(target);
    // The entry name climbs out of the target folder, so extraction must stop before writing
    // anything.
    const auto bytes = test::build_zip({{"../setup.exe", "MZ", std::nullopt}});
    const auto placed = place_installer(PackageKind::Zip, bytes, target, client_record());
    ASSERT_FALSE(placed.has_value());
    EXPECT_EQ(placed.error().kind, UpdateErrorKind::Archive);
    EXPECT_EQ(placed.error().text,
              "invalid Zip archive: entry \"../setup.exe\" would be written outside the target "
              "folder");
    // Nothing lands beside the target, where the entry pointed.
    EXPECT_FALSE(std::filesystem::exists(scratch.path() / "setup.exe"));
}

using InstallPackage = TempFolderFixture;

TEST_F(InstallPackage, UnknownBytesAreRefusedBeforeAnythingIsMade) {
    // The \x7F and ELF literals are split because a hex escape takes every hex digit that follows
    // it, and E is one.
    for (const std::string bytes : {"", "M", "P", "PKzz", "PK00PK\x03",
                                    "\x7F"
                                    "ELF"}) {
        // An empty function is passed as release_shell; these packages fail before the hand-off.
        const auto error = install_package(bytes_of(bytes), client_record(), {});
        EXPECT_EQ(error.kind, UpdateErrorKind::BinaryFormat);
        EXPECT_EQ(error.text, "invalid updater binary format");
    }
    // The kind is checked first, so not even the temporary directory was made.
    EXPECT_TRUE(entries(temp_).empty());
}

// A failed hand-off takes its directory away with everything in it, so that retries do not
// pile up copies of the release; the pre-exit action has run once the installer was in place.
TEST_F(InstallPackage, FailureRemovesTheDirectory) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> package;
        UpdateErrorKind kind;
        std::string text;
        int pre_exit_actions;
    };
    // Looks like a setup executable but is none: the system refuses to start it.
    const std::string no_program = "MZ but no program\n";
    // Cases that reach the hand-off count one pre-exit action, and those that fail while unpacking
    // or finding the installer count none. Every case must leave the temporary folder empty.
    const Case cases[] = {
        {"a setup executable that cannot start", bytes_of(no_program), UpdateErrorKind::Launch,
         launch_failure_text(11), 1},
        {"an unpacked setup executable that cannot start",
         test::build_zip({{"readme.txt", "x", std::nullopt},
                          {"data/payload.bin", "x", std::nullopt},
                          {"setup.exe", no_program, 0100755}}),
         UpdateErrorKind::Launch, launch_failure_text(11), 1},
        {"an archive without an installer at the top",
         test::build_zip({{"bin/setup.exe", no_program, 0100755}}),
         UpdateErrorKind::BinaryNotInArchive,
         "binary for the current target not found in the archive", 0},
        {"a damaged archive", bytes_of("PK\x03\x04"), UpdateErrorKind::Archive,
         "invalid Zip archive: Not a zip archive", 0},
    };
    for (const auto& c : cases) {
        int actions = 0;
        const auto error = install_package(c.package, client_record(), [&] { ++actions; });
        EXPECT_EQ(error.kind, c.kind) << c.name;
        EXPECT_EQ(error.text, c.text) << c.name;
        EXPECT_EQ(actions, c.pre_exit_actions) << c.name;
        EXPECT_TRUE(entries(temp_).empty()) << c.name;
    }
}

// Runs in a death-test child: a failure shows its text instead of a bare exit code.
[[noreturn]] void install_or_report(std::span<const std::uint8_t> bytes, const UpdateRecord& record,
                                    const std::function<void()>& release_shell) {
    // A return from install_package is a failure here; the success path is expected to end the
    // process with 0.
    const UpdateError error = install_package(bytes, record, release_shell);
    std::fprintf(stderr, "install_package failed: %s\n", error.text.c_str());
    std::fflush(stderr);
    // std::_Exit ends the child at once with code 3, without destructors or atexit handlers, so
    // the death test sees a non-zero exit along with the printed text.
    std::_Exit(3);
}

// A package whose setup executable runs here, and the file install_package starts from it.
struct RunnablePackage {
    std::vector<std::uint8_t> bytes;
    std::filesystem::path installer;  // below the directory install_package made
};

// Windows runs the recorder (a real Windows program) as the setup executable itself and from an
// archive; POSIX runs an executable script named like a setup executable from an archive.
#ifdef _WIN32
const std::vector<std::string> kRunnableKinds = {"executable", "archive"};
#else
const std::vector<std::string> kRunnableKinds = {"archive"};
#endif

RunnablePackage runnable_package([[maybe_unused]] const std::string& kind) {
#ifdef _WIN32
    // The recorder's own bytes are the package, so the system runs it as the setup executable.
    std::ifstream in(test::recorder_path(), std::ios::binary);
    const std::string program{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (kind == "executable") {
        return {bytes_of(program), os::path_from_utf8("Brenvelt Касса-0.3.0-installer.exe")};
    }
#else
    // A shell script that execs the recorder with all its arguments, so the recorder gets exactly
    // what the setup executable was given.
    const std::string program = "#!/bin/sh\nexec '" + test::recorder_path().string() + "' \"$@\"\n";
#endif
    // readme.txt is unpacked beside setup.exe, and the archive case checks for it.
    return {test::build_zip({{"readme.txt", "x", std::nullopt}, {"setup.exe", program, 0100755}}),
            "setup.exe"};
}

class StartedInstaller : public TempFolderFixture,
                         public testing::WithParamInterface<std::string> {};

// The installer is started and the process ends with 0; the recorder tells what it received.
TEST_P(StartedInstaller, SetupExecutableIsStartedAndTheProcessEnds) {
    // GetParam picks either a bare setup executable or an archive holding one.
    const auto package = runnable_package(GetParam());
    const auto record_file = scratch_.path() / "record";
    const auto marker = scratch_.path() / "pre-exit";
    // Tells the recorder where to write; the death-test child inherits the environment.
    test::set_environment("BRENVELT_RECORD_FILE", os::path_to_utf8(record_file));
    const auto record = client_record();
    // The child writes this marker, so the parent can see that the pre-exit action ran in the
    // child.
    const auto release_shell = [&] { std::ofstream(marker) << "ran"; };
    EXPECT_EXIT(install_or_report(package.bytes, record, release_shell), testing::ExitedWithCode(0),
                "");
    test::set_environment("BRENVELT_RECORD_FILE", std::nullopt);

    EXPECT_EQ(read_file(marker), "ran");
    const auto recorded = test::wait_for_record(record_file);
    ASSERT_TRUE(recorded && recorded->is_object());
    const auto argv = (*recorded)["argv"].get<std::vector<std::string>>();
    ASSERT_FALSE(argv.empty());
    // argv[0] is the program path, which differs by kind, so only the arguments after it are
    // compared.
    EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end()), kSetupArgv);
    // made_directory also checks that exactly one directory with the expected name was made and
    // left in place.
    const auto directory = made_directory();
    const auto installer = directory / package.installer;
    EXPECT_TRUE(std::filesystem::exists(installer));
    // Only an archive brings readme.txt, which shows the whole archive was unpacked and not just
    // the installer.
    if (GetParam() == "archive") {
        EXPECT_TRUE(std::filesystem::exists(directory / "readme.txt"));
    }
#ifdef _WIN32
    const auto command_line = (*recorded)["command_line"].get<std::string>();
    const auto expected =
        build_installer_command(InstallerKind::Nsis, os::path_to_utf8(installer), record, {});
    // On Windows the raw command line must end with the built parameters, which checks the quoting
    // as written and not only as split.
    EXPECT_TRUE(command_line.ends_with(" " + expected.parameters)) << command_line;
#endif
}

INSTANTIATE_TEST_SUITE_P(Packages, StartedInstaller, testing::ValuesIn(kRunnableKinds),
                         [](const auto& info) { return info.param; });

TEST_F(InstallPackage, WindowsInstallerPackageGoesToMsiexecUnderSystemRoot) {
    const auto record_file = scratch_.path() / "record";
    test::set_environment("BRENVELT_RECORD_FILE", os::path_to_utf8(record_file));
#ifdef _WIN32
    // SYSTEMROOT is pointed at a folder whose System32\msiexec.exe is the recorder, so the package
    // hand-off runs it.
    const auto system_root = scratch_.path() / "Windows";
    std::filesystem::create_directories(system_root / "System32");
    std::filesystem::copy_file(test::recorder_path(), system_root / "System32" / "msiexec.exe",
                               std::filesystem::copy_options::overwrite_existing);
#else
    // POSIX takes the backslashes literally: the program is one oddly named file.
    const auto system_root = scratch_.path() / "Windows";
    // The script execs the recorder, and owner_all below makes it executable.
    std::ofstream(scratch_.path() / "Windows\\System32\\msiexec.exe")
        << "#!/bin/sh\nexec '" << test::recorder_path().string() << "' \"$@\"\n";
    std::filesystem::permissions(scratch_.path() / "Windows\\System32\\msiexec.exe",
                                 std::filesystem::perms::owner_all);
#endif
    // The previous SYSTEMROOT is saved here and restored after the death test.
    const auto saved_root = os::environment_variable("SYSTEMROOT");
    test::set_environment("SYSTEMROOT", os::path_to_utf8(system_root));
    const auto record = client_record();
    EXPECT_EXIT(install_or_report(bytes_of(kCompoundSignature + "package"), record, {}),
                testing::ExitedWithCode(0), "");
    test::set_environment("SYSTEMROOT", saved_root);
    test::set_environment("BRENVELT_RECORD_FILE", std::nullopt);

    const auto recorded = test::wait_for_record(record_file);
    ASSERT_TRUE(recorded && recorded->is_object());
    const auto package =
        made_directory() / os::path_from_utf8("Brenvelt Касса-0.3.0-installer.msi");
    EXPECT_EQ(read_file(package), kCompoundSignature + "package");
    const auto expected =
        build_installer_command(InstallerKind::Msi, os::path_to_utf8(package), record, {});
    const auto argv = (*recorded)["argv"].get<std::vector<std::string>>();
    ASSERT_FALSE(argv.empty());
    // The arguments msiexec received must equal the split parameters, with /i followed by the
    // package path without quotes.
    EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end()),
              os::split_parameters(expected.parameters));
    EXPECT_EQ(argv[1], "/i");
    EXPECT_EQ(argv[2], os::path_to_utf8(package));
#ifdef _WIN32
    const auto command_line = (*recorded)["command_line"].get<std::string>();
    EXPECT_TRUE(command_line.ends_with(" " + expected.parameters)) << command_line;
#endif
}

}  // namespace
}  // namespace brenvelt::update
