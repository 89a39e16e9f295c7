// The program's own entries in a destination, on real files: its lock and
// journal opened never through a link, and the leftovers of a run cut short
// removed at any depth without reaching outside.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "links.h"
#include "messages/messages.h"
#include "support/scoped_language.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "platform/lock.h"
#include "platform/os_error.h"
#include "temp_folder.h"

namespace {

using namespace win32_testing;
using platform::Folder;

constexpr int kStoppedOnLink = 681;  // ERROR_STOPPED_ON_SYMLINK

Folder opened(const std::string& path) {
    Folder folder;
    EXPECT_EQ(folder.open(path), 0) << path;
    return folder;
}

std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// Runs `command` on the host under Wine and waits until it is done; false
// elsewhere, or when it failed.
bool host_run(const std::string& command) {
    if (!under_wine()) return false;
    static int count = 0;
    const std::string done = system_temp_folder() + "tarvo-host-done-" + std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(++count);
    if (!start_host_program(command + " && touch '" + host_path(done) + "'")) return false;
    for (int waited = 0; waited < 3000 && !exists(done); ++waited) Sleep(10);
    const bool ran = exists(done);
    DeleteFileW(system_path(done).c_str());
    return ran;
}

// A link of the host system at `link` to `target`, which need not exist.
bool host_link(const std::string& link, const std::string& target) {
    return host_run("ln -s '" + host_path(target) + "' '" + host_path(link) + "'");
}

// A symbolic link to the file `target`, where the system lets this user make
// one (Wine answers success and makes nothing).
bool file_symbolic_link(const std::string& link, const std::string& target) {
    constexpr DWORD kAllowUnprivileged = 0x2;
    CreateSymbolicLinkW(system_path(link).c_str(), system_path(target).c_str(), kAllowUnprivileged);
    const DWORD found = attributes(link);
    return found != INVALID_FILE_ATTRIBUTES && (found & FILE_ATTRIBUTE_REPARSE_POINT);
}

// A link to the folder `target` of whatever kind this system makes.
bool any_folder_link(const std::string& link, const std::string& target) {
    for (const LinkKind kind : {LinkKind::Junction, LinkKind::SymbolicLink, LinkKind::HostLink})
        if (make_folder_link(kind, link, target)) return true;
    return false;
}

// ---------------------------------------------------------------------------
// What stands at the name of a file of the program's own when it is opened,
// through File::open_own and through Lock::take.

// The test's folders: `dest` holds the name, `outside` what a link leads to.
// The name begins with no ".": Wine shows every such name as hidden.
struct Place {
    TempFolder tmp;
    std::string dest = tmp / "dest";
    std::string at = tmp / "dest\\own";
    std::string outside = tmp / "outside";
    std::string victim = tmp / "outside\\victim.txt";

    Place() {
        make_folder(dest);
        make_folder(outside);
        write_file(victim, "the victim's bytes");
    }
};

enum class Outcome {
    Made,     // a new file of the program's own, hidden, stands at the name
    Kept,     // the file there is opened as it is
    Refused,  // the open fails and what stands there stays
};

struct StandingRow {
    const char* name;
    std::function<bool(Place&)> make;  // false: this system cannot make it
    int error;                         // -1: any error
    Outcome outcome;
};

void PrintTo(const StandingRow& row, std::ostream* out) { *out << row.name; }

const StandingRow kStandingRows[] = {
    {"Nothing", [](Place&) { return true; }, 0, Outcome::Made},
    {"File",
     [](Place& p) {
         write_file(p.at, "earlier note");
         return true;
     },
     0, Outcome::Kept},
    {"Folder",
     [](Place& p) {
         make_folder(p.at);
         write_file(p.at + "\\inside.txt", "the user's");
         return true;
     },
     platform::kNotAFile, Outcome::Refused},
    {"Pipe", [](Place& p) { return host_run("mkfifo '" + host_path(p.at) + "'"); }, platform::kNotAFile,
     Outcome::Refused},
    {"JunctionToFolder", [](Place& p) { return make_folder_link(LinkKind::Junction, p.at, p.outside); }, 0,
     Outcome::Made},
    {"SymbolicLinkToFile", [](Place& p) { return file_symbolic_link(p.at, p.victim); }, 0, Outcome::Made},
    // Under Wine a link of the host system to a file looks like the file itself.
    {"HostLinkToFile", [](Place& p) { return host_link(p.at, p.victim); }, 0, Outcome::Made},
    // Wine cannot remove such a link without its (empty) target: it stays.
    {"HostLinkToEmptyFolder",
     [](Place& p) {
         make_folder(p.outside + "\\empty");
         return host_link(p.at, p.outside + "\\empty");
     },
     kStoppedOnLink, Outcome::Refused},
    {"HostLinkToNothing", [](Place& p) { return host_link(p.at, p.outside + "\\never.txt"); }, -1,
     Outcome::Refused},
};

enum class Opener { OpenOwn, Lock };

void PrintTo(Opener opener, std::ostream* out) { *out << (opener == Opener::Lock ? "Lock" : "OpenOwn"); }

class Win32OwnFile : public testing::TestWithParam<std::tuple<StandingRow, Opener>> {};

INSTANTIATE_TEST_SUITE_P(Rows, Win32OwnFile,
                         testing::Combine(testing::ValuesIn(kStandingRows),
                                          testing::Values(Opener::OpenOwn, Opener::Lock)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == Opener::Lock ? "Lock" : "OpenOwn");
                         });

