#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "backup/tree_copy.h"
#include "messages/messages.h"
#include "platform/folder.h"
#include "platform/os_error.h"
#include "settings/errors.h"
#include "support/temp_dir.h"
#ifndef _WIN32
#include "support/shell.h"
#endif

namespace {

namespace fs = std::filesystem;
using testing_support::kSep;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Every path below root, relative with "/" between names, sorted; folders end
// in "/", links in "@".
std::vector<std::string> tree_of(const std::string& root) {
    std::vector<std::string> paths;
    if (!fs::exists(root)) return paths;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const char* mark = entry.is_symlink() ? "@" : entry.is_directory() ? "/" : "";
        paths.push_back(entry.path().lexically_relative(root).generic_string() + mark);
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

using Strings = std::vector<std::string>;

#ifndef _WIN32
void set_mtime_of(const std::string& path, time_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}
#endif

class TreeCopy : public testing::Test {
protected:
    void copy() {
        backup::copy_sub(src, dst, count, [this](const backup::Failure& failure) {
            failures.emplace_back(failure.source, failure.os_error);
        });
    }
    Strings failed_sources() const {
        Strings sources;
        for (const auto& failure : failures) sources.push_back(failure.first);
        return sources;
    }

    TempDir dir;
    std::string src = dir / "src";
    std::string dst = dir / "dst/0003";
    int count = 0;
    std::vector<std::pair<std::string, int>> failures;
};

TEST_F(TreeCopy, CopiesFilesSkipsDotDirectoriesAndEmptyOnes) {
    write_file(src + "/a.txt", "a");
    write_file(src + "/.profile", "p");
    write_file(src + "/sub/deeper/b.bin", std::string("\0\1\2", 3));
    write_file(src + "/.cache/c", "skipped");
    write_file(src + "/.cache/inner/d", "skipped");
    fs::create_directories(src + "/empty/also-empty");
    fs::create_directories(src + "/only-folders/x");
    write_file(src + "/only-folders/x/y/e", "e");
    copy();
    EXPECT_EQ(count, 4);
    EXPECT_EQ(tree_of(dst), (Strings{".profile", "a.txt", "only-folders/", "only-folders/x/", "only-folders/x/y/",
                                     "only-folders/x/y/e", "sub/", "sub/deeper/", "sub/deeper/b.bin"}));
    EXPECT_EQ(read_file(dst + "/sub/deeper/b.bin"), std::string("\0\1\2", 3));
    EXPECT_TRUE(failures.empty());
}

TEST_F(TreeCopy, OnlyEmptyDirectoriesCreateNothing) {
    fs::create_directories(src + "/x/y");
    copy();
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(fs::exists(dir / "dst"));
    EXPECT_TRUE(failures.empty());
}

TEST_F(TreeCopy, MissingSourceIsReportedAndCreatesNothing) {
    src = dir / "missing";
    copy();
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(fs::exists(dir / "dst"));
    ASSERT_EQ(failed_sources(), Strings{src});
    EXPECT_TRUE(platform::is_not_found(failures[0].second)) << failures[0].second;
}

TEST_F(TreeCopy, FolderWhereAFileGoesIsReportedAndTheRestCopied) {
    write_file(src + "/a", "new");
    write_file(src + "/b", "b");
    write_file(dst + "/a/kept", "earlier");
    copy();
    EXPECT_EQ(count, 2);
    EXPECT_EQ(read_file(dst + "/a/kept"), "earlier");
    EXPECT_EQ(read_file(dst + "/b"), "b");
    EXPECT_EQ(failed_sources(), Strings{dir / "src/a"});
    EXPECT_EQ(tree_of(dst), (Strings{"a/", "a/kept", "b"}));  // no temporary left
}

#ifndef _WIN32
// Permission bits, links, special files and descriptor limits: Linux only.

TEST_F(TreeCopy, SecondRunRefreshesEveryTargetAndKeepsDeletedFiles) {
    write_file(src + "/a", "first");
    write_file(src + "/gone", "old");
    write_file(src + "/read-only", "v1");
    fs::permissions(src + "/read-only", fs::perms::owner_read | fs::perms::group_read);
    copy();
    write_file(src + "/a", "second, longer");
    fs::remove(src + "/gone");
    fs::permissions(src + "/read-only", fs::perms::owner_write, fs::perm_options::add);
    write_file(src + "/read-only", "v2");
    fs::permissions(src + "/read-only", fs::perms::owner_write, fs::perm_options::remove);
    copy();
    EXPECT_EQ(read_file(dst + "/a"), "second, longer");
    EXPECT_EQ(read_file(dst + "/gone"), "old");
    EXPECT_EQ(read_file(dst + "/read-only"), "v2");
    EXPECT_EQ(fs::status(dst + "/read-only").permissions(), fs::perms::owner_read | fs::perms::group_read);
    EXPECT_EQ(count, 5);
    EXPECT_TRUE(failures.empty());
}

TEST_F(TreeCopy, KeepsPermissionBitsAndTimesToTheNanosecond) {
    write_file(src + "/a", "data");
    fs::permissions(src + "/a", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_write);
    const timespec times[2] = {{1000000000, 123456789}, {1100000000, 987654321}};
    ASSERT_EQ(utimensat(AT_FDCWD, (src + "/a").c_str(), times, 0), 0);
    for (int run = 0; run < 2; ++run) {  // into a new folder, then over the earlier copy
        copy();
        struct stat copied{};
        ASSERT_EQ(stat((dst + "/a").c_str(), &copied), 0);
        EXPECT_EQ(copied.st_mode & 07777, 0520u);
        EXPECT_EQ(copied.st_mtim.tv_sec, times[1].tv_sec);
        EXPECT_EQ(copied.st_mtim.tv_nsec, times[1].tv_nsec);
    }
}

TEST_F(TreeCopy, SpecialFilesAreCountedNeverOpenedNotReported) {
    write_file(src + "/a", "a");
    ASSERT_EQ(mkfifo((src + "/pipe").c_str(), 0644), 0);
    copy();  // would hang here if the FIFO were opened
    EXPECT_EQ(count, 2);
    EXPECT_EQ(tree_of(dst), (Strings{"a"}));
    EXPECT_TRUE(failures.empty());
}

TEST_F(TreeCopy, LinkToFileIsCopiedLinkToDirectoryIsNotFollowed) {
    write_file(dir / "outside/file", "content");
    fs::create_directories(src);
    fs::create_symlink(dir / "outside/file", src + "/file-link");
    fs::create_symlink(dir / "outside/nothing", src + "/dangling");
    fs::create_directory_symlink(dir / "outside", src + "/dir-link");
    fs::create_directory_symlink(src, src + "/loop");
    copy();
    EXPECT_EQ(count, 2);
    EXPECT_EQ(tree_of(dst), (Strings{"file-link"}));
    EXPECT_EQ(read_file(dst + "/file-link"), "content");
    EXPECT_TRUE(failures.empty());  // a dangling link holds nothing to copy
}

TEST_F(TreeCopy, UnwritableDestinationIsReported) {
    write_file(src + "/a", "a");
    write_file(src + "/sub/b", "b");
    write_file(dir / "dst", "a file where the folder should be");
    copy();
    EXPECT_EQ(count, 2);
    EXPECT_EQ(read_file(dir / "dst"), "a file where the folder should be");
    EXPECT_EQ(failed_sources(), (Strings{src + "/a", src + "/sub/b"}));
}

// Links planted in an earlier copy: nothing is ever written through them.
struct PlantedLinkRow {
    const char* name;
    const char* link;       // below the destination root
    bool to_folder;         // points at the outside folder, else at the outside file
    Strings failed;         // relative to the source
};

void PrintTo(const PlantedLinkRow& row, std::ostream* os) { *os << row.name; }

class PlantedLink : public TreeCopy, public testing::WithParamInterface<PlantedLinkRow> {};

TEST_P(PlantedLink, NothingIsWrittenOutside) {
    const PlantedLinkRow& row = GetParam();
    write_file(src + "/a.txt", "a");
    write_file(src + "/sub/b.txt", "b");
    write_file(src + "/sub/deeper/c.txt", "c");
    write_file(dir / "outside/b.txt", "outside");
    write_file(dir / "outside-file", "outside");
    const std::string link = dir / "dst/" + row.link;
    fs::create_directories(fs::path(link).parent_path());
    if (row.to_folder)
        fs::create_directory_symlink(dir / "outside", link);
    else
        fs::create_symlink(dir / "outside-file", link);
    copy();
    EXPECT_EQ(tree_of(dir / "outside"), (Strings{"b.txt"}));
    EXPECT_EQ(read_file(dir / "outside/b.txt"), "outside");
    EXPECT_EQ(read_file(dir / "outside-file"), "outside");
    Strings expected;
    for (const std::string& relative : row.failed) expected.push_back(src + "/" + relative);
    EXPECT_EQ(failed_sources(), expected);
    EXPECT_EQ(count, 3);
    if (!row.to_folder) {
        EXPECT_FALSE(fs::is_symlink(link));
        EXPECT_EQ(read_file(link), "a");
    }
}

const PlantedLinkRow kPlantedLinkRows[] = {
    {"SubfolderLink", "0003/sub", true, {"sub/b.txt", "sub/deeper/c.txt"}},
    {"PassFolderLink", "0003", true, {"a.txt", "sub/b.txt", "sub/deeper/c.txt"}},
    {"FileLinkIsReplaced", "0003/a.txt", false, {}},
};

INSTANTIATE_TEST_SUITE_P(Rows, PlantedLink, testing::ValuesIn(kPlantedLinkRows),
                         [](const auto& info) { return std::string(info.param.name); });

// A second run over an earlier copy leaves a copy alone while the source's
// size, modification time and permission bits match it, and replaces it
// otherwise.
struct SecondRunRow {
    const char* name;
    void (*change)(const std::string& source, const std::string& target, const std::string& outside);
    bool replaced;
};

void PrintTo(const SecondRunRow& row, std::ostream* os) { *os << row.name; }

void set_mtime(const std::string& path, time_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 500}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

class SecondRun : public TreeCopy, public testing::WithParamInterface<SecondRunRow> {};

TEST_P(SecondRun, LeavesEqualCopiesAndReplacesTheRest) {
    const std::string source = src + "/f", target = dst + "/f", outside = dir / "outside";
    write_file(source, "version 1");
    set_mtime(source, 1000000000);
    copy();
    struct stat before{};
    ASSERT_EQ(lstat(target.c_str(), &before), 0);
    // Held open, the first copy's inode is not given to a later file while
    // the test compares inodes.
    const int first_copy = open(target.c_str(), O_RDONLY);
    ASSERT_GE(first_copy, 0);
    GetParam().change(source, target, outside);
    copy();
    struct stat after{};
    ASSERT_EQ(lstat(target.c_str(), &after), 0);
    close(first_copy);
    EXPECT_EQ(after.st_ino != before.st_ino, GetParam().replaced);
    EXPECT_TRUE(S_ISREG(after.st_mode));
    if (GetParam().replaced) {
        EXPECT_EQ(read_file(target), read_file(source));
    }
    if (fs::exists(outside)) {
        EXPECT_EQ(read_file(outside), "version 1");  // never written through the link
    }
    EXPECT_EQ(count, 2);
}

const SecondRunRow kSecondRunRows[] = {
    {"Unchanged", [](const std::string&, const std::string&, const std::string&) {}, false},
    {"SameSizeNewTime",
     [](const std::string& source, const std::string&, const std::string&) {
         write_file(source, "version 2");
         set_mtime(source, 1000000001);
     },
     true},
    {"PermissionBitsChanged",
     [](const std::string& source, const std::string&, const std::string&) {
         fs::permissions(source, fs::perms::owner_exec, fs::perm_options::add);
     },
     true},
    {"TargetEditedByHand",
     [](const std::string&, const std::string& target, const std::string&) {
         write_file(target, "edited by hand");
         set_mtime(target, 1200000000);
     },
     true},
    // Like a plain size-and-time check: a change that keeps both is not seen.
    {"SameSizeAndTimeIsNotSeen",
     [](const std::string& source, const std::string&, const std::string&) {
         write_file(source, "version 2");
         set_mtime(source, 1000000000);
     },
     false},
    {"PlantedLinkWithTheSourcesFactsIsReplaced",
     [](const std::string& source, const std::string& target, const std::string& outside) {
         fs::copy_file(source, outside);
         fs::permissions(outside, fs::status(source).permissions());
         set_mtime(outside, 1000000000);
         fs::remove(target);
         fs::create_symlink(outside, target);
     },
     true},
};

INSTANTIATE_TEST_SUITE_P(Rows, SecondRun, testing::ValuesIn(kSecondRunRows),
                         [](const auto& info) { return std::string(info.param.name); });

// The files of a folder are copied by several threads: what lands on the
// disk, the count and the failures, in the order of the walk, are those of
// one thread, on the first run and on a second one that skips what is equal.
struct ThreadsRow {
    const char* name;
    void (*make)(const std::string& src, const std::string& target);  // the tree, and what blocks some targets
};

void PrintTo(const ThreadsRow& row, std::ostream* os) { *os << row.name; }

// Every path below root with the content of its files.
std::vector<std::pair<std::string, std::string>> snapshot(const std::string& root) {
    std::vector<std::pair<std::string, std::string>> items;
    for (const std::string& path : tree_of(root))
        items.emplace_back(path, path.ends_with('/') || path.ends_with('@') ? "" : read_file(root + "/" + path));
    return items;
}

class Threads : public TreeCopy, public testing::WithParamInterface<ThreadsRow> {};

TEST_P(Threads, ChangeNothingButTheTime) {
    std::vector<std::vector<std::pair<std::string, std::string>>> copies;
    std::vector<Strings> failed;
    std::vector<int> counts;
    for (const int threads : {1, 8}) {
        const std::string target = dir / ("dst" + std::to_string(threads) + "/0000");
        src = dir / ("src" + std::to_string(threads));
        GetParam().make(src, target);
        for (int run = 0; run < 2; ++run) {
            if (run == 1)  // a second run: some files changed, the rest equal
                for (const auto& entry : fs::recursive_directory_iterator(src))
                    if (entry.is_regular_file() && entry.path().filename().string().ends_with('0'))
                        write_file(entry.path().string(), "changed");
            count = 0;
            failures.clear();
            backup::copy_sub(src, target, count, [this](const backup::Failure& failure) {
                failures.emplace_back(failure.source.substr(src.size()), failure.os_error);
            }, threads);
        }
        copies.push_back(snapshot(target));
        failed.push_back(failed_sources());
        counts.push_back(count);
    }
    EXPECT_EQ(copies[1], copies[0]);
    EXPECT_EQ(failed[1], failed[0]);  // in the order of the listing, both times
    EXPECT_EQ(counts[1], counts[0]);
    EXPECT_GT(counts[0], 0);
}

void many_files(const std::string& folder, int files) {
    for (int file = 0; file < files; ++file) write_file(folder + "/f" + std::to_string(file), std::to_string(file));
}

const ThreadsRow kThreadsRows[] = {
    {"ManySmallFilesInFewFolders",
     [](const std::string& src, const std::string&) {
         for (int folder = 0; folder < 4; ++folder) many_files(src + "/d" + std::to_string(folder), 60);
     }},
    {"OneWideFolder", [](const std::string& src, const std::string&) { many_files(src, 600); }},
    {"DeepTree",
     [](const std::string& src, const std::string&) {
         std::string folder = src;
         for (int depth = 0; depth < 40; ++depth) many_files(folder += "/d", 3);
     }},
    {"LargeFiles",
     [](const std::string& src, const std::string&) {
         for (int file = 0; file < 4; ++file)
             write_file(src + "/large" + std::to_string(file), std::string(3 << 20, static_cast<char>('a' + file)));
     }},
    {"FilesBesideSubfolders",  // a folder is read while its parent's files are copied
     [](const std::string& src, const std::string&) {
         std::vector<std::string> level = {src};
         for (int depth = 0; depth < 3; ++depth) {
             std::vector<std::string> next;
             for (const std::string& folder : level) {
                 many_files(folder, 12);
                 for (int sub = 0; sub < 5; ++sub) next.push_back(folder + "/s" + std::to_string(sub));
             }
             level = std::move(next);
         }
     }},
    {"FailuresAndAPlantedLink",
     [](const std::string& src, const std::string& target) {
         for (int folder = 0; folder < 3; ++folder) many_files(src + "/d" + std::to_string(folder), 40);
         for (const int file : {3, 17, 39}) fs::create_directories(target + "/d1/f" + std::to_string(file) + "/kept");
         fs::create_directories(target + "/d2");
         fs::create_directory_symlink("/nonexistent-outside", target + "/d2/link");
         fs::create_directory_symlink(target + "/../outside", target + "/d0");
     }},
};

INSTANTIATE_TEST_SUITE_P(Trees, Threads, testing::ValuesIn(kThreadsRows),
                         [](const auto& info) { return std::string(info.param.name); });

// New copies of changed files wait for one flush across many folders; their
// failures, and a folder's that the walk meets meanwhile, are reported in the
// order of the walk all the same, and every changed file has its new copy.
TEST_F(TreeCopy, FoldersWaitingForTheFlushKeepTheWalksOrder) {
    const auto name = [](int folder) { return std::string(folder < 10 ? "/d0" : "/d") + std::to_string(folder); };
    // Files an hour old: a copy of a file written just now is made again by the next run.
    const auto an_hour_old = [this](const std::string& folder) {
        for (int file = 0; file < 4; ++file)
            fs::last_write_time(src + folder + "/f" + std::to_string(file),
                                fs::file_time_type::clock::now() - std::chrono::hours(1));
    };
    for (int folder = 0; folder < 30; ++folder) {
        many_files(src + name(folder), 4);
        an_hour_old(name(folder));
    }
    // A folder where a file goes, and a file where a folder goes.
    for (const int folder : {3, 27}) fs::create_directories(dst + name(folder) + "/f1/kept");
    write_file(dst + name(12), "kept");
    copy();
    for (int folder = 0; folder < 30; ++folder)
        if (folder != 12) {
            for (int file = 0; file < 4; ++file) write_file(src + name(folder) + "/f" + std::to_string(file), "new");
            an_hour_old(name(folder));
        }
    failures.clear();
    copy();
    // The walk takes the folders as the source's listing gives them.
    Strings walked;
    for (const auto& entry : fs::directory_iterator(src)) {
        const std::string folder = "/" + entry.path().filename().string();
        if (folder == "/d03" || folder == "/d27") walked.push_back(src + folder + "/f1");
        if (folder == "/d12")  // each of its files
            for (const auto& file : fs::directory_iterator(entry.path())) walked.push_back(file.path().string());
    }
    EXPECT_EQ(failed_sources(), walked);
    for (int folder = 0; folder < 30; ++folder)
        for (int file = 0; file < 4; ++file)
            if (folder != 12 && (file != 1 || (folder != 3 && folder != 27))) {
                EXPECT_EQ(read_file(dst + name(folder) + "/f" + std::to_string(file)), "new") << folder << " " << file;
            }
    for (const std::string& path : tree_of(dst)) EXPECT_EQ(path.find(".tarvo"), std::string::npos) << path;
}

#endif  // _WIN32

TEST_F(TreeCopy, LeftoversOfAnInterruptedRunAreRemoved) {
    write_file(src + "/a", "a");
    write_file(src + "/sub/b", "b");
    write_file(dst + "/a", "earlier");
    fs::create_directories(dst + "/sub");
    const std::string stale = ".tarvo-part-999999-1";
    write_file(dir / ("dst/" + stale + "/a"), "torn");     // a new folder never put in place
    write_file(dst + "/" + stale + "/a", "torn");          // a replacement never moved
    write_file(dst + "/sub/" + stale + "/deeper/b", "torn");
    copy();
    EXPECT_EQ(tree_of(dir / "dst"), (Strings{"0003/", "0003/a", "0003/sub/", "0003/sub/b"}));
    EXPECT_EQ(read_file(dst + "/a"), "a");
}

// The copy makes files of any name, but never a folder whose name begins
// with ".": files named like the program's temporaries are the user's, and
// stay when later runs no longer find them in the source.
TEST_F(TreeCopy, FilesNamedLikeTemporariesAreKept) {
    const Strings names = {".tarvo-part-notes.txt", ".tarvo-part-999999-1", ".tarvo-part-1-2"};
    for (const std::string& name : names) {
        write_file(src + "/" + name, "user's " + name);
        write_file(src + "/sub/" + name, "user's " + name);
    }
    copy();
    for (const std::string& name : names) {
        fs::remove(src + "/" + name);
        fs::remove(src + "/sub/" + name);
    }
    write_file(src + "/sub/new", "so that the folder is copied into again");
    copy();
    for (const std::string& name : names) {
        EXPECT_EQ(read_file(dst + "/" + name), "user's " + name);
        EXPECT_EQ(read_file(dst + "/sub/" + name), "user's " + name);
    }
    EXPECT_TRUE(failures.empty());
}

// A run cut short while copies waited for the flush left them under
// temporary names that the journal lists: the next run removes exactly
// those, and no file of the user's, whatever its name.
TEST_F(TreeCopy, WaitingCopiesOfACutRunAreRemovedByTheJournal) {
    write_file(src + "/a", "a");
    write_file(dst + "/sub/.tarvo-part-999999-1", "left by a cut run");
    write_file(dst + "/sub/.tarvo-part-999999-2", "the user's");
    const std::string journal = std::string("0003") + kSep + "sub" + kSep + ".tarvo-part-999999-1";
    write_file(dir / "dst/.tarvo-journal", std::string(journal.c_str(), journal.size() + 1));
    copy();
    EXPECT_EQ(tree_of(dir / "dst"), (Strings{"0003/", "0003/a", "0003/sub/", "0003/sub/.tarvo-part-999999-2"}));
}

#ifndef _WIN32
void many_files_in(const std::string& folder, int files, const std::string& content) {
    for (int file = 0; file < files; ++file) write_file(folder + "/f" + std::to_string(file), content);
}

// What a test does between a file's copy and the check of its source.
std::function<void(const std::string& name)> on_data_copied;

class DataCopiedHook : public TreeCopy {
protected:
    DataCopiedHook() {
        platform::set_data_copied_hook([](const std::string& name) {
            if (on_data_copied) on_data_copied(name);
        });
    }
    ~DataCopiedHook() override {
        platform::set_data_copied_hook(nullptr);
        on_data_copied = nullptr;
    }
};

// A file that changes while it is copied is copied again, up to three times
// in all; then it is reported and its earlier copy, if any, is kept.
struct ChangedRow {
    const char* name;
    int changes;          // how many of the copies see the source change
    bool by_rename;       // replaced by another file, else rewritten in place
    bool earlier_copy;    // an earlier copy of the file is there
};

void PrintTo(const ChangedRow& row, std::ostream* os) { *os << row.name; }

class ChangedWhileCopied : public DataCopiedHook, public testing::WithParamInterface<ChangedRow> {};

TEST_P(ChangedWhileCopied, IsCopiedAgainOrReported) {
    const ChangedRow& row = GetParam();
    const std::string file = src + "/f";
    write_file(file, "version 0");
    set_mtime_of(file, 1000000000);
    write_file(src + "/other", "other");
    if (row.earlier_copy) {
        copy();
        set_mtime_of(file, 999999999);  // so that it is copied again
    }
    int changes = 0;
    static std::function<void()> change;
    change = [&] {
        const std::string bytes = "version " + std::to_string(++changes);  // the same size
        if (row.by_rename) {
            write_file(file + ".new", bytes);
            fs::rename(file + ".new", file);
        } else {
            write_file(file, bytes);
        }
        set_mtime_of(file, 1000000000 + changes);
    };
    on_data_copied = [&](const std::string& name) {
        if (name == "f" && changes < row.changes) change();
    };
    failures.clear();
    copy();
    if (row.changes < 3) {
        EXPECT_TRUE(failures.empty());
        EXPECT_EQ(read_file(dst + "/f"), "version " + std::to_string(row.changes));
    } else {
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0], std::make_pair(file, platform::kChangedWhileCopied));
        if (row.earlier_copy) {
            EXPECT_EQ(read_file(dst + "/f"), "version 0");
        } else {
            EXPECT_FALSE(fs::exists(dst + "/f"));
        }
        EXPECT_EQ(messages::error_text(failures[0].second), messages::text(messages::Text::ChangedWhileCopied));
    }
    EXPECT_EQ(read_file(dst + "/other"), "other");
    Strings left = tree_of(dir / "dst");
    EXPECT_TRUE(std::none_of(left.begin(), left.end(), [](const std::string& p) {
        return p.find(".tarvo-part-") != std::string::npos;
    })) << testing::PrintToString(left);
}

