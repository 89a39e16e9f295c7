// The program's own files in a destination: the journal, the sweep of what a
// run cut short left, the lock's note, and the partial tree a new folder
// starts from.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "backup/bookkeeping.h"
#include "backup/tree_copy.h"
#include "platform/folder.h"
#include "platform/os_error.h"
#include "support/scoped_language.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::kSep;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

using Strings = std::vector<std::string>;

// Every path below root, relative with "/" between names, sorted; folders end in "/".
Strings tree_of(const std::string& root) {
    Strings paths;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        paths.push_back(entry.path().lexically_relative(root).generic_string() + (entry.is_directory() ? "/" : ""));
    std::sort(paths.begin(), paths.end());
    return paths;
}

platform::Folder opened(const std::string& path) {
    platform::Folder folder;
    EXPECT_EQ(folder.open(path), 0) << path;
    return folder;
}

std::string native(const std::string& relative) {
    std::string path = relative;
    std::replace(path.begin(), path.end(), '/', kSep[0]);
    return path;
}

// Only what the journal lists is removed: a name withdrawn because it was
// taken belongs to someone else, and an entry cut short by a crash is
// passed over.
TEST(Journal, RemovesWhatItListsAndNothingWithdrawn) {
    TempDir dir;
    write_file(dir / "0000/sub/.tarvo-part-1-1", "the run's");
    write_file(dir / "0000/sub/.tarvo-part-1-2", "the user's, whose name the run found taken");
    write_file(dir / "0000/sub/.tarvo-part-1-3", "named in an entry cut short");
    write_file(dir / "0000/sub/notes.txt", "listed, but not a temporary's name");
    const platform::Folder root = opened(dir.str());
    {
        backup::Journal journal(root);
        for (const char* name : {".tarvo-part-1-1", ".tarvo-part-1-2", "notes.txt"})
            ASSERT_EQ(journal.record(native(std::string("0000/sub/") + name)), 0);
        journal.withdraw(native("0000/sub/.tarvo-part-1-2"));
    }
    const std::string cut = native("0000/sub/.tarvo-part-1-3");
    std::string text = read_file(dir / ".tarvo-journal") + cut;  // no end: cut short
    write_file(dir / ".tarvo-journal", text);

    EXPECT_EQ(backup::Journal::recover(root), 0);
    EXPECT_EQ(tree_of(dir.str()), (Strings{"0000/", "0000/sub/", "0000/sub/.tarvo-part-1-2",
                                           "0000/sub/.tarvo-part-1-3", "0000/sub/notes.txt"}));
}

TEST(Journal, ClearRemovesTheList) {
    TempDir dir;
    const platform::Folder root = opened(dir.str());
    backup::Journal journal(root);
    journal.clear();  // nothing written: nothing to remove
    ASSERT_EQ(journal.record("0000" + kSep + ".tarvo-part-1-1"), 0);
    EXPECT_TRUE(fs::exists(dir / ".tarvo-journal"));
    journal.clear();
    EXPECT_FALSE(fs::exists(dir / ".tarvo-journal"));
}

// Temporary folders are removed at any depth of the folders swept, and in
// the root all but the one kept; files are never removed, whatever their
// names, nor anything in a folder not swept.
TEST(Sweep, RemovesTemporaryFoldersAtAnyDepthOfTheFoldersNamed) {
    TempDir dir;
    std::string deep = "0003";
    for (int depth = 0; depth < 40; ++depth) deep += "/d";
    write_file(dir / (deep + "/.tarvo-part-9-1/inner/x"), "left");
    write_file(dir / (deep + "/.tarvo-part-9-2"), "a user's file");
    write_file(dir / (deep + "/kept"), "kept");
    write_file(dir / "0004/.tarvo-part-9-3/x", "in a folder not named");
    write_file(dir / ".tarvo-part-9-4/x", "left in the root");
    write_file(dir / ".tarvo-part-9-5/x", "the partial tree");
    const platform::Folder root = opened(dir.str());
    EXPECT_EQ(backup::sweep_leftovers(root, {"0003"}, ".tarvo-part-9-5"), 0);
    EXPECT_FALSE(fs::exists(dir / (deep + "/.tarvo-part-9-1")));
    EXPECT_EQ(read_file(dir / (deep + "/.tarvo-part-9-2")), "a user's file");
    EXPECT_EQ(read_file(dir / (deep + "/kept")), "kept");
    EXPECT_TRUE(fs::exists(dir / "0004/.tarvo-part-9-3/x"));
    EXPECT_FALSE(fs::exists(dir / ".tarvo-part-9-4"));
    EXPECT_TRUE(fs::exists(dir / ".tarvo-part-9-5/x"));
}

