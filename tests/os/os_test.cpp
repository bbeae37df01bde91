/*
 * Exercises the os layer: UTF conversion, Windows-style parameter splitting, environment
 * variables, the temporary folder, the program's own path, system error texts, exclusive creation
 * of folders and files, folder listing, launching programs and ending the process. The single
 * table kSplitCases drives two suites, one calling split_parameters directly and one launching a
 * recorder program and comparing what it received. Launch tests set BRENVELT_RECORD_FILE, call
 * launch, clear the variable, then wait for the recorder's JSON record. Tests that provoke write
 * failures lower RLIMIT_FSIZE and ignore SIGXFSZ, then restore both before asserting anything.
 */
#include <gtest/gtest.h>

#include "case_names.hpp"

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "os/os.hpp"
#include "test_support.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace brenvelt::os {
namespace {

using test::ScratchFolder;

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The span points into `text` without copying, so it is only valid while the caller's string or
// literal lives; every caller passes one that outlives the call.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// U+1D11E needs a surrogate pair in UTF-16, so the pair case checks both directions across it;
// `lone` holds an unpaired high surrogate and a trailing unpaired low one, which the strict
// conversion refuses and the lossy one turns into one U+FFFD each.
TEST(Utf, Utf16UnpairedSurrogatesAreReplacedOrRefused) {
    const std::u16string pair = u"𝄞x";
    EXPECT_EQ(utf16_to_utf8(pair), "𝄞x");
    EXPECT_EQ(utf8_to_utf16("𝄞x"), pair);
    const std::u16string lone = {u'a', char16_t(0xD800), u'b', char16_t(0xDC00)};
    EXPECT_EQ(utf16_to_utf8(lone), std::nullopt);
    EXPECT_EQ(utf16_to_utf8_lossy(lone),
              "a\uFFFD"
              "b\uFFFD");
}

// One row of the splitting table: the raw parameter string and the argument list it must split
// into, shared by SplitParameters and Launch.
struct SplitCase {
    std::string parameters;
    std::vector<std::string> expected;
};

// The Microsoft C runtime's rules; the same table runs against the real runtime under wine in
// the launch test below.
const SplitCase kSplitCases[] = {
    {"", {}},
    {"  \t ", {}},
    {"a b\tc", {"a", "b", "c"}},
    {"\"a b\"  c ", {"a b", "c"}},
    {"\"\"", {""}},
    {"\"\" \"\"", {"", ""}},
    {R"(a\\b)", {R"(a\\b)"}},
    {R"(a\"b)", {"a\"b"}},
    {R"(a\\"b c")", {R"(a\b c)"}},
    {R"(a\\\"b)", {R"(a\"b)"}},
    {R"("tail\\" next)", {R"(tail\)", "next"}},
    {R"("say ""hi""")", {R"(say "hi")"}},
    {R"(ab"c d"e)", {"abc de"}},
    {"\"open", {"open"}},
    {"/P /UPDATE /R /ARGS \"--mode=full screen\" \"/kiosk\"",
     {"/P", "/UPDATE", "/R", "/ARGS", "--mode=full screen", "/kiosk"}},
};

// googletest finds this overload through argument-dependent lookup and uses it to print a failing
// row, showing only the parameter string.
void PrintTo(const SplitCase& c, std::ostream* out) {
    *out << test::printable(c.parameters);
}

class SplitParameters : public testing::TestWithParam<SplitCase> {};

// Worked rows: in a\\b the backslashes precede no quote and stay literal; in a\\"b c" the two
// backslashes become one and the quote opens a quoted part, giving a\b c; inside quotes "" yields
// one literal quote; an unclosed quote runs to the end.
TEST_P(SplitParameters, FollowsTheWindowsRuntime) {
    EXPECT_EQ(split_parameters(GetParam().parameters), GetParam().expected);
}

// Each instance is named from its parameter string through test_support::named_by.
INSTANTIATE_TEST_SUITE_P(Table, SplitParameters, testing::ValuesIn(kSplitCases),
                         test_support::named_by(&SplitCase::parameters));

// A Cyrillic value with a backslash checks that non-ASCII UTF-8 and backslashes come back
// unchanged, and that unsetting yields nullopt rather than an empty string.
TEST(Environment, ReadsSetAndUnsetVariables) {
    test::set_environment("BRENVELT_TEST_VALUE", "Касса C:\\x");
    EXPECT_EQ(environment_variable("BRENVELT_TEST_VALUE"), "Касса C:\\x");
    test::set_environment("BRENVELT_TEST_VALUE", std::nullopt);
    EXPECT_EQ(environment_variable("BRENVELT_TEST_VALUE"), std::nullopt);
}

// The invalid value is set through the system call directly, since it cannot be expressed as
// UTF-8: an unpaired surrogate on Windows, byte 0xFF on Linux.
TEST(Environment, InvalidUnicodeCountsAsUnset) {
#ifdef _WIN32
    const wchar_t lone[] = {L'a', wchar_t(0xD800), 0};
    ::SetEnvironmentVariableW(L"BRENVELT_TEST_VALUE", lone);
#else
    ::setenv("BRENVELT_TEST_VALUE", "a\xFF", 1);
#endif
    EXPECT_EQ(environment_variable("BRENVELT_TEST_VALUE"), std::nullopt);
    test::set_environment("BRENVELT_TEST_VALUE", std::nullopt);
}

TEST(TempFolder, FollowsTheEnvironment) {
    ScratchFolder scratch("temp");
#ifdef _WIN32
    const auto saved = environment_variable("TMP");
    test::set_environment("TMP", path_to_utf8(scratch.path()));
    // Both results are read before the variable is restored and only then asserted, so a failing
    // ASSERT cannot return early and leave TMP or TMPDIR changed for later tests.
    const auto folder = temp_folder();
    test::set_environment("TMP", saved);
    ASSERT_TRUE(folder.has_value()) << folder.error().text();
    // Windows reports the folder with a closing backslash.
    EXPECT_EQ(path_to_utf8(*folder), path_to_utf8(scratch.path()) + "\\");
#else
    const auto saved = environment_variable("TMPDIR");
    test::set_environment("TMPDIR", scratch.path().string());
    const auto folder = temp_folder();
    test::set_environment("TMPDIR", std::nullopt);
    // With TMPDIR unset the folder falls back to /tmp.
    const auto fallback = temp_folder();
    test::set_environment("TMPDIR", saved);
    ASSERT_TRUE(folder.has_value()) << folder.error().text();
    EXPECT_EQ(*folder, scratch.path());
    ASSERT_TRUE(fallback.has_value());
    EXPECT_EQ(*fallback, "/tmp");
#endif
}

TEST(ExecutablePath, NamesThisTestProgram) {
    const auto path = executable_path();
    ASSERT_TRUE(path.has_value()) << path.error().text();
    EXPECT_TRUE(path->is_absolute());
    EXPECT_TRUE(std::filesystem::is_regular_file(*path));
    // The stem is compared rather than the whole name, so an .exe suffix on Windows does not
    // matter.
    EXPECT_EQ(path->stem(), "test_os");
    const auto args = executable_arguments();
    ASSERT_FALSE(args.empty());
}

TEST(SystemErrorMessage, GivesTheSystemsTextWithoutLineEnd) {
#ifdef _WIN32
    const int not_found = ERROR_FILE_NOT_FOUND;
#else
    const int not_found = ENOENT;
    EXPECT_EQ(system_error_message(ENOENT), "No such file or directory");
#endif
    const OsError error = make_error(not_found);
    ASSERT_FALSE(error.message.empty());
    EXPECT_NE(error.message.back(), '\n');
    EXPECT_NE(error.message.back(), '\r');
    // On Linux ENOENT is 2, so text() reads "No such file or directory (os error 2)".
    EXPECT_EQ(error.text(), error.message + " (os error " + std::to_string(not_found) + ")");
}

TEST(Files, DirectoryIsCreatedOnlyOnce) {
    ScratchFolder scratch("dir");
    // A name with spaces and Cyrillic checks the UTF-8 path conversion on the way to the system.
    const auto path = scratch.path() / path_from_utf8("Brenvelt Касса-0.3.0-updater-abcDEF");
    ASSERT_TRUE(create_directory_exclusive(path).has_value());
    EXPECT_TRUE(std::filesystem::is_directory(path));
#ifndef _WIN32
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
#endif
    const auto again = create_directory_exclusive(path);
    ASSERT_FALSE(again.has_value());
    EXPECT_TRUE(is_already_exists(again.error())) << again.error().text();

    // A missing parent also fails, but with a different error, so is_already_exists must tell the
    // two apart.
    const auto orphan = create_directory_exclusive(scratch.path() / "missing" / "child");
    ASSERT_FALSE(orphan.has_value());
    EXPECT_FALSE(is_already_exists(orphan.error())) << orphan.error().text();
}

TEST(Files, NewFileIsWrittenButNeverOverwritten) {
    ScratchFolder scratch("file");
    const auto path = scratch.path() / path_from_utf8("Касса installer.exe");
    // 0700 is asked for here; the second write passes no mode and must fail without touching the
    // first contents.
    ASSERT_TRUE(write_new_file(path, bytes_of("MZ first"), 0700).has_value());
    EXPECT_EQ(read_file(path), "MZ first");
#ifndef _WIN32
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
#endif
    const auto again = write_new_file(path, bytes_of("MZ second"));
    ASSERT_FALSE(again.has_value());
    EXPECT_TRUE(is_already_exists(again.error()));
    EXPECT_EQ(read_file(path), "MZ first");

    ASSERT_TRUE(remove_file(path).has_value());
    EXPECT_FALSE(std::filesystem::exists(path));
    // Removing a file that is already gone is an error.
    EXPECT_FALSE(remove_file(path).has_value());
}

#ifndef _WIN32
TEST(Files, PartlyWrittenFileIsRemoved) {
    ScratchFolder scratch("partial");
    const auto path = scratch.path() / "big.exe";
    // A file-size limit makes the write fail half way, as a full disk would.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // SIGXFSZ is ignored so exceeding the 1024-byte limit makes the write fail with EFBIG instead
    // of killing the test process.
    const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string big(4096, 'x');
    const auto written = write_new_file(path, bytes_of(big));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().code, EFBIG);
    EXPECT_FALSE(std::filesystem::exists(path));
}
#endif

TEST(Files, ListingShowsEntriesWithoutDots) {
    ScratchFolder scratch("list");
    ASSERT_TRUE(write_new_file(scratch.path() / "a.msi", bytes_of("x")).has_value());
    ASSERT_TRUE(create_directory_exclusive(scratch.path() / "sub").has_value());
    auto names = list_directory(scratch.path());
    ASSERT_TRUE(names.has_value()) << names.error().text();
    // Sorted first, since the listing order is not fixed.
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, (std::vector<std::filesystem::path>{"a.msi", "sub"}));
    EXPECT_FALSE(list_directory(scratch.path() / "missing").has_value());
}

// Starts the recorder with `parameters` and returns what it recorded.
nlohmann::json launch_recorder(const std::filesystem::path& program, std::string_view parameters,
                               const std::filesystem::path& record_file) {
    // The variable is cleared right after launch so it does not leak into later tests.
    test::set_environment("BRENVELT_RECORD_FILE", path_to_utf8(record_file));
    const int result = launch(path_to_utf8(program), parameters);
    test::set_environment("BRENVELT_RECORD_FILE", std::nullopt);
    // Launch results above 32 mean success; smaller values are the shell-style failure codes
    // checked further down.
    EXPECT_GT(result, 32);
    const auto record = test::wait_for_record(record_file);
    if (!record) {
        ADD_FAILURE() << "the launched program left no record";
        // An empty JSON value is not an object, so the caller's is_object assertion fails too.
        return {};
    }
    return *record;
}

class Launch : public testing::TestWithParam<SplitCase> {};

TEST_P(Launch, ProgramReceivesTheParametersAsSplit) {
    // A folder name with a space and Cyrillic, like the installer's own.
    ScratchFolder scratch("launch");
    const auto folder = scratch.path() / path_from_utf8("Brenvelt Касса-updater");
    std::filesystem::create_directories(folder);
    const auto program = folder / test::recorder_path().filename();
    // The recorder is copied into the folder so that the program path itself contains a space and
    // Cyrillic.
    std::filesystem::copy_file(test::recorder_path(), program);
    const auto record = launch_recorder(program, GetParam().parameters, scratch.path() / "record");
    ASSERT_TRUE(record.is_object());
    const auto argv = record["argv"].get<std::vector<std::string>>();
    ASSERT_FALSE(argv.empty());
    // argv[0] is the program itself and is left out of the comparison.
    EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end()), GetParam().expected);
#ifdef _WIN32
    // The shell quotes the program and passes the parameter string unchanged.
    const auto command_line = record["command_line"].get<std::string>();
    EXPECT_TRUE(command_line.ends_with(std::string(" ") + GetParam().parameters) ||
                GetParam().parameters.empty())
        << command_line;
#endif
}

INSTANTIATE_TEST_SUITE_P(Table, Launch, testing::ValuesIn(kSplitCases),
                         test_support::named_by(&SplitCase::parameters));

TEST(Launch, ExecutableArgumentsComeFromTheCommandLine) {
    ScratchFolder scratch("arguments");
    const auto record =
        launch_recorder(test::recorder_path(), R"(plain "with space" "" "Касса" tail\\ "q\"uote")",
                        scratch.path() / "record");
    ASSERT_TRUE(record.is_object());
    const auto arguments = record["arguments"].get<std::vector<std::string>>();
    ASSERT_EQ(arguments.size(), 7u);
    EXPECT_EQ(std::filesystem::path(path_from_utf8(arguments[0])).filename(),
              test::recorder_path().filename());
    EXPECT_EQ(
        std::vector<std::string>(arguments.begin() + 1, arguments.end()),
        (std::vector<std::string>{"plain", "with space", "", "Касса", R"(tail\\)", "q\"uote"}));
}

#ifndef _WIN32
TEST(Launch, InstallerGetsItsOwnSessionAndOnlyStdio) {
    ScratchFolder scratch("session");
    // A descriptor without close-on-exec, which a careless spawn would hand down.
    const int leaked = ::open("/dev/null", O_RDONLY);
    // Opened after stdin, stdout and stderr, so its number is at least 3; the recorder must see
    // only descriptors 0 to 2 and its own session.
    ASSERT_GE(leaked, 3);
    const auto record = launch_recorder(test::recorder_path(), "x", scratch.path() / "record");
    ::close(leaked);
    ASSERT_TRUE(record.is_object());
    EXPECT_TRUE(record["own_session"].get<bool>());
    for (const int fd : record["fds"].get<std::vector<int>>()) {
        EXPECT_LE(fd, 2);
    }
}
#endif

#ifdef _WIN32
// Accepted for a missing folder besides 3; on Linux it equals 3, so nothing extra is allowed
// there.
constexpr int kWineMissingFolder = 2;  // Windows says "path not found", wine "file not found"
#else
constexpr int kWineMissingFolder = 3;
#endif

TEST(Launch, FailuresGiveTheShellsCodes) {
    ScratchFolder scratch("fail");
    const auto garbage = scratch.path() / "garbage.exe";
    ASSERT_TRUE(write_new_file(garbage, bytes_of("MZ this is no program\n"), 0700).has_value());
    struct Case {
        std::filesystem::path program;
        int expected;
        int also = -1;  // where wine answers differently from Windows
    };
    // Expected codes: 2 for a missing file, 3 for a missing folder, 11 for a file that is no
    // program, and on Linux 5 for a script without execute permission (mode 0600).
    std::vector<Case> cases = {
        {scratch.path() / "missing.exe", 2},
        {scratch.path() / "no folder" / "setup.exe", 3, kWineMissingFolder},
        {garbage, 11},
    };
#ifndef _WIN32
    const auto locked = scratch.path() / "locked.exe";
    ASSERT_TRUE(write_new_file(locked, bytes_of("#!/bin/sh\n"), 0600).has_value());
    cases.push_back({locked, 5});
#endif
    for (const auto& c : cases) {
        const int result = launch(path_to_utf8(c.program), "/P");
        EXPECT_TRUE(result == c.expected || result == c.also)
            << path_to_utf8(c.program) << " gave " << result;
    }
}

TEST(Launch, FailureCodesReadSensibly) {
#ifdef _WIN32
    EXPECT_EQ(launch_error_message(2), system_error_message(ERROR_FILE_NOT_FOUND));
#else
    // On Linux the shell-style codes map to errno texts, for example 11 to "Exec format error".
    EXPECT_EQ(launch_error_message(2), "No such file or directory");
    EXPECT_EQ(launch_error_message(3), "Not a directory");
    EXPECT_EQ(launch_error_message(5), "Permission denied");
    EXPECT_EQ(launch_error_message(8), "Cannot allocate memory");
    EXPECT_EQ(launch_error_message(11), "Exec format error");
#endif
}

TEST(ExitProcess, EndsWithTheGivenCode) {
    // EXPECT_EXIT runs exit_process in a child process and checks that it exits with code 7, with
    // no pattern required on stderr.
    EXPECT_EXIT(exit_process(7), testing::ExitedWithCode(7), "");
}

}  // namespace
}  // namespace brenvelt::os