const ChangedRow kChangedRows[] = {
    {"OnceIntoANewFolder", 1, false, false},
    {"TwiceOverAnEarlierCopy", 2, false, true},
    {"ReplacedOnceByAnotherFile", 1, true, true},
    {"AlwaysIntoANewFolder", 3, false, false},
    {"AlwaysOverAnEarlierCopy", 3, false, true},
    {"AlwaysReplacedOverAnEarlierCopy", 3, true, true},
};

INSTANTIATE_TEST_SUITE_P(Rows, ChangedWhileCopied, testing::ValuesIn(kChangedRows),
                         [](const auto& info) { return std::string(info.param.name); });

// A new folder, at any depth, appears under its name only once everything
// below it is copied; while its files are copied it stands under a
// temporary name.
TEST_F(DataCopiedHook, NewFoldersAppearOnlyWhole) {
    write_file(src + "/kept", "k");
    copy();  // the pass folder exists from here on
    for (const char* file : {"/new/a", "/new/deeper/b", "/new/deeper/still/c", "/other/d"})
        write_file(src + file, file);
    Strings seen;
    on_data_copied = [&](const std::string& name) {
        const std::string folder = name == "d" ? "/other" : "/new";
        if (fs::exists(dst + folder)) seen.push_back(name + " saw " + folder);
    };
    copy();
    EXPECT_EQ(seen, Strings{});
    EXPECT_EQ(tree_of(dst), (Strings{"kept", "new/", "new/a", "new/deeper/", "new/deeper/b", "new/deeper/still/",
                                     "new/deeper/still/c", "other/", "other/d"}));

    // A whole pass into a history folder that does not exist yet.
    dst = dir / "dst/0004";
    seen.clear();
    on_data_copied = [&](const std::string& name) {
        if (fs::exists(dst)) seen.push_back(name);
    };
    copy();
    EXPECT_EQ(seen, Strings{});
    EXPECT_EQ(read_file(dst + "/new/deeper/still/c"), "/new/deeper/still/c");
    EXPECT_TRUE(failures.empty());
}