TEST(Sweep, PassFolderNames) {
    for (const char* name : {"0000", "0031", "-0002", "20261213", "12345"}) EXPECT_TRUE(backup::is_pass_folder_name(name));
    for (const char* name : {"000", "-", "-12", "0a00", "Backup", ".tarvo-part-1-1", ""})
        EXPECT_FALSE(backup::is_pass_folder_name(name)) << name;
}

#ifndef _WIN32
// In a folder where others may add entries (sticky, as a tmp folder is),
// only a leftover that nobody else could have moved in goes: the program's
// own are private; one open to others may be this user's data moved there.
TEST(Sweep, LeavesWhatOthersCouldHaveMovedIn) {
    TempDir dir;
    write_file(dir / "0000/tmp/.tarvo-part-9-1/x", "the run's, private");
    write_file(dir / "0000/tmp/.tarvo-part-9-2/secret", "moved in: open to others");
    fs::permissions(dir / "0000/tmp", fs::perms::all | fs::perms::sticky_bit);
    fs::permissions(dir / "0000/tmp/.tarvo-part-9-1", fs::perms::owner_all);
    fs::permissions(dir / "0000/tmp/.tarvo-part-9-2", fs::perms::all | fs::perms::sticky_bit);
    const platform::Folder root = opened(dir.str());
    EXPECT_NE(backup::sweep_leftovers(root, {"0000"}), 0) << "what stays keeps the note open";
    EXPECT_FALSE(fs::exists(dir / "0000/tmp/.tarvo-part-9-1"));
    EXPECT_EQ(read_file(dir / "0000/tmp/.tarvo-part-9-2/secret"), "moved in: open to others");
}

// A folder the run made in a folder that others may change (a history
// folder open to all, as its source is) is not swept by its name, which
// anyone could have given to anything: the journal removes it by what tells
// it from any other, and leaves what was put at its name.
TEST(Journal, RemovesItsOwnFoldersWhereOthersMayRename) {
    TempDir dir;
    fs::create_directories(dir / "0000");
    fs::permissions(dir / "0000", fs::perms::all);
    const platform::Folder root = opened(dir.str());
    const platform::Folder shared = opened(dir / "0000");
    platform::Folder made, swapped;
    ASSERT_EQ(made.make_unplaced_in(shared), 0);
    ASSERT_EQ(swapped.make_unplaced_in(shared), 0);
    write_file(dir / ("0000/" + made.unplaced_name() + "/x"), "the run's");
    {
        backup::Journal journal(root);
        for (const platform::Folder* folder : {&made, &swapped})
            ASSERT_EQ(journal.record(native("0000/" + folder->unplaced_name()), folder->identity()), 0);
    }
    fs::rename(dir / ("0000/" + swapped.unplaced_name()), dir / "0000/moved-away");
    write_file(dir / "0000/mine/private", "this user's");
    fs::permissions(dir / "0000/mine", fs::perms::owner_all);
    fs::rename(dir / "0000/mine", dir / ("0000/" + swapped.unplaced_name()));

    // What stands at the swapped name keeps the note open.
    EXPECT_NE(backup::sweep_leftovers(root, {"0000"}), 0);
    EXPECT_FALSE(fs::exists(dir / ("0000/" + made.unplaced_name())));
    EXPECT_EQ(read_file(dir / ("0000/" + swapped.unplaced_name() + "/private")), "this user's");
}

// A tree left at any depth goes, under a limit of handles that a handle per
// level would exceed, with folders that shut their owner out.
TEST(RemoveTree, AnyDepthWithFewHandles) {
    TempDir dir;
    std::string folder = dir / ".tarvo-part-9-1";
    for (int depth = 0; depth < 300; ++depth) {
        folder += "/d";
        write_file(folder + "/f", "x");
        fs::create_symlink(dir / "victim", folder + "/link");
    }
    write_file(dir / "victim/kept", "outside");
    for (std::string shut = folder; shut.size() > dir.str().size() + 40; shut = fs::path(shut).parent_path().string())
        chmod(shut.c_str(), 0500);
    const platform::Folder root = opened(dir.str());
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = 16;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    const int error = root.remove_tree(".tarvo-part-9-1");
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(tree_of(dir.str()), (Strings{"victim/", "victim/kept"}));
}
#endif

