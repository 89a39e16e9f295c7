/*
 * Checks where layout_for puts the settings, the log and the default destination for a given
 * program path and environment, and how create_folders makes folders. Each row makes its folders
 * in a fresh temporary folder, written as '@', and then compares every layout field.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/layout.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// "@" in a row stands for the test's temporary folder.
std::string at(const std::string& text, const std::string& root) {
    std::string out;
    // Every '@' is replaced, not only the first.
    for (char c : text) out += c == '@' ? root : std::string(1, c);
    return out;
}

struct LayoutRow {
    const char* name;
    const char* program;               // the program's full file name
    std::vector<const char*> folders;  // made before the call
    platform::Environment environment;
    bool installed;
    const char* settings_folder;
    const char* log_folder;
    const char* default_destination;
};

void PrintTo(const LayoutRow& row, std::ostream* os) { *os << row.name; }

class Layout : public testing::TestWithParam<LayoutRow> {};

TEST_P(Layout, FoldersOfTheProgram) {
    const LayoutRow& row = GetParam();
    TempDir dir;
    // root is dir.str() without its last character, so the '/' after '@' in each row is the only
    // separator.
    const std::string root = dir.str().substr(0, dir.str().size() - 1);
    for (const char* folder : row.folders) fs::create_directories(at(folder, root));
    platform::Environment environment;
    // Environment values get the same '@' substitution, so relative or empty ones stay as written.
    for (const auto& [name, value] : row.environment) environment[name] = at(value, root);

    const platform::Layout got = platform::layout_for(at(row.program, root), environment);
    EXPECT_EQ(got.installed, row.installed);
    EXPECT_EQ(got.settings_folder, at(row.settings_folder, root));
    EXPECT_EQ(got.log_folder, at(row.log_folder, root));
    EXPECT_EQ(got.default_destination, at(row.default_destination, root));
}

const platform::Environment kHomeOnly = {{"HOME", "@/home"}};
const platform::Environment kAllSet = {{"HOME", "@/home"},
                                       {"XDG_CONFIG_HOME", "@/cfg"},
                                       {"XDG_STATE_HOME", "@/state/"},
                                       {"XDG_DATA_HOME", "@/data"}};

// A program counts as installed only in a folder named bin with share/tarvo beside that bin, and
// otherwise all three paths sit in the program's own folder. When installed, each XDG folder gains
// tarvo/ without a doubled slash. A relative or empty value falls back to HOME's .config,
// .local/state or .local/share.
const LayoutRow kRows[] = {
    {"OwnFolder", "@/tarvo/tarvo", {"@/tarvo"}, kAllSet, false, "@/tarvo/", "@/tarvo/", "@/tarvo/Backup"},
    {"BinWithoutShare", "@/opt/bin/tarvo", {"@/opt/bin", "@/opt/share"}, kAllSet, false, "@/opt/bin/",
     "@/opt/bin/", "@/opt/bin/Backup"},
    {"ShareBesideAnotherFolder", "@/usr/sbin/tarvo", {"@/usr/sbin", "@/usr/share/tarvo"}, kAllSet, false,
     "@/usr/sbin/", "@/usr/sbin/", "@/usr/sbin/Backup"},
    {"ShareInsideBin", "@/usr/bin/tarvo", {"@/usr/bin/share/tarvo"}, kAllSet, false, "@/usr/bin/", "@/usr/bin/",
     "@/usr/bin/Backup"},
    {"InstalledWithXdgFolders", "@/usr/bin/tarvo", {"@/usr/bin", "@/usr/share/tarvo"}, kAllSet, true,
     "@/cfg/tarvo/", "@/state/tarvo/", "@/data/tarvo/Backup"},
    {"InstalledWithHomeOnly", "@/usr/bin/tarvo", {"@/usr/bin", "@/usr/share/tarvo"}, kHomeOnly, true,
     "@/home/.config/tarvo/", "@/home/.local/state/tarvo/", "@/home/.local/share/tarvo/Backup"},
    {"InstalledRelativeOrEmptyXdgIgnored",
     "@/usr/local/bin/tarvo",
     {"@/usr/local/bin", "@/usr/local/share/tarvo"},
     {{"HOME", "@/home/"}, {"XDG_CONFIG_HOME", "cfg"}, {"XDG_STATE_HOME", ""}, {"XDG_DATA_HOME", "./data"}},
     true,
     "@/home/.config/tarvo/",
     "@/home/.local/state/tarvo/",
     "@/home/.local/share/tarvo/Backup"},
};

INSTANTIATE_TEST_SUITE_P(Rows, Layout, testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

// Restores the umask a test changed.
class UmaskGuard {
public:
    // umask returns the mask it replaces, and the destructor puts that mask back.
    explicit UmaskGuard(mode_t mask) : previous_(umask(mask)) {}
    ~UmaskGuard() { umask(previous_); }

private:
    mode_t previous_;
};

// Under umask 027 each new folder gets 0777 minus 027, which is 0750. A trailing slash, an
// existing folder and an empty path all return 0.
TEST(CreateFolders, MakesTheMissingFoldersWithTheUmask) {
    TempDir dir;
    const UmaskGuard guard(027);
    EXPECT_EQ(platform::create_folders(dir / "a/b/c/"), 0);
    for (const char* folder : {"a", "a/b", "a/b/c"}) {
        struct stat st{};
        ASSERT_EQ(stat((dir / folder).c_str(), &st), 0) << folder;
        EXPECT_EQ(st.st_mode & 07777, 0750u) << folder;
    }
    EXPECT_EQ(platform::create_folders(dir / "a/b/c"), 0);  // already there
    EXPECT_EQ(platform::create_folders(""), 0);
}

// create_folders returns an errno value instead of throwing: a file within the path, or the path
// itself being a file, gives ENOTDIR.
TEST(CreateFolders, FileInTheWayIsAnError) {
    TempDir dir;
    testing_support::write_file(dir / "a", "");
    EXPECT_EQ(platform::create_folders(dir / "a/b/"), ENOTDIR);
    EXPECT_EQ(platform::create_folders(dir / "a"), ENOTDIR);
}

}  // namespace