// The folders to be entered are read ahead of the walk, even by one thread. A
// folder changed after it was read and before it is entered is taken as it
// is then: nothing is read through a link, nothing written outside, and
// what cannot be copied is reported. Of the folders "a" and "b", the one the
// walk enters second ("X" below; the other is "Y") is changed while the
// first one's file is copied.
struct ChangedAheadRow {
    const char* name;
    void (*change)(const std::string& src, const std::string& dst, const std::string& outside);
    Strings copied;  // below the pass folder
    std::vector<std::pair<std::string, int>> failures;  // relative to the source
};

void PrintTo(const ChangedAheadRow& row, std::ostream* os) { *os << row.name; }

class ChangedAhead : public DataCopiedHook, public testing::WithParamInterface<ChangedAheadRow> {};

TEST_P(ChangedAhead, IsTakenAsItIsWhenEntered) {
    const ChangedAheadRow& row = GetParam();
    for (const std::string folder : {"a", "b"}) {
        write_file(src + "/" + folder + "/f-" + folder, folder);
        write_file(src + "/" + folder + "/sub/h-" + folder, folder);
    }
    copy();  // the destination folders exist
    const std::string outside = dir / "outside";
    fs::create_directory(outside);
    for (const std::string folder : {"a", "b"}) set_mtime_of(src + "/" + folder + "/f-" + folder, 1'000'000'000);
    static std::string changed;  // "X"
    changed.clear();
    on_data_copied = [&](const std::string& name) {
        if (!changed.empty() || !name.starts_with("f-")) return;
        changed = name == "f-a" ? "b" : "a";
        row.change(src + "/" + changed, dst + "/" + changed, outside);
    };
    failures.clear();
    backup::copy_sub(src, dst, count, [this](const backup::Failure& failure) {
        failures.emplace_back(failure.source.substr(src.size() + 1), failure.os_error);
    }, 1);
    ASSERT_FALSE(changed.empty());
    // Names as the rows give them, with "X" and "Y" for the folders.
    const std::string other = changed == "a" ? "b" : "a";
    const auto named = [&](std::string path) {
        for (char& c : path) c = c == 'X' ? changed[0] : c == 'Y' ? other[0] : c;
        return path;
    };
    Strings copied;
    for (const std::string& path : row.copied) copied.push_back(named(path));
    std::sort(copied.begin(), copied.end());
    std::vector<std::pair<std::string, int>> expected;
    for (const auto& [path, error] : row.failures) expected.emplace_back(named(path), error);
    EXPECT_EQ(tree_of(dst), copied);
    EXPECT_EQ(failures, expected);
    EXPECT_TRUE(fs::is_empty(outside));
}

const ChangedAheadRow kChangedAheadRows[] = {
    {"SourceRemoved", [](const std::string& src, const std::string&, const std::string&) { fs::remove_all(src); },
     {"Y/", "Y/f-Y", "Y/sub/", "Y/sub/h-Y", "X/", "X/f-X", "X/sub/", "X/sub/h-X"}, {{"X", ENOENT}}},
    {"SourceReplacedByALink",
     [](const std::string& src, const std::string&, const std::string& outside) {
         fs::rename(src, outside + "/../moved");
         fs::create_directory_symlink(outside + "/../moved", src);
     },
     {"Y/", "Y/f-Y", "Y/sub/", "Y/sub/h-Y", "X/", "X/f-X", "X/sub/", "X/sub/h-X"}, {{"X", ELOOP}}},
    {"TargetRemoved", [](const std::string&, const std::string& dst, const std::string&) { fs::remove_all(dst); },
     {"Y/", "Y/f-Y", "Y/sub/", "Y/sub/h-Y", "X/", "X/f-X", "X/sub/", "X/sub/h-X"}, {}},
    {"TargetReplacedByALink",
     [](const std::string&, const std::string& dst, const std::string& outside) {
         fs::remove_all(dst);
         fs::create_directory_symlink(outside, dst);
     },
     {"Y/", "Y/f-Y", "Y/sub/", "Y/sub/h-Y", "X@"}, {{"X/f-X", ELOOP}, {"X/sub/h-X", ELOOP}}},
};

INSTANTIATE_TEST_SUITE_P(Rows, ChangedAhead, testing::ValuesIn(kChangedAheadRows),
                         [](const auto& info) { return std::string(info.param.name); });

// A pass asked to stop begins no new file, never puts a folder that is not
// whole in place, leaves every earlier copy as it was and no temporary.
class Stop : public DataCopiedHook, public testing::WithParamInterface<bool> {};

TEST_P(Stop, LeavesEarlierCopiesAndNoTemporaries) {
    const bool earlier = GetParam();
    for (int d = 0; d < 6; ++d) many_files_in(src + "/d" + std::to_string(d), 20, "version 1");
    if (earlier) {
        copy();
        for (int d = 0; d < 6; ++d) many_files_in(src + "/d" + std::to_string(d), 20, "version 2, longer");
        write_file(src + "/d0/new/deeper/file", "new");
    }
    const std::vector<std::pair<std::string, std::string>> before = snapshot(dir / "dst");
    backup::Progress progress;
    static backup::Progress* stopping;
    stopping = &progress;
    static std::atomic<int> copied;
    copied = 0;
    on_data_copied = [](const std::string&) {
        if (++copied == 10) stopping->request_stop();
    };
    failures.clear();
    EXPECT_FALSE(backup::copy_sub(src, dst, count, {}, backup::kCopyThreads, &progress));
    EXPECT_LT(copied, 10 + backup::kCopyThreads);  // the copies under way, and no more
    EXPECT_EQ(snapshot(dir / "dst"), before);
}

INSTANTIATE_TEST_SUITE_P(Destinations, Stop, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "OverAnEarlierCopy" : "IntoANewFolder"; });