#ifndef _WIN32
// A folder filled under a temporary name stays private at its top until it
// is placed, so that no other user can move anything into it or out of it;
// discarded, it goes through its handle: what another user puts at its name
// stays.
TEST(Unplaced, StaysPrivateUntilPlaced) {
    TempDir dir;
    write_file(dir / "src/open/f", "f");
    fs::permissions(dir / "src/open", fs::perms::all);
    static std::string seen;
    static std::string top;
    top = dir / "dst";
    platform::set_data_copied_hook([](const std::string&) {
        for (const auto& entry : fs::directory_iterator(top))
            if (entry.path().filename().string().starts_with(".tarvo-part-"))
                seen = std::to_string(static_cast<unsigned>(entry.status().permissions() & fs::perms::all));
    });
    int count = 0;
    fs::create_directories(dir / "dst");
    backup::copy_sub(dir / "src/open", dir / "dst/0000", count);
    platform::set_data_copied_hook(nullptr);
    EXPECT_EQ(seen, std::to_string(0700));
    EXPECT_EQ(fs::status(dir / "dst/0000").permissions() & fs::perms::all, fs::perms::all);
}

TEST(Unplaced, DiscardLeavesWhatAnotherPutAtItsName) {
    TempDir dir;
    const platform::Folder root = opened(dir.str());
    platform::Folder unplaced;
    ASSERT_EQ(unplaced.make_unplaced_in(root), 0);
    write_file(dir / (unplaced.unplaced_name() + "/made"), "the run's");
    write_file(dir / "backup/private", "this user's backup");
    const std::string name = unplaced.unplaced_name();
    fs::rename(dir / name, dir / "moved-away");
    fs::rename(dir / "backup", dir / name);
    EXPECT_NE(unplaced.discard(root), 0);
    EXPECT_EQ(read_file(dir / (name + "/private")), "this user's backup");
    EXPECT_FALSE(fs::exists(dir / "moved-away/made"));
    Strings left = tree_of(dir.str());
    EXPECT_EQ(left.size(), 3u);
    EXPECT_TRUE(fs::exists(dir / "moved-away"));
}
#endif

// The lock's note tells the next run what to sweep and which partial tree
// to start from. The destination is "dest" in a fresh folder.
class Books : public testing::Test {
protected:
    Books() { fs::create_directories(root); }

    backup::Destination destination() {
        return backup::Destination(root, [] { ADD_FAILURE() << "waited"; }, [](const std::string& text) { ADD_FAILURE() << text; },
                                   [] { return false; });
    }
    std::string at(const std::string& relative) const { return dir / ("dest/" + relative); }
    void note(const std::string& text) { write_file(at(".tarvo-lock"), text); }

    TempDir dir;
    std::string root = dir / "dest";
};

TEST_F(Books, NoteOfAnEarlierVersionSweepsEveryPassFolder) {
    note("running\n");
    write_file(at("0001/a/.tarvo-part-9-1/x"), "left");
    write_file(at("20261213/.tarvo-part-9-2/x"), "left");
    write_file(at("Other/.tarvo-part-9-3/x"), "not a pass folder");
    write_file(at(".tarvo-part-9-4/x"), "left in the root");
    {
        backup::Destination books = destination();
        EXPECT_EQ(books.begin_pass("0001").adopt, "");
        books.end_run();
    }
    EXPECT_EQ(tree_of(root), (Strings{".tarvo-lock", "0001/", "0001/a/", "20261213/", "Other/",
                                      "Other/.tarvo-part-9-3/", "Other/.tarvo-part-9-3/x"}));
    EXPECT_EQ(read_file(at(".tarvo-lock")), "ended cleanly\n");
}