// The target of a link is never written, and a link is never left at the
// name of a file the program opened: a file of its own stands there, holding
// what it wrote.
TEST_P(Win32OwnFile, OpensOnlyAFileOfItsOwn) {
    const auto& [row, opener] = GetParam();
    Place p;
    if (!row.make(p)) GTEST_SKIP() << "this system cannot make it";
    const std::vector<std::string> before = sorted(names_in(p.dest));
    const std::vector<std::string> outside = sorted(names_in(p.outside));
    const Folder dest = opened(p.dest);

    platform::File file;
    std::optional<platform::Lock> lock(std::in_place);
    const int error = opener == Opener::Lock ? lock->take(dest, "own", {}) : file.open_own(dest, "own", true);
    EXPECT_EQ(read_file(p.victim), "the victim's bytes");
    EXPECT_EQ(sorted(names_in(p.outside)), outside);
    if (row.outcome == Outcome::Refused) {
        EXPECT_NE(error, 0);
        if (row.error >= 0) {
            EXPECT_EQ(error, row.error);
        }
        if (error == platform::kNotAFile) {
            const ScopedLanguage english("en");
            EXPECT_EQ(messages::error_text(error), "it is not a file");
        }
        EXPECT_EQ(sorted(names_in(p.dest)), before);
        return;
    }
    ASSERT_EQ(error, 0);
    // What was there before is read; then replaced.
    const std::string earlier = row.outcome == Outcome::Kept ? "earlier note" : "";
    if (opener == Opener::Lock) {
        EXPECT_EQ(lock->note(), earlier);
        EXPECT_EQ(lock->set_note("mine"), 0);
        lock.reset();  // let go, so that others may read it
    } else {
        char buffer[64];
        std::size_t got = 0;
        EXPECT_EQ(file.read(buffer, sizeof buffer, got), 0);
        EXPECT_EQ(std::string(buffer, got), earlier);
        EXPECT_EQ(file.truncate(0), 0);
        EXPECT_EQ(file.write("mine", 4), 0);
        EXPECT_EQ(file.close(), 0);
    }
    EXPECT_EQ(read_file(p.at), "mine");
    EXPECT_EQ(read_file(p.victim), "the victim's bytes");
    EXPECT_EQ(sorted(names_in(p.outside)), outside);
    const DWORD found = attributes(p.at);
    EXPECT_EQ(found & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT), 0u);
    EXPECT_EQ((found & FILE_ATTRIBUTE_HIDDEN) != 0, row.outcome == Outcome::Made) << "only a file it made is hidden";
}

// ---------------------------------------------------------------------------
// What a run cut short left, removed at any depth.

// `depth` folders one in another below `top`; the deepest one's path.
std::string nested(const std::string& top, int depth) {
    std::string path = top;
    for (int level = 0; level < depth; ++level) {
        path += "\\d" + std::to_string(level);
        make_folder(path);
    }
    return path;
}

struct LinkRow {
    const char* name;
    std::function<bool(const std::string& link, const std::string& outside)> make;  // false: cannot be made
    int error;  // what removing the tree answers
};