// The progress counts every file handed to the copy and the bytes of those
// copied, pass by pass.
TEST_F(TreeCopy, ProgressCountsFilesAndCopiedBytes) {
    write_file(src + "/a", "12345");
    write_file(src + "/sub/b", "123");
    for (const char* file : {"/a", "/sub/b"}) set_mtime_of(src + file, 1000000000);  // settled
    backup::Progress progress;
    progress.begin_pass("0003", false);
    EXPECT_TRUE(backup::copy_sub(src, dst, count, {}, backup::kCopyThreads, &progress));
    EXPECT_EQ(progress.snapshot().files, 2);
    EXPECT_EQ(progress.snapshot().bytes, 8);
    progress.begin_pass("0003", false);
    EXPECT_TRUE(backup::copy_sub(src, dst, count, {}, backup::kCopyThreads, &progress));  // all equal
    EXPECT_EQ(progress.snapshot().files, 2);
    EXPECT_EQ(progress.snapshot().bytes, 0);
    EXPECT_EQ(progress.snapshot().pass, "0003");
    write_file(src + "/sub/b", "1234567");  // over its earlier copy
    set_mtime_of(src + "/sub/b", 1000000000);
    progress.begin_pass("0003", false);
    EXPECT_TRUE(backup::copy_sub(src, dst, count, {}, backup::kCopyThreads, &progress));
    EXPECT_EQ(progress.snapshot().bytes, 7);
}