TEST_F(Books, NoteOfACutRunSweepsItsFoldersAndKeepsItsNewestPartialTree) {
    note("filling\nfills 0001 .tarvo-part-9-1\nfills 20261213 .tarvo-part-9-2\npartial .tarvo-part-8-1\n");
    write_file(at("0001/.tarvo-part-9-5/x"), "left");
    write_file(at("0002/.tarvo-part-9-6/x"), "a folder the cut run did not fill");
    write_file(at(".tarvo-part-9-2/x"), "the day folder, cut");
    write_file(at(".tarvo-part-8-1/x"), "an older partial tree");
    backup::Destination books = destination();
    const backup::PassBooks pass = books.begin_pass("0003");
    EXPECT_EQ(pass.adopt, ".tarvo-part-9-2");
    EXPECT_TRUE(pass.keep_partial);
    EXPECT_EQ(tree_of(root), (Strings{".tarvo-lock", ".tarvo-part-9-2/", ".tarvo-part-9-2/x", "0001/", "0002/",
                                      "0002/.tarvo-part-9-6/", "0002/.tarvo-part-9-6/x"}));
    EXPECT_EQ(read_file(at(".tarvo-lock")), "filling\nfills 0003 " + pass.new_name + "\npartial .tarvo-part-9-2\n");
}

TEST_F(Books, PathsInANoteAreNeverFollowed) {
    write_file(dir / "outside/.tarvo-part-1-1/x", "outside");
    note("filling\nfills ../outside .tarvo-part-1-1\nfills 0001 ../outside/.tarvo-part-1-1\n"
         "partial ../outside/.tarvo-part-1-1\n");
    {
        backup::Destination books = destination();
        EXPECT_EQ(books.begin_pass("0001").adopt, "");
        books.end_run();
    }
    EXPECT_EQ(read_file(dir / "outside/.tarvo-part-1-1/x"), "outside");
}

#ifndef _WIN32
// Another user who can write the destination folder can replace the lock
// file, the journal and the temporary folders in it: a run acts on none of
// theirs, so that nothing of its own user's is removed through them.
class OtherUsersBooks : public Books {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "handing files to another user needs root";
    }
    const ScopedLanguage english{"en"};
    void hand_over(const std::string& path) { ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0) << path; }
};

TEST_F(OtherUsersBooks, LockFileNoteIsNeitherActedOnNorRewritten) {
    const std::string forged = "filling\nfills 0000 .tarvo-part-9-1\npartial .tarvo-part-9-2\n";
    note(forged);
    hand_over(at(".tarvo-lock"));
    write_file(at("0000/.tarvo-part-9-3/backup"), "this user's backup, renamed by the other");
    write_file(at(".tarvo-part-9-2/x"), "named as a partial tree");
    std::vector<std::string> notices;
    {
        backup::Destination books(root, {}, [&](const std::string& text) { notices.push_back(text); },
                                  [] { return false; });
        const backup::PassBooks pass = books.begin_pass("0000");
        EXPECT_EQ(pass.adopt, "");
        EXPECT_FALSE(pass.keep_partial);
        books.end_run();
    }
    EXPECT_EQ(read_file(at(".tarvo-lock")), forged);
    EXPECT_TRUE(fs::exists(at("0000/.tarvo-part-9-3/backup")));
    EXPECT_TRUE(fs::exists(at(".tarvo-part-9-2/x")));
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], at(".tarvo-lock") + " belongs to another user: this run removes nothing that another run "
                                              "may have left there");
}

TEST_F(OtherUsersBooks, JournalRefusesTheRun) {
    write_file(at("0000/.tarvo-part-notes"), "a copy of a user's file so named");
    write_file(at(".tarvo-journal"), std::string("0000/.tarvo-part-notes\0", 23));
    hand_over(at(".tarvo-journal"));
    try {
        destination();
        ADD_FAILURE() << "not refused";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), "cannot use " + at(".tarvo-journal") +
                                             ": it belongs to another user; remove it if no other backup is running");
    }
    EXPECT_TRUE(fs::exists(at("0000/.tarvo-part-notes")));
    EXPECT_FALSE(fs::exists(at(".tarvo-lock")));
}

// Of another user's, or open to others: either may hold what they moved in.
class ForeignPartial : public OtherUsersBooks, public testing::WithParamInterface<bool> {};

