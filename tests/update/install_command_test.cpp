/*
 * Checks how the installer hand-off is put together: the two argument-quoting rules, the program
 * and parameters for setup executables and installer packages, the text for each launch result
 * code, path quoting, package kind detection from the leading bytes, and the random directory
 * suffix. The quoting rules are compared with fixed strings. They are also fed back through
 * os::split_parameters, which reads a command line by the Windows rules, so each argument must
 * come back unchanged. The tables feed parameterized tests that are named after a case field.
 */
#include <gtest/gtest.h>

#include "case_names.hpp"

#include <set>
#include <string>
#include <vector>

#include "formats/text.hpp"
#include "os/os.hpp"
#include "test_support.hpp"
#include "update/install.hpp"
#include "update/installer_command.hpp"

namespace brenvelt::update {
namespace {

struct EscapeCase {
    std::string argument;
    std::string nsis;
    std::string msi;
};

// The setup rule wraps an argument in quotes when it is empty, holds a space or tab, or starts
// with /. It escapes quotes with a backslash and doubles backslashes that come before a quote or
// before the closing quote. The package rule writes every quote doubled and leaves / arguments
// bare. It quotes only the value after the first = when the name before it has neither space nor
// quote, and it replaces invalid UTF-8 with U+FFFD.
const EscapeCase kEscapeCases[] = {
    {"", R"("")", R"("""")"},
    {"plain", "plain", "plain"},
    {"--mode=full screen", R"("--mode=full screen")", R"(--mode=""full screen"")"},
    {"/kiosk", R"("/kiosk")", "/kiosk"},
    {"two words", R"("two words")", R"(""two words"")"},
    {"tab\there", "\"tab\there\"", "\"\"tab\there\"\""},
    {R"(a\"b)", R"(a\\\"b)", R"(""a\\""""b"")"},
    {R"(a\\b)", R"(a\\b)", R"(a\\b)"},
    {R"(tail\)", R"(tail\)", R"(tail\)"},
    {R"(C:\dir with space\)", R"("C:\dir with space\\")", R"(""C:\dir with space\\"")"},
    {R"(say "hi")", R"("say \"hi\"")", R"(""say """"hi"""""")"},
    {R"(q"uote)", R"(q\"uote)", R"(""q""""uote"")"},
    {R"(-x="a b")", R"("-x=\"a b\"")", R"(-x=""""""a b"""""")"},
    {"-a b", R"("-a b")", R"(""-a b"")"},
    {"-a=b=c d", R"("-a=b=c d")", R"(-a=""b=c d"")"},
    {"-a b=c", R"("-a b=c")", R"(""-a b=c"")"},
    {R"(-a"=b c)", R"("-a\"=b c")", R"(""-a""""=b c"")"},
    {"Касса", "Касса", "Касса"},
    {"bad\xFF byte", "\"bad\xFF byte\"", "\"\"bad\uFFFD byte\"\""},
};

// gtest finds this PrintTo by argument-dependent lookup and uses it to show a failing case.
void PrintTo(const EscapeCase& c, std::ostream* out) {
    *out << test::printable(c.argument);
}

class Escape : public testing::TestWithParam<EscapeCase> {};

TEST_P(Escape, NsisRule) {
    EXPECT_EQ(escape_nsis_argument(GetParam().argument), GetParam().nsis);
}

TEST_P(Escape, MsiRule) {
    EXPECT_EQ(escape_msi_argument(GetParam().argument), GetParam().msi);
}

// What the setup executable's C runtime reads back is exactly the argument.
TEST_P(Escape, NsisRuleSurvivesTheWindowsRuntime) {
    const std::string argument = GetParam().argument;
    // The trailing "next" shows that the escaped argument ends where it should and does not
    // swallow what follows.
    EXPECT_EQ(os::split_parameters("/ARGS " + escape_nsis_argument(argument) + " next"),
              (std::vector<std::string>{"/ARGS", argument, "next"}));
}

// msiexec reads LAUNCHAPPARGS="…" with each doubled quote standing for one; the client it starts
// reads that command line by the Windows rules and must get exactly the argument.
TEST_P(Escape, MsiRuleSurvivesMsiexecAndTheWindowsRuntime) {
    // The argument goes through utf8_lossy first, because the package rule replaces invalid bytes
    // and only the replaced text can come back.
    const std::string argument = formats::utf8_lossy(GetParam().argument);
    std::string value;
    const std::string escaped = escape_msi_argument(argument);
    // Collapses each doubled quote into one, as msiexec reads a property value, which leaves the
    // command line that the started client reads.
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        value += escaped[i];
        if (escaped[i] == '"' && i + 1 < escaped.size() && escaped[i + 1] == '"') {
            ++i;
        }
    }
    EXPECT_EQ(os::split_parameters(value + " next"), (std::vector<std::string>{argument, "next"}))
        << value;
}

INSTANTIATE_TEST_SUITE_P(Table, Escape, testing::ValuesIn(kEscapeCases),
                         test_support::named_by(&EscapeCase::argument));

struct CommandCase {
    std::string name;
    InstallerKind kind;
    InstallMode mode;
    bool restart;
    std::vector<std::string> installer_args;
    std::vector<std::string> executable_args;
    std::optional<std::string> system_root;
    std::string program;
    std::string parameters;
};

// The first element is the client's own path, which neither rule passes on; the empty string, the
// spaced option and the / argument each need quoting.
const std::vector<std::string> kClientArgs = {R"(C:\Program Files\Brenvelt\brenvelt-kassa.exe)", "",
                                              "--mode=full screen", "/kiosk"};
const std::vector<std::string> kNoArgs = {R"(C:\Program Files\Brenvelt\brenvelt-kassa.exe)"};
const std::string setup = R"(C:\Temp\Brenvelt Касса-0.3.0-updater-aB3xYz\setup.exe)";
const std::string package = R"(C:\Temp\Brenvelt Касса-0.3.0-updater-aB3xYz\x y.msi)";

// Setup executables get /P for passive, /S for quiet and no mode flag for basic UI, then /UPDATE.
// With restart, /ARGS and the client's arguments follow, with /R before them only when there is a
// mode flag, and installer arguments come last, unescaped. Packages run System32\msiexec.exe under
// the given system root, or bare msiexec.exe without one, with /i, the quoted path, /passive, /qb+
// or /quiet, then /promptrestart in every case, the installer arguments, and the AUTOLAUNCHAPP
// pair only with restart.
const CommandCase kCommandCases[] = {
    {"NsisThisBuild",
     InstallerKind::Nsis,
     InstallMode::Passive,
     true,
     {},
     kNoArgs,
     "C:\\Windows",
     setup,
     "/P /UPDATE /R /ARGS"},
    {"NsisPassive",
     InstallerKind::Nsis,
     InstallMode::Passive,
     true,
     {},
     kClientArgs,
     std::nullopt,
     setup,
     R"(/P /UPDATE /R /ARGS "" "--mode=full screen" "/kiosk")"},
    {"NsisQuiet",
     InstallerKind::Nsis,
     InstallMode::Quiet,
     true,
     {"/D=C:\\x"},
     kClientArgs,
     std::nullopt,
     setup,
     R"(/S /UPDATE /R /ARGS "" "--mode=full screen" "/kiosk" /D=C:\x)"},
    {"NsisBasicUiHasNoOptionAndNoRestartFlag",
     InstallerKind::Nsis,
     InstallMode::BasicUi,
     true,
     {},
     kClientArgs,
     std::nullopt,
     setup,
     R"(/UPDATE /ARGS "" "--mode=full screen" "/kiosk")"},
    {"NsisWithoutRestart",
     InstallerKind::Nsis,
     InstallMode::Passive,
     false,
     {"a b", ""},
     kClientArgs,
     std::nullopt,
     setup,
     "/P /UPDATE a b "},
    {"MsiThisBuild",
     InstallerKind::Msi,
     InstallMode::Passive,
     true,
     {},
     kNoArgs,
     "C:\\Windows",
     R"(C:\Windows\System32\msiexec.exe)",
     "/i \"" + package + "\" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\""},
    {"MsiWithoutSystemRoot",
     InstallerKind::Msi,
     InstallMode::Passive,
     true,
     {},
     kClientArgs,
     std::nullopt,
     "msiexec.exe",
     "/i \"" + package +
         R"(" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=""""" --mode=""full screen"" /kiosk")"},
    {"MsiBasicUi",
     InstallerKind::Msi,
     InstallMode::BasicUi,
     true,
     {"PROP=1"},
     kNoArgs,
     "D:\\Win",
     R"(D:\Win\System32\msiexec.exe)",
     "/i \"" + package + "\" /qb+ /promptrestart PROP=1 AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\""},
    {"MsiQuietWithoutRestart",
     InstallerKind::Msi,
     InstallMode::Quiet,
     false,
     {"PROP=1"},
     kClientArgs,
     std::nullopt,
     "msiexec.exe",
     "/i \"" + package + "\" /quiet /promptrestart PROP=1"},
};

void PrintTo(const CommandCase& c, std::ostream* out) {
    *out << c.name;
}

class Command : public testing::TestWithParam<CommandCase> {};

TEST_P(Command, IsBuiltFromKindModeAndArguments) {
    const auto& c = GetParam();
    UpdateRecord record;
    record.install_mode = c.mode;
    record.restart_after_install = c.restart;
    record.installer_args = c.installer_args;
    record.executable_args = c.executable_args;
    // Installer packages get the package path and setup executables the setup path, matching what
    // the expected strings contain.
    const auto command = build_installer_command(
        c.kind, c.kind == InstallerKind::Msi ? package : setup, record, c.system_root);
    EXPECT_EQ(command.program, c.program);
    EXPECT_EQ(command.parameters, c.parameters);
}

INSTANTIATE_TEST_SUITE_P(Table, Command, testing::ValuesIn(kCommandCases),
                         [](const auto& info) { return info.param.name; });

TEST(LaunchFailureText, NamesEachShellResult) {
    // Codes 2, 3, 5, 8 and 11 take the operating system's message plus the code, and 0 and the
    // other named codes get fixed texts. Codes 1, 4 and 25 fall back to the generic ShellExecuteW
    // text.
    const std::pair<int, std::string> cases[] = {
        {0, "the system is out of memory or resources"},
        {2, os::launch_error_message(2) + " (os error 2)"},
        {3, os::launch_error_message(3) + " (os error 3)"},
        {5, os::launch_error_message(5) + " (os error 5)"},
        {8, os::launch_error_message(8) + " (os error 8)"},
        {11, os::launch_error_message(11) + " (os error 11)"},
        {26, "a sharing violation occurred"},
        {27, "no application is associated with the installer"},
        {31, "no application is associated with the installer"},
        {28, "the DDE transaction failed"},
        {29, "the DDE transaction failed"},
        {30, "the DDE transaction failed"},
        {32, "the specified DLL was not found"},
        {1, "ShellExecuteW failed with code 1"},
        {4, "ShellExecuteW failed with code 4"},
        {25, "ShellExecuteW failed with code 25"},
    };
    for (const auto& [code, text] : cases) {
        EXPECT_EQ(launch_failure_text(code), text) << code;
    }
#ifndef _WIN32
    // Off Windows, these two codes give these texts.
    EXPECT_EQ(launch_failure_text(2), "No such file or directory (os error 2)");
    EXPECT_EQ(launch_failure_text(11), "Exec format error (os error 11)");
#endif
}

TEST(QuotedPath, DoublesEveryBackslash) {
    EXPECT_EQ(quoted_path(R"(C:\Users\Кассир\AppData\Local\Temp\)"),
              R"("C:\\Users\\Кассир\\AppData\\Local\\Temp\\")");
    EXPECT_EQ(quoted_path("/tmp/x y"), "\"/tmp/x y\"");
}

struct KindCase {
    std::string name;
    std::string bytes;
    std::optional<PackageKind> kind;
};

// Only the leading bytes count. A short or cut signature gives no kind, a spanned prefix must be
// followed by a full local header, and a signature appearing after the first one does not change
// the kind.
const KindCase kKindCases[] = {
    {"Empty", "", std::nullopt},
    {"OneByte", "M", std::nullopt},
    {"OneP", "P", std::nullopt},
    {"LocalHeader", "PK\x03\x04rest", PackageKind::Zip},
    {"EmptyArchive", std::string("PK\x05\x06", 4), PackageKind::Zip},
    {"SpannedMarker", "PK\x07\x08", PackageKind::Zip},
    {"SpannedPrefix", "PK00PK\x03\x04", PackageKind::Zip},
    {"SpannedPrefixCut", "PK00PK\x03", std::nullopt},
    {"CentralHeaderOnly", "PK\x01\x02", std::nullopt},
    {"PThenExecutable", "PMZ", std::nullopt},
    {"Executable", "MZ", PackageKind::Nsis},
    {"ExecutableWithZipAfter", "MZPK\x03\x04", PackageKind::Nsis},
    {"Compound", "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", PackageKind::Msi},
    {"CompoundCut", "\xD0\xCF\x11\xE0\xA1\xB1\x1A", std::nullopt},
    {"Reversed", "ZM", std::nullopt},
    {"Text", "<html>", std::nullopt},
};

void PrintTo(const KindCase& c, std::ostream* out) {
    *out << c.name;
}

class Kind : public testing::TestWithParam<KindCase> {};

TEST_P(Kind, IsRecognisedFromTheFirstBytes) {
    const auto& bytes = GetParam().bytes;
    // The string's bytes are viewed as uint8_t without copying.
    EXPECT_EQ(detect_package_kind(
                  std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())),
              GetParam().kind);
}

INSTANTIATE_TEST_SUITE_P(Table, Kind, testing::ValuesIn(kKindCases),
                         [](const auto& info) { return info.param.name; });

TEST(RandomSuffix, IsSixAlphanumericCharacters) {
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string suffix = random_suffix();
        ASSERT_EQ(suffix.size(), 6u);
        EXPECT_EQ(suffix.find_first_not_of(alphabet), std::string::npos) << suffix;
        seen.insert(suffix);
    }
    // A few repeats among 100 draws are allowed, but a generator stuck on few values would fail.
    EXPECT_GT(seen.size(), 95u);
}

}  // namespace
}  // namespace brenvelt::update