// Folders get their source folders' permission bits; bits that shut their
// owner out are set once the folder is filled.
struct FolderBitsRow {
    const char* name;
    fs::perms bits;
};

void PrintTo(const FolderBitsRow& row, std::ostream* os) { *os << row.name; }

class FolderBits : public TreeCopy, public testing::WithParamInterface<FolderBitsRow> {};

TEST_P(FolderBits, AreTheSourceFolders) {
    const fs::perms bits = GetParam().bits;
    write_file(src + "/private/inner/f", "f");
    write_file(src + "/private/g", "g");
    for (const char* folder : {"/private/inner", "/private"}) fs::permissions(src + folder, bits);
    for (int run = 0; run < 2; ++run) {
        copy();
        EXPECT_EQ(fs::status(dst + "/private").permissions(), bits);
        EXPECT_EQ(fs::status(dst + "/private/inner").permissions(), bits);
        fs::permissions(src + "/private", fs::perms::owner_all);
        write_file(src + "/private/g", "g, changed");
        fs::permissions(src + "/private", bits);
    }
    fs::permissions(dst + "/private", fs::perms::owner_all);
    EXPECT_EQ(read_file(dst + "/private/g"), "g, changed");
    EXPECT_TRUE(failures.empty());
    for (const char* folder : {"/private/inner", "/private"}) {
        fs::permissions(src + folder, fs::perms::owner_all);
        fs::permissions(dst + folder, fs::perms::owner_all);
    }
}

