/*
 * Tests extract_zip by building Zip archives in memory with build_zip, unpacking them into a
 * ScratchFolder, and checking the files, their contents, permission bits and error texts. One test
 * unpacks a well-formed archive. A parameterized suite feeds entries whose names or modes must be
 * refused, then walks the scratch tree to prove nothing was written outside the target. Two
 * further tests cover damaged, encrypted and colliding input.
 */
#include <gtest/gtest.h>

#include "case_names.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <fstream>
#include <iterator>

#include "archive/archive.hpp"
#include "test_support.hpp"
#include "zip_builder.hpp"

namespace brenvelt::archive {
namespace {

using test::ScratchFolder;
using test::ZipEntry;

// Reads the whole file as raw bytes with no newline translation. A file that cannot be opened
// gives an empty string, so a missing file fails the comparison instead of throwing.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

#ifndef _WIN32
// Keeps only the permission, set-id and sticky bits (mask 07777), so 0100755 becomes 0755. A
// failed stat is reported as a test failure and yields 0 from the zeroed struct.
unsigned mode_of(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
}
#endif

TEST(ExtractZip, UnpacksFilesAndFoldersKeepingPermissionBits) {
    ScratchFolder scratch("zip");
    // Modes are full st_mode values: 0100 marks a regular file and 040 a folder. With nullopt the
    // entry carries no mode, and the file is expected to land as 0644. The fourth field marks a
    // folder entry.
    const auto bytes = test::build_zip({
        {"readme.txt", "read me", std::nullopt},
        {"setup.exe", "#!/bin/sh\n", 0100755},
        {"tools", "", 040755, true},
        {"deep/inside/Касса.dll", "dll", 0100644},
        {"./dot/./file", "dotted", std::nullopt},
        {"suid.exe", "s", 0104755},
        {"sticky", "t", 0101777},
    });
    const auto done = extract_zip(bytes, scratch.path());
    ASSERT_TRUE(done.has_value()) << done.error().text();
    const auto& root = scratch.path();
    EXPECT_EQ(read_file(root / "readme.txt"), "read me");
    EXPECT_EQ(read_file(root / "setup.exe"), "#!/bin/sh\n");
    EXPECT_EQ(read_file(root / os::path_from_utf8("deep/inside/Касса.dll")), "dll");
    // The "." segments of "./dot/./file" are dropped, so the file lands at dot/file.
    EXPECT_EQ(read_file(root / "dot/file"), "dotted");
    EXPECT_TRUE(std::filesystem::is_directory(root / "tools"));
#ifndef _WIN32  // Windows files have no permission bits
    EXPECT_EQ(mode_of(root / "setup.exe"), 0755u);
    EXPECT_EQ(mode_of(root / "readme.txt"), 0644u);
    // Set-id and sticky bits from an archive are never honoured.
    EXPECT_EQ(mode_of(root / "suid.exe"), 0755u);
    EXPECT_EQ(mode_of(root / "sticky"), 0777u);
#endif
}

struct UnsafeCase {
    std::string name;
    std::optional<std::uint32_t> mode;
    std::string text;
};

void PrintTo(const UnsafeCase& c, std::ostream* out) {
    *out << test::printable(c.name);
}

class UnsafeEntry : public testing::TestWithParam<UnsafeCase> {};

// A harmless entry comes before the bad one. This shows that what was unpacked before the refusal
// stays, and that the refused entry leaves nothing behind, not even inside target/sub.
TEST_P(UnsafeEntry, IsRefusedAndNothingLandsOutside) {
    ScratchFolder scratch("unsafe");
    const auto target = scratch.path() / "target";
    std::filesystem::create_directories(target / "sub");
    const auto bytes = test::build_zip(
        {{"first.txt", "ok", std::nullopt}, {GetParam().name, "evil", GetParam().mode}});
    const auto done = extract_zip(bytes, target);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().text(), GetParam().text);
    // Only the folder we made and what was unpacked into it before the refusal exist.
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(scratch.path())) {
        found.push_back(std::filesystem::relative(entry.path(), scratch.path()));
    }
    // Sorting makes the comparison independent of the directory iteration order.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found,
              (std::vector<std::filesystem::path>{"target", "target/first.txt", "target/sub"}));
}

// The exact text expected for an entry whose path would escape the target folder.
std::string outside(std::string_view name) {
    return "invalid Zip archive: entry \"" + std::string(name) +
           "\" would be written outside the target folder";
}

INSTANTIATE_TEST_SUITE_P(
    ZipSlip, UnsafeEntry,
    testing::Values(UnsafeCase{"../evil", std::nullopt, outside("../evil")},
                    UnsafeCase{"sub/../../evil", std::nullopt, outside("sub/../../evil")},
                    UnsafeCase{"/tmp/evil", std::nullopt, outside("/tmp/evil")},
                    UnsafeCase{"C:/evil", std::nullopt, outside("C:/evil")},
                    UnsafeCase{"sub/C:evil", std::nullopt, outside("sub/C:evil")},
                    UnsafeCase{"..\\evil", std::nullopt, outside("..\\evil")},
                    UnsafeCase{"sub\\evil", std::nullopt, outside("sub\\evil")},
                    UnsafeCase{"link", 0120777,
                               "unsupported Zip archive: symbolic link entry \"link\""}),
    test_support::named_by(&UnsafeCase::name));

TEST(ExtractZip, DamagedAndUnsupportedArchivesGiveTheReadersText) {
    ScratchFolder scratch("bad");
    // Starts with a Zip signature but is followed by nothing valid, so the reader's own message is
    // passed through.
    const std::vector<std::uint8_t> not_zip{'P', 'K', 3, 4, 'n', 'o', 't', ' ', 'z', 'i', 'p'};
    const auto damaged = extract_zip(not_zip, scratch.path());
    ASSERT_FALSE(damaged.has_value());
    EXPECT_EQ(damaged.error().text(), "invalid Zip archive: Not a zip archive");

    const auto encrypted = extract_zip(
        test::build_zip({{"setup.exe", "MZ", std::nullopt, false, true}}), scratch.path());
    ASSERT_FALSE(encrypted.has_value());
    EXPECT_TRUE(encrypted.error().text().starts_with("unsupported Zip archive: "))
        << encrypted.error().text();
}

TEST(ExtractZip, DuplicateEntryDoesNotOverwriteTheFirst) {
    ScratchFolder scratch("dup");
    // libzip refuses duplicate names when writing; an existing file stands in for the first.
    std::ofstream(scratch.path() / "setup.exe") << "first";
    // An entry that collides with an existing file stops extraction with a generic i/o error.
    const auto done =
        extract_zip(test::build_zip({{"setup.exe", "second", std::nullopt}}), scratch.path());
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().text(), "i/o error");
    EXPECT_EQ(read_file(scratch.path() / "setup.exe"), "first");
}

}  // namespace
}  // namespace brenvelt::archive