void PrintTo(const LinkRow& row, std::ostream* out) { *out << row.name; }

const LinkRow kLinkRows[] = {
    {"Junction",
     [](const std::string& link, const std::string& outside) {
         return make_folder_link(LinkKind::Junction, link, outside);
     },
     0},
    {"FolderSymbolicLink",
     [](const std::string& link, const std::string& outside) {
         return make_folder_link(LinkKind::SymbolicLink, link, outside);
     },
     0},
    {"FileSymbolicLink",
     [](const std::string& link, const std::string& outside) {
         return file_symbolic_link(link, outside + "\\victim.txt");
     },
     0},
    {"HostLinkToFile",
     [](const std::string& link, const std::string& outside) { return host_link(link, outside + "\\victim.txt"); },
     0},
    // Wine removes what such a link leads to, when it is an empty folder, and
    // never the link: it stays, and the folders it stands in.
    {"HostLinkToEmptyFolder",
     [](const std::string& link, const std::string& outside) { return host_link(link, outside + "\\empty"); },
     kStoppedOnLink},
};

class Win32RemoveTree : public testing::TestWithParam<LinkRow> {};

INSTANTIATE_TEST_SUITE_P(Links, Win32RemoveTree, testing::ValuesIn(kLinkRows),
                         [](const auto& info) { return std::string(info.param.name); });

// A tree 40 deep goes whole, with its read-only file and folder; a link in it
// is removed, never what it leads to.
TEST_P(Win32RemoveTree, RemovesEveryDepthAndNothingALinkLeadsTo) {
    TempFolder tmp;
    make_folder(tmp / "outside");
    make_folder(tmp / "outside\\empty");
    write_file(tmp / "outside\\victim.txt", "the victim's bytes");
    make_folder(tmp / "dest");
    make_folder(tmp / "dest\\top");
    const std::string middle = nested(tmp / "dest\\top", 20);
    const std::string bottom = nested(middle, 20);
    write_file(bottom + "\\read-only.txt", "x");
    set_attributes(bottom + "\\read-only.txt", FILE_ATTRIBUTE_READONLY);
    set_attributes(middle, FILE_ATTRIBUTE_READONLY);
    if (!GetParam().make(middle + "\\link", tmp / "outside")) GTEST_SKIP() << "this system cannot make it";

    EXPECT_EQ(opened(tmp / "dest").remove_tree("top"), GetParam().error);
    EXPECT_EQ(read_file(tmp / "outside\\victim.txt"), "the victim's bytes");
    EXPECT_EQ(sorted(names_in(tmp / "outside")), (std::vector<std::string>{"empty", "victim.txt"}));
    if (GetParam().error == 0) {
        EXPECT_EQ(names_in(tmp / "dest"), std::vector<std::string>{});
    } else {
        EXPECT_EQ(names_in(middle), std::vector<std::string>{"link"}) << "all but the link and its folders goes";
    }
}

// Leftovers are folders named as the program's temporaries: the deep sweep
// finds them at any depth, the shallow one only at the top; the one to keep
// stays as it is, inside too; files and what a link leads to are never
// touched, whatever their names.
TEST(Win32StaleTemporaries, DeepSweepRemovesLeftoversAtAnyDepthAndNothingElse) {
    TempFolder tmp;
    make_folder(tmp / "outside");
    make_folder(tmp / "outside\\.tarvo-part-9-9");
    make_folder(tmp / "dest");
    const std::string top = tmp / "dest";
    make_folder(top + "\\.tarvo-part-1-1");
    write_file(top + "\\.tarvo-part-1-1\\f", "left");
    make_folder(top + "\\.tarvo-part-1-2");
    make_folder(top + "\\.tarvo-part-1-2\\.tarvo-part-1-3");
    make_folder(top + "\\0001");
    const std::string deep = nested(top + "\\0001", 19);
    make_folder(deep + "\\.tarvo-part-1-4");
    make_folder(deep + "\\.tarvo-part-1-4\\sub");
    write_file(deep + "\\.tarvo-part-1-4\\sub\\f", "left");
    set_attributes(deep + "\\.tarvo-part-1-4\\sub\\f", FILE_ATTRIBUTE_READONLY);
    write_file(deep + "\\.tarvo-part-1-5", "the user's file");
    make_folder(deep + "\\.tarvo-partial");
    ASSERT_TRUE(any_folder_link(top + "\\0001\\d0\\link", tmp / "outside"));
    const Folder dest = opened(top);

    EXPECT_EQ(dest.remove_stale_temporaries(false, ".tarvo-part-1-2"), 0);
    EXPECT_EQ(sorted(names_in(top)), (std::vector<std::string>{".tarvo-part-1-2", "0001"}));
    EXPECT_TRUE(exists(deep + "\\.tarvo-part-1-4"));

    EXPECT_EQ(dest.remove_stale_temporaries(true, ".tarvo-part-1-2"), 0);
    EXPECT_EQ(sorted(names_in(deep)), (std::vector<std::string>{".tarvo-part-1-5", ".tarvo-partial"}));
    EXPECT_EQ(names_in(top + "\\.tarvo-part-1-2"), std::vector<std::string>{".tarvo-part-1-3"});
    EXPECT_EQ(names_in(tmp / "outside"), std::vector<std::string>{".tarvo-part-9-9"});
}