const FolderBitsRow kFolderBitsRows[] = {
    {"Private", fs::perms::owner_all},
    {"GroupReadable", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec},
    {"ReadOnly", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read | fs::perms::group_exec |
                     fs::perms::others_read | fs::perms::others_exec},
    {"OwnerReadOnly", fs::perms::owner_read | fs::perms::owner_exec},
    // Others may add files but not touch those of others, as in a tmp folder.
    {"SharedSticky", fs::perms::all | fs::perms::sticky_bit},
};

INSTANTIATE_TEST_SUITE_P(Rows, FolderBits, testing::ValuesIn(kFolderBitsRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TreeCopy, SparseFileStaysSparse) {
    constexpr off_t kSize = off_t{1} << 30;
    const std::string data = "data in the middle";
    fs::create_directories(src);
    {
        const int fd = open((src + "/sparse").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, data.data(), data.size(), kSize / 2), static_cast<ssize_t>(data.size()));
        ASSERT_EQ(ftruncate(fd, kSize), 0);
        close(fd);
    }
    copy();
    struct stat copied{};
    ASSERT_EQ(stat((dst + "/sparse").c_str(), &copied), 0);
    EXPECT_EQ(copied.st_size, kSize);
    EXPECT_LT(copied.st_blocks * 512, 1 << 20);
    const int fd = open((dst + "/sparse").c_str(), O_RDONLY);
    std::string read_back(data.size(), '\0');
    EXPECT_EQ(pread(fd, read_back.data(), read_back.size(), kSize / 2), static_cast<ssize_t>(data.size()));
    char before = 1;
    EXPECT_EQ(pread(fd, &before, 1, kSize / 2 - 1), 1);
    close(fd);
    EXPECT_EQ(read_back, data);
    EXPECT_EQ(before, 0);
    EXPECT_TRUE(failures.empty());
}

