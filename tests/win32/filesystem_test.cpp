// The Windows file system calls on real files.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "helpers.h"
#include "links.h"
#include "platform/filesystem.h"
#include "temp_folder.h"

namespace {

using namespace win32_testing;

// Each path is checked against all three predicates at once. A trailing backslash still names a
// folder, a read-only folder counts as a folder but never as a read-only file, and a missing or
// empty path answers false to all three.
TEST(Win32Filesystem, TellsFilesFoldersAndReadOnlyFiles) {
    TempFolder tmp;
    make_folder(tmp / "folder");
    write_file(tmp / "file.txt", "x");
    write_file(tmp / "read-only.txt", "x");
    set_attributes(tmp / "read-only.txt", FILE_ATTRIBUTE_READONLY);
    make_folder(tmp / "read-only folder");
    set_attributes(tmp / "read-only folder", FILE_ATTRIBUTE_READONLY);
    const struct {
        std::string path;
        bool folder, file, read_only;
    } cases[] = {
        {tmp / "folder", true, false, false},
        {tmp / "folder\\", true, false, false},
        {tmp / "file.txt", false, true, false},
        {tmp / "read-only.txt", false, true, true},
        {tmp / "read-only folder", true, false, false},
        {tmp / "missing", false, false, false},
        {"", false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::directory_exists(c.path), c.folder) << c.path;
        EXPECT_EQ(platform::file_exists(c.path), c.file) << c.path;
        EXPECT_EQ(platform::is_read_only_file(c.path), c.read_only) << c.path;
    }
}

// The way Save puts the settings file in place.
TEST(Win32Filesystem, TemporaryFileReplacesTheTargetByRenaming) {
    TempFolder tmp;
    const std::string dir = tmp.str() + "\\";
    write_file(tmp / "settings.txt", "old");
    std::string first, second;
    // Two calls with the same folder and prefix must give different names, each beginning with the
    // folder plus the prefix, and each file must already exist and be empty.
    ASSERT_EQ(platform::create_temp_file(dir, ".settings.txt-", first), 0);
    ASSERT_EQ(platform::create_temp_file(dir, ".settings.txt-", second), 0);
    EXPECT_NE(first, second);
    EXPECT_TRUE(first.starts_with(dir + ".settings.txt-")) << first;
    EXPECT_EQ(read_file(first), "");

    write_file(first, "new");
    // The rename replaces the existing "settings.txt" rather than failing on it, and leaves no
    // file under the temporary name.
    EXPECT_EQ(platform::rename_file(first, tmp / "settings.txt"), 0);
    EXPECT_EQ(read_file(tmp / "settings.txt"), "new");
    EXPECT_FALSE(exists(first));
    EXPECT_EQ(platform::remove_file(second), 0);
    EXPECT_FALSE(exists(second));

    // Once `second` is gone, removing or renaming it reports ERROR_FILE_NOT_FOUND. A missing
    // parent folder reports ERROR_PATH_NOT_FOUND instead.
    EXPECT_EQ(platform::remove_file(second), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(platform::rename_file(second, tmp / "settings.txt"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(platform::create_temp_file(tmp / "missing\\", "x-", first), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(platform::create_directory(tmp / "made"), 0);
    EXPECT_TRUE(platform::directory_exists(tmp / "made"));
    // Making a folder that already exists is an error here, not a quiet success.
    EXPECT_EQ(platform::create_directory(tmp / "made"), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(platform::create_directory(tmp / "missing\\made"), ERROR_PATH_NOT_FOUND);
}

// The cases compare real locations, not text. Trailing backslashes, "..", forward slashes and a
// different letter case all name the same folder. A missing tail below `outer` still lies within
// it, and a folder lies within itself. "outer-2" shares the text prefix "outer" but is not within
// it, and a missing `outer` contains nothing.
TEST(Win32Filesystem, LiesWithinByRealLocationHoweverSpelled) {
    TempFolder tmp;
    make_folder(tmp / "outer");
    make_folder(tmp / "outer\\sub");
    make_folder(tmp / "outer-2");
    std::string upper = tmp / "OUTER";
    std::string slashed = tmp / "outer";
    // Forward slashes replace every backslash, so this case spells the same folder with the other
    // separator.
    for (char& c : slashed)
        if (c == '\\') c = '/';
    const struct {
        std::string inner, outer;
        bool within;
    } cases[] = {
        {tmp / "outer", tmp / "outer", true},
        {tmp / "outer\\", tmp / "outer", true},
        {tmp / "outer", tmp / "outer\\", true},
        {tmp / "outer\\sub\\..", tmp / "outer", true},
        {slashed, tmp / "outer", true},
        {upper, tmp / "outer", true},
        {tmp / "outer\\sub", upper, true},
        {tmp / "outer\\missing\\deeper", tmp / "outer", true},
        {tmp / "outer-2", tmp / "outer", false},
        {tmp / "outer\\..\\outer-2", tmp / "outer", false},
        {tmp.str(), tmp / "outer", false},
        {tmp / "outer", tmp / "missing", false},
        {tmp / "outer\\sub", tmp / "outer\\sub\\missing", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::lies_within(c.inner, c.outer), c.within) << c.inner << " in " << c.outer;
}

// Wine gives every FUSE mount the volume 0, and the roots of two of them the
// same file index: such identities tell nothing, and the paths decide.
TEST(Win32Filesystem, LiesWithinOnDisksWithoutIdentities) {
    std::string why;
    // The exFAT disk is asked for only when the FAT one was found. So `why` keeps the reason of
    // the first disk that is missing, and the test skips with it.
    const std::string fat = test_disk("fat", why);
    const std::string exfat = fat.empty() ? "" : test_disk("exfat", why);
    if (exfat.empty()) GTEST_SKIP() << why;
    // A temporary folder made on the FAT disk gives a real subfolder below that disk's root.
    const TempFolder sub(fat);
    const struct {
        std::string inner, outer;
        bool within;
    } cases[] = {
        {exfat, fat, false},
        {fat, exfat, false},
        {sub.str(), fat, true},
        {sub / "missing", fat, true},
        {fat, sub.str(), false},
        {fat, fat, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::lies_within(c.inner, c.outer), c.within) << c.inner << " in " << c.outer;
}

class Win32FilesystemLinks : public testing::TestWithParam<LinkKind> {};

// Each instance is named after the printed LinkKind, for example "Junction".
INSTANTIATE_TEST_SUITE_P(Kinds, Win32FilesystemLinks,
                         testing::Values(LinkKind::Junction, LinkKind::SymbolicLink, LinkKind::HostLink),
                         testing::PrintToStringParamName());

// A link that leads into `outer` from elsewhere: its own path has nothing in
// common with `outer`'s.
TEST_P(Win32FilesystemLinks, LiesWithinThroughALink) {
    TempFolder tmp;
    make_folder(tmp / "outer");
    make_folder(tmp / "outer\\sub");
    // A kind this system cannot make skips the test instead of failing it.
    if (!make_folder_link(GetParam(), tmp / "link", tmp / "outer\\sub"))
        GTEST_SKIP() << "this system makes no link of this kind";
    // The link points at "outer\sub", so the link and any path through it, even a missing one, lie
    // within "outer". The folder that holds the link does not lie within the link.
    EXPECT_TRUE(platform::lies_within(tmp / "link", tmp / "outer"));
    EXPECT_TRUE(platform::lies_within(tmp / "link\\missing", tmp / "outer"));
    EXPECT_FALSE(platform::lies_within(tmp.str(), tmp / "link"));
    // Asking whether the link is a folder follows it to its target.
    EXPECT_TRUE(platform::directory_exists(tmp / "link"));
}

TEST(Win32Filesystem, ProgramFileIsThisProgram) {
    const std::string file = platform::program_file();
    // The name is checked by its ending, so the test passes from any folder it is run in.
    EXPECT_TRUE(file.ends_with("win32_platform_tests.exe")) << file;
    EXPECT_TRUE(platform::file_exists(file));
}

}  // namespace