// ---------------------------------------------------------------------------
// Single entries: renamed and removed as themselves, never what a link leads to.

TEST(Win32OwnEntries, RenameMovesTheEntryItselfOnlyToAFreeName) {
    TempFolder tmp;
    make_folder(tmp / "outside");
    write_file(tmp / "outside\\victim.txt", "the victim's bytes");
    make_folder(tmp / "dest");
    write_file(tmp / "dest\\a", "a");
    write_file(tmp / "dest\\taken", "taken");
    const Folder dest = opened(tmp / "dest");

    EXPECT_EQ(dest.rename_entry("a", "taken"), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(dest.rename_entry("a", "b"), 0);
    EXPECT_EQ(sorted(names_in(tmp / "dest")), (std::vector<std::string>{"b", "taken"}));
    EXPECT_TRUE(dest.has_entry("b"));
    EXPECT_FALSE(dest.has_entry("a"));

    const bool file_link = file_symbolic_link(tmp / "dest\\link", tmp / "outside\\victim.txt");
    if (!file_link && !host_link(tmp / "dest\\link", tmp / "outside\\victim.txt"))
        GTEST_SKIP() << "this system makes no link to a file";
    EXPECT_TRUE(dest.has_entry("link"));
    // A link the system can rename as itself is; under Wine it stays.
    const int renamed = dest.rename_entry("link", "moved");
    EXPECT_EQ(renamed, file_link ? 0 : kStoppedOnLink);
    EXPECT_EQ(names_in(tmp / "outside"), std::vector<std::string>{"victim.txt"});
    EXPECT_EQ(read_file(tmp / "outside\\victim.txt"), "the victim's bytes");
    EXPECT_EQ(dest.remove_file(renamed ? "link" : "moved"), 0);
    EXPECT_EQ(sorted(names_in(tmp / "dest")), (std::vector<std::string>{"b", "taken"}));
    EXPECT_EQ(read_file(tmp / "outside\\victim.txt"), "the victim's bytes");
}

// A partial tree a stopped run left is taken over as it stands, and placed
// like any new folder; a link of its name is not one.
TEST(Win32OwnEntries, OnlyARealFolderIsTakenOverAsUnplaced) {
    TempFolder tmp;
    make_folder(tmp / "outside");
    make_folder(tmp / "dest");
    make_folder(tmp / "dest\\.tarvo-part-1-1");
    write_file(tmp / "dest\\.tarvo-part-1-1\\f", "kept");
    ASSERT_TRUE(any_folder_link(tmp / "dest\\.tarvo-part-1-2", tmp / "outside"));
    const Folder dest = opened(tmp / "dest");

    Folder partial;
    EXPECT_EQ(partial.open_unplaced(dest, ".tarvo-part-1-2"), kStoppedOnLink);
    EXPECT_FALSE(partial.is_unplaced());
    ASSERT_EQ(partial.open_unplaced(dest, ".tarvo-part-1-1"), 0);
    EXPECT_EQ(partial.unplaced_name(), ".tarvo-part-1-1");
    EXPECT_EQ(partial.place_as(dest, "0001"), 0);
    EXPECT_EQ(read_file(tmp / "dest\\0001\\f"), "kept");
}

}  // namespace