// A copy is trusted as equal by a later run only when its source was last
// modified more than its disk's time step before the copy was read. A time
// further ahead of the copy (a wrong clock) is kept as it is and trusted.
struct SettledRow {
    const char* name;
    double seconds_ago;  // the source's modification time before the copy; negative: ahead
    bool whole_seconds;  // as a disk that keeps whole seconds gives it
    bool copied_again;
};

void PrintTo(const SettledRow& row, std::ostream* os) { *os << row.name; }

class Settled : public TreeCopy, public testing::WithParamInterface<SettledRow> {};

TEST_P(Settled, CopiesAreTrustedOnlyOnceTheirSourceHadSettled) {
    const SettledRow& row = GetParam();
    write_file(src + "/f", "data");
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const auto at = static_cast<std::int64_t>(static_cast<double>(now.tv_sec) - row.seconds_ago);
    const timespec modified = {at, row.whole_seconds ? 0 : now.tv_nsec | 1};
    const timespec times[2] = {modified, modified};
    ASSERT_EQ(utimensat(AT_FDCWD, (src + "/f").c_str(), times, 0), 0);
    copy();
    struct stat first{}, second{};
    ASSERT_EQ(stat((dst + "/f").c_str(), &first), 0);
    copy();
    ASSERT_EQ(stat((dst + "/f").c_str(), &second), 0);
    EXPECT_EQ(first.st_ino != second.st_ino, row.copied_again);
    // An untrusted copy carries a time that never looks equal to its source's.
    EXPECT_EQ(first.st_mtim.tv_sec, modified.tv_sec - (row.copied_again ? 5 : 0));
    EXPECT_EQ(first.st_mtim.tv_nsec, modified.tv_nsec);
}

const SettledRow kSettledRows[] = {
    {"LongAgo", 3600, false, false},
    {"WholeSecondJustNow", 0, true, true},
    {"WholeSecondAMomentAgo", 1, true, true},
    {"WholeSecondAMomentAhead", -1, true, true},
    {"WholeSecondsAgo", 4, true, false},
    {"WholeSecondsAhead", -10, true, false},
    {"YearsAhead", -5 * 365 * 86400.0, false, false},
};

INSTANTIATE_TEST_SUITE_P(Rows, Settled, testing::ValuesIn(kSettledRows),
                         [](const auto& info) { return std::string(info.param.name); });