TEST_P(ForeignPartial, IsNotTakenOver) {
    note("ended cleanly\npartial .tarvo-part-9-1\n");
    write_file(at(".tarvo-part-9-1/a"), "stale");
    if (GetParam()) hand_over(at(".tarvo-part-9-1"));
    else fs::permissions(at(".tarvo-part-9-1"), fs::perms::all);
    const std::string src = dir / "src";
    write_file(src + "/a", "new");
    backup::Destination books = destination();
    const backup::PassBooks pass = books.begin_pass("0000");
    int count = 0;
    backup::PassOutcome outcome;
    backup::copy_sub(src, at("0000"), count, {}, 1, nullptr, false, &pass, &outcome);
    EXPECT_FALSE(outcome.adopted);
    EXPECT_EQ(read_file(at("0000/a")), "new");
    EXPECT_EQ(read_file(at(".tarvo-part-9-1/a")), "stale");
}

INSTANTIATE_TEST_SUITE_P(Partial, ForeignPartial, testing::Values(true, false),
                         [](const auto& info) { return info.param ? "OfAnotherUser" : "OpenToOthers"; });
#endif

// A partial tree is taken over by the next new folder: what equals its
// source stays as it is, what a stopped run cut is copied again, what the
// source no longer has goes, and the folder is placed whole.
TEST_F(Books, NewFolderStartsFromThePartialTree) {
    const std::string src = dir / "src";
    write_file(src + "/done", "copied before the stop");
    write_file(src + "/sub/cut", "whole");
    write_file(src + "/sub/new", "not reached");
    const auto settled = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const char* file : {"/done", "/sub/cut", "/sub/new"}) fs::last_write_time(src + file, settled);
    std::string partial;
    {
        backup::Destination books = destination();
        const backup::PassBooks pass = books.begin_pass("0000");
        partial = pass.new_name;
        int count = 0;
        backup::copy_sub(src, at("0000"), count, {}, 1, nullptr, false, &pass);
        // As a stop would have left it: "new" never copied, "cut" cut short.
        fs::rename(at("0000"), at(partial));
        fs::remove(at(partial + "/sub/new"));
        write_file(at(partial + "/sub/cut"), "wh");
        backup::PassOutcome stopped;
        stopped.partial_left = true;
        books.end_pass(pass, stopped);
        books.end_run();
    }
    EXPECT_EQ(read_file(at(".tarvo-lock")), "ended cleanly\npartial " + partial + "\n");
    write_file(at(partial + "/gone"), "a file the stopped run copied and the source no longer has");
#ifndef _WIN32
    // A link where a folder goes is replaced, never followed.
    write_file(dir / "outside/b", "outside");
    fs::create_directory_symlink(dir / "outside", at(partial + "/sub2"));
    write_file(src + "/sub2/b", "inside");
    fs::last_write_time(src + "/sub2/b", settled);
#endif
    // Same size and time, other bytes: a copy kept as equal keeps them.
    const auto done_time = fs::last_write_time(at(partial + "/done"));
    write_file(at(partial + "/done"), "COPIED BEFORE THE STOP");
    fs::last_write_time(at(partial + "/done"), done_time);
    {
        backup::Destination books = destination();
        const backup::PassBooks pass = books.begin_pass("0001");
        EXPECT_EQ(pass.adopt, partial);
        int count = 0;
        std::vector<std::string> failures;
        backup::PassOutcome outcome;
        EXPECT_TRUE(backup::copy_sub(src, at("0001"), count,
                                     [&](const backup::Failure& failure) { failures.push_back(failure.source); }, 1, nullptr,
                                     false, &pass, &outcome));
        EXPECT_EQ(count, fs::exists(src + "/sub2") ? 4 : 3);
        EXPECT_TRUE(failures.empty());
        EXPECT_TRUE(outcome.adopted);
        books.end_pass(pass, outcome);
        books.end_run();
    }
    Strings expected{".tarvo-lock", "0001/", "0001/done", "0001/sub/", "0001/sub/cut", "0001/sub/new"};
#ifndef _WIN32
    expected.insert(expected.end(), {"0001/sub2/", "0001/sub2/b"});
    EXPECT_EQ(read_file(dir / "outside/b"), "outside");
#endif
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(tree_of(root), expected);
    EXPECT_EQ(read_file(at("0001/sub/cut")), "whole");
    EXPECT_EQ(read_file(at("0001/sub/new")), "not reached");
    EXPECT_EQ(read_file(at("0001/done")), "COPIED BEFORE THE STOP") << "an equal copy is kept, not copied again";
    EXPECT_EQ(read_file(at(".tarvo-lock")), "ended cleanly\n");
}

}  // namespace