// A disk that fails to write out what was copied: nothing replaces an
// earlier copy, no new folder is put in place, and every file and the pass's
// destination are reported.
TEST_F(TreeCopy, FailedFlushReplacesNothingAndIsReported) {
    write_file(src + "/old/changed", "version 1");
    copy();
    write_file(src + "/old/changed", "version 2, longer");
    write_file(src + "/new/file", "new");
    platform::set_flush_failure(EIO);
    failures.clear();
    copy();
    platform::set_flush_failure(0);
    std::sort(failures.begin(), failures.end());  // in the order of the listing
    EXPECT_EQ(failures, (std::vector<std::pair<std::string, int>>{
                            {dst, EIO}, {src + "/new/file", EIO}, {src + "/old/changed", EIO}}));
    EXPECT_EQ(tree_of(dst), (Strings{"old/", "old/changed"}));
    EXPECT_EQ(read_file(dst + "/old/changed"), "version 1");

    // A pass that finds every copy equal writes nothing, and nothing is flushed.
    fs::remove_all(src + "/new");
    write_file(src + "/old/changed", "version 1");
    fs::last_write_time(src + "/old/changed", fs::last_write_time(dst + "/old/changed"));
    failures.clear();
    platform::set_flush_failure(EIO);
    copy();
    platform::set_flush_failure(0);
    EXPECT_TRUE(failures.empty());
}

TEST_F(TreeCopy, DeepTreeCopiesWholeUnderALowDescriptorLimit) {
    std::string folder = src;
    for (int depth = 0; depth < 300; ++depth) {
        folder += "/d";
        write_file(folder + "/f", std::to_string(depth));
    }
    std::string deepest = dst;
    for (int depth = 0; depth < 300; ++depth) deepest += "/d";
    // A limit too low for the copy's threads and folders in hand slows it down.
    for (const rlim_t limit : {32, 16}) {
        SCOPED_TRACE(limit);
        fs::remove_all(dst);
        count = 0;
        failures.clear();
        rlimit saved{};
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
        rlimit low = saved;
        low.rlim_cur = limit;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
        copy();
        setrlimit(RLIMIT_NOFILE, &saved);
        EXPECT_EQ(count, 300);
        EXPECT_TRUE(failures.empty()) << failures.front().first << ": " << failures.front().second;
        EXPECT_EQ(read_file(deepest + "/f"), "299");
    }
}

// A tree whose paths are longer than the system takes in one call (1,500
// levels, over 4,096 bytes): copied whole, twice, the second time over the
// first copy. Made and read a level at a time, as no whole path can be used.
TEST_F(TreeCopy, TreeDeeperThanTheLongestPathCopiesWholeTwice) {
    constexpr int kLevels = 1500;
    const auto walk = [](const std::string& root, bool make, std::string* deepest_file) {
        int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY);
        for (int level = 0; level < kLevels && fd >= 0; ++level) {
            if (make) mkdirat(fd, "dd", 0755);
            const int next = openat(fd, "dd", O_RDONLY | O_DIRECTORY);
            close(fd);
            fd = next;
        }
        if (fd < 0) return false;
        if (make) {
            const int file = openat(fd, "f", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            EXPECT_EQ(write(file, "deep", 4), 4);
            close(file);
        } else {
            char buffer[16] = {};
            const int file = openat(fd, "f", O_RDONLY);
            const ssize_t n = file < 0 ? -1 : read(file, buffer, sizeof buffer);
            if (file >= 0) close(file);
            *deepest_file = n < 0 ? "" : std::string(buffer, static_cast<std::size_t>(n));
        }
        close(fd);
        return true;
    };
    fs::create_directories(src);
    ASSERT_TRUE(walk(src, true, nullptr));
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        count = 0;
        failures.clear();
        copy();
        EXPECT_EQ(count, 1);
        EXPECT_TRUE(failures.empty()) << failures.front().first << ": " << failures.front().second;
        std::string deepest;
        EXPECT_TRUE(walk(dst, false, &deepest));
        EXPECT_EQ(deepest, "deep");
    }
    // The test's own clean-up goes by whole paths: the trees go level by level.
    for (const std::string& root : {src, dst})
        ASSERT_EQ(testing_support::shell("cd " + testing_support::sh_quoted(root) + " && rm -rf dd"), 0);
}

TEST_F(TreeCopy, WideFolderCopiesWholeUnderALowDescriptorLimit) {
    constexpr int kFiles = 200'000;
    fs::create_directories(src);
    for (int file = 0; file < kFiles; ++file) {
        const std::string path = src + "/" + std::to_string(file);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0) << path;
        ::close(fd);
    }
    write_file(src + "/last", "last");
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    copy();  // fresh, then over an equal copy
    write_file(src + "/last", "changed");
    copy();
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(count, 2 * (kFiles + 1));
    EXPECT_TRUE(failures.empty()) << failures.front().first << ": " << failures.front().second;
    EXPECT_EQ(read_file(dst + "/last"), "changed");
    EXPECT_TRUE(fs::exists(dst + "/199999"));
}

#endif  // _WIN32

TEST(ForceDirectories, CreatesAncestorsByTheRule) {
    TempDir dir;
    EXPECT_TRUE(backup::force_directories(dir / "a/b/c" + kSep));
    EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
    EXPECT_THROW(backup::force_directories(""), settings::CreateDirectoryError);

    const auto before = fs::current_path();
    fs::current_path(dir.str());
    // A relative path whose first folder is missing: three or more characters
    // fail loudly, one or two are silently not created.
    try {
        backup::force_directories("abc" + kSep + "x");
        ADD_FAILURE() << "no error";
    } catch (const settings::CreateDirectoryError& e) {
        EXPECT_STREQ(e.what(), "ﾃﾞｨﾚｸﾄﾘを作成することができません");
    }
    EXPECT_FALSE(backup::force_directories("ab" + kSep + "x"));
    EXPECT_FALSE(fs::exists("ab"));
    EXPECT_TRUE(backup::force_directories("a" + kSep + "b" + kSep + "new"));  // "a" exists
    EXPECT_TRUE(fs::is_directory("a/b/new"));
#ifdef _WIN32
    // Windows takes "/" for "\" in a path typed either way.
    EXPECT_TRUE(backup::force_directories(dir / "slashed" + "/x/y/"));
    EXPECT_TRUE(fs::is_directory(dir / "slashed/x/y"));
#endif
    fs::current_path(before);
}

}  // namespace
