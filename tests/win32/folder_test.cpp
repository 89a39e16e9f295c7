// The Windows folder layer on real files: listing, opening below a root,
// copying, and what links, long paths and names of any script do to them.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backup/tree_copy.h"
#include "helpers.h"
#include "links.h"
#include "platform/folder.h"
#include "temp_folder.h"

namespace {

using namespace win32_testing;
using platform::EntryKind;
using platform::FileFacts;
using platform::Folder;
using platform::FolderEntry;

constexpr int kStoppedOnLink = 681;  // ERROR_STOPPED_ON_SYMLINK

Folder opened(const std::string& path) {
    Folder folder;
    EXPECT_EQ(folder.open(path), 0) << path;
    return folder;
}

std::vector<std::string> names_listed(const Folder& folder) {
    std::vector<FolderEntry> entries;
    EXPECT_EQ(folder.list(entries), 0);
    std::vector<std::string> names;
    for (const FolderEntry& entry : entries) names.push_back(entry.name);
    return names;
}

std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

FILETIME filetime(long long ticks) {
    return {static_cast<DWORD>(ticks), static_cast<DWORD>(static_cast<unsigned long long>(ticks) >> 32)};
}

void set_written_time(const std::string& path, long long ticks) {
    const HANDLE file = CreateFileW(system_path(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const FILETIME time = filetime(ticks);
    EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &time));
    CloseHandle(file);
}

struct Failure {
    std::string source;
    int error;
    bool operator==(const Failure&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Failure& failure) {
    return out << failure.source << ": " << failure.error;
}

// copy_sub, with what it reported.
std::vector<Failure> copy_tree(const std::string& src, const std::string& dst, int* count = nullptr) {
    std::vector<Failure> failures;
    int files = 0;
    backup::copy_sub(src, dst, files, [&](const backup::Failure& failure) { failures.push_back({failure.source, failure.os_error}); });
    if (count) *count = files;
    return failures;
}

// ---------------------------------------------------------------------------

TEST(Win32Folder, MissingFileAndFolderGiveTheirOwnErrorNumbers) {
    TempFolder tmp;
    make_folder(tmp / "src");
    make_folder(tmp / "dst");
    const Folder src = opened(tmp / "src");
    const Folder dst = opened(tmp / "dst");
    FileFacts facts;
    const struct {
        const char* what;
        std::function<int()> call;
        int error;
    } cases[] = {
        {"copy of a missing file", [&] { return copy_into(src, "missing.txt", dst); }, ERROR_FILE_NOT_FOUND},
        {"facts of a missing file", [&] { return src.file_facts("missing.txt", true, facts); }, ERROR_FILE_NOT_FOUND},
        {"a missing folder opened", [&] { return Folder().open(tmp / "missing"); }, ERROR_PATH_NOT_FOUND},
        {"a missing folder below", [&] { return Folder().open_below(src, "missing"); }, ERROR_PATH_NOT_FOUND},
        {"below a missing folder", [&] { return Folder().open_below(src, "missing\\deeper"); }, ERROR_PATH_NOT_FOUND},
    };
    for (const auto& c : cases) EXPECT_EQ(c.call(), c.error) << c.what;
}

TEST(Win32Folder, ListsEveryEntryInTheOrderOfTheSystemsSearch) {
    TempFolder tmp;
    for (const char* name : {"m.txt", "B", "a.txt", "Z.txt", "c", ".hidden"}) {
        if (name[0] == 'B' || name[0] == 'c')
            make_folder(tmp / name);
        else
            write_file(tmp / name, name);
    }
    std::vector<FolderEntry> entries;
    ASSERT_EQ(opened(tmp.str()).list(entries), 0);

    const std::vector<std::string> searched = names_in(tmp.str());
    ASSERT_EQ(entries.size(), searched.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].name, searched[i]);
        const bool folder = entries[i].name == "B" || entries[i].name == "c";
        EXPECT_EQ(entries[i].kind, folder ? EntryKind::Folder : EntryKind::File) << entries[i].name;
    }
}

// The disk says which names it takes for one, beyond ASCII too, and leaves
// nothing of the trial behind.
TEST(Win32Folder, TakesAsOneWhatTheDiskFolds) {
    TempFolder tmp;
    const Folder folder = opened(tmp.str());
    const struct {
        const char* a;
        const char* b;
        bool one;
    } rows[] = {
        {"File.txt", "file.txt", true},
        {"\xc3\x89t\xc3\xa9", "\xc3\xa9t\xc3\xa9", true},  // "Été", "été"
        {"\xd0\x94\xd0\xbe\xd0\xbc", "\xd0\xb4\xd0\xbe\xd0\xbc", true},  // "Дом", "дом"
        {"a.txt", "b.txt", false},
    };
    for (const auto& row : rows) EXPECT_EQ(folder.takes_as_one(row.a, row.b), row.one) << row.a;
    EXPECT_TRUE(names_in(tmp.str()).empty());
}

TEST(Win32Folder, OpenBelowRefusesWhatIsNotAFolderBelowTheBase) {
    TempFolder tmp;
    make_folder(tmp / "a");
    make_folder(tmp / "a\\b");
    write_file(tmp / "a\\file.txt", "x");
    const Folder root = opened(tmp.str());

    Folder below;
    ASSERT_EQ(below.open_below(root, "a\\b"), 0);
    write_file(tmp / "a\\b\\seen.txt", "x");
    EXPECT_EQ(names_listed(below), std::vector<std::string>{"seen.txt"});

    EXPECT_EQ(below.open_below(root, "a\\file.txt"), ERROR_DIRECTORY);
    EXPECT_FALSE(below.is_open());
    EXPECT_EQ(below.open_below(root, "a\\..\\a"), ERROR_BAD_PATHNAME);
}

// The facts of a file and of its copy: equal after the copy, so a second run
// leaves it; their time counted from 1970, also before it.
TEST(Win32Folder, CopyTakesTheSourcesTimesAndAttributes) {
    constexpr long long kTicks1970 = 116'444'736'000'000'000;
    const struct {
        const char* what;
        DWORD attributes;
        long long ticks;
        std::int64_t seconds;
        std::int32_t nanoseconds;
    } cases[] = {
        {"plain", FILE_ATTRIBUTE_ARCHIVE, kTicks1970 + 15'000'001, 1, 500'000'100},
        {"read-only", FILE_ATTRIBUTE_READONLY, kTicks1970 + 10'000'000'000'000'000, 1'000'000'000, 0},
        {"hidden system", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, kTicks1970 + 7, 0, 700},
        {"before 1970", FILE_ATTRIBUTE_ARCHIVE, kTicks1970 - 5'000'000, -1, 500'000'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder tmp;
        make_folder(tmp / "src");
        make_folder(tmp / "dst");
        write_file(tmp / "src\\f.txt", "content");
        set_written_time(tmp / "src\\f.txt", c.ticks);
        set_attributes(tmp / "src\\f.txt", c.attributes);
        const Folder src = opened(tmp / "src");
        const Folder dst = opened(tmp / "dst");

        FileFacts before;
        ASSERT_EQ(src.file_facts("f.txt", true, before), 0);
        EXPECT_EQ(before.size, 7);
        EXPECT_EQ(before.modified_seconds, c.seconds);
        EXPECT_EQ(before.modified_nanoseconds, c.nanoseconds);
        EXPECT_EQ(before.permissions, c.attributes & ~FILE_ATTRIBUTE_ARCHIVE);

        ASSERT_EQ(copy_into(src, "f.txt", dst), 0);
        FileFacts copied;
        ASSERT_EQ(dst.file_facts("f.txt", false, copied), 0);
        EXPECT_EQ(copied, before);
        EXPECT_EQ(read_file(tmp / "dst\\f.txt"), "content");
        EXPECT_EQ(attributes(tmp / "dst\\f.txt") & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                                     FILE_ATTRIBUTE_SYSTEM),
                  c.attributes & ~FILE_ATTRIBUTE_ARCHIVE);
    }
}

// An earlier copy is replaced whatever its attributes, and a file that
// another program holds open for writing is still read.
TEST(Win32Folder, CopyReplacesAReadOnlyEarlierCopy) {
    TempFolder tmp;
    make_folder(tmp / "src");
    make_folder(tmp / "dst");
    write_file(tmp / "src\\f.txt", "new content");
    write_file(tmp / "dst\\f.txt", "old");
    set_attributes(tmp / "dst\\f.txt", FILE_ATTRIBUTE_READONLY);
    const HANDLE writer = CreateFileW(system_path(tmp / "src\\f.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    const Folder src = opened(tmp / "src");
    const Folder dst = opened(tmp / "dst");

    EXPECT_EQ(copy_into(src, "f.txt", dst), 0);
    CloseHandle(writer);
    EXPECT_EQ(read_file(tmp / "dst\\f.txt"), "new content");
    EXPECT_EQ(attributes(tmp / "dst\\f.txt") & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_EQ(temporaries_in(tmp / "dst"), std::vector<std::string>{});
}

TEST(Win32Folder, FailedCopyLeavesTheTargetAndNoTemporaryFile) {
    struct Setup {
        TempFolder tmp;
        std::unique_ptr<Folder> src, dst;
        HANDLE held = INVALID_HANDLE_VALUE;
        ~Setup() {
            if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
        }
    };
    const struct {
        const char* what;
        std::function<void(Setup&)> prepare;
        int error;
        const char* target;  // the destination folder afterwards, and what must be there
        const char* kept;
    } cases[] = {
        {"source held open by another program without sharing",
         [](Setup& s) {
             s.held = CreateFileW(system_path(s.tmp / "src\\f.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                  0, nullptr);
         },
         ERROR_SHARING_VIOLATION, "dst", "dst\\f.txt"},
        // The source is read-only, so the temporary file is as well when it has to go.
        {"a folder where the copy goes",
         [](Setup& s) {
             set_attributes(s.tmp / "src\\f.txt", FILE_ATTRIBUTE_READONLY);
             DeleteFileW(system_path(s.tmp / "dst\\f.txt").c_str());
             make_folder(s.tmp / "dst\\f.txt");
             write_file(s.tmp / "dst\\f.txt\\inside.txt", "old content");
         },
         ERROR_ACCESS_DENIED, "dst", "dst\\f.txt\\inside.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Setup s;
        make_folder(s.tmp / "src");
        make_folder(s.tmp / "dst");
        write_file(s.tmp / "src\\f.txt", "new content");
        write_file(s.tmp / "dst\\f.txt", "old content");
        s.src = std::make_unique<Folder>(opened(s.tmp / "src"));
        s.dst = std::make_unique<Folder>(opened(s.tmp / "dst"));
        c.prepare(s);

        EXPECT_EQ(copy_into(*s.src, "f.txt", *s.dst), c.error);
        EXPECT_EQ(read_file(s.tmp / c.kept), "old content");
        EXPECT_EQ(temporaries_in(s.tmp / c.target), std::vector<std::string>{});
    }
}

// A folder the program holds stays where it is while held: nobody can move it
// away and put a link to elsewhere under its name, so what is written through
// it lands in it. (Its folders above are not held.)
TEST(Win32Folder, HeldFolderCannotBeMovedAway) {
    TempFolder tmp;
    make_folder(tmp / "src");
    make_folder(tmp / "dst");
    make_folder(tmp / "dst\\sub");
    write_file(tmp / "src\\f.txt", "new");
    const Folder src = opened(tmp / "src");
    Folder sub;
    ASSERT_EQ(sub.open_below(opened(tmp / "dst"), "sub"), 0);

    EXPECT_FALSE(MoveFileW(system_path(tmp / "dst\\sub").c_str(), system_path(tmp / "moved").c_str()));
    EXPECT_FALSE(RemoveDirectoryW(system_path(tmp / "dst\\sub").c_str()));
    EXPECT_EQ(copy_into(src, "f.txt", sub), 0);
    EXPECT_EQ(read_file(tmp / "dst\\sub\\f.txt"), "new");
    EXPECT_FALSE(exists(tmp / "moved"));
}

// What stands in a folder but is no file on a disk: read, it could block the
// run for ever or act on being read.
TEST(Win32Folder, DevicesAndPipesAreNeverRead) {
    TempFolder tmp;
    make_folder(tmp / "src");
    make_folder(tmp / "dst");
    const struct {
        const char* name;
        const wchar_t* device;     // a link to it, where the system lets this user make one
        const char* host_command;  // makes it under Wine
    } cases[] = {
        {"device", L"\\\\.\\NUL", "ln -s /dev/null"},
        {"pipe", nullptr, "mkfifo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = tmp / ("src\\" + std::string(c.name));
        bool started = c.device && CreateSymbolicLinkW(system_path(path).c_str(), c.device, 0x2 /* unprivileged */);
        if (under_wine())
            started = start_host_program(std::string(c.host_command) + " '" + host_path(path) + "'");
        if (!started) continue;  // this system makes none
        const auto made = [&] {
            const auto names = names_in(tmp / "src");
            return std::find(names.begin(), names.end(), c.name) != names.end();
        };
        for (int waited = 0; waited < 3000 && !made(); ++waited) Sleep(10);
        ASSERT_TRUE(made());

        const Folder src = opened(tmp / "src");
        const Folder dst = opened(tmp / "dst");
        EXPECT_EQ(copy_into(src, c.name, dst), ERROR_INVALID_PARAMETER);
        EXPECT_EQ(names_in(tmp / "dst"), std::vector<std::string>{});
        FileFacts facts;
        EXPECT_NE(src.file_facts(c.name, true, facts), 0);
    }
}

TEST(Win32Folder, UnplacedFolderIsPlacedOnlyUnderAFreeName) {
    TempFolder tmp;
    make_folder(tmp / "src");
    write_file(tmp / "src\\f.txt", "content");
    make_folder(tmp / "taken");
    const Folder src = opened(tmp / "src");
    const Folder root = opened(tmp.str());

    Folder fresh;
    ASSERT_EQ(fresh.make_unplaced_in(root), 0);
    ASSERT_EQ(copy_into(src, "f.txt", fresh), 0);
    EXPECT_EQ(fresh.place_as(root, "taken"), ERROR_ALREADY_EXISTS);
    EXPECT_TRUE(fresh.is_unplaced());
    EXPECT_EQ(fresh.place_as(root, "placed"), 0);
    EXPECT_FALSE(fresh.is_unplaced());
    EXPECT_EQ(read_file(tmp / "placed\\f.txt"), "content");
    // Still the same folder, under its new name.
    ASSERT_EQ(copy_into(src, "f.txt", fresh), 0);
    EXPECT_EQ(names_in(tmp / "placed"), std::vector<std::string>{"f.txt"});

    Folder discarded;
    ASSERT_EQ(discarded.make_unplaced_in(root), 0);
    Folder inner;
    ASSERT_EQ(inner.make_in(discarded, "inner"), 0);
    ASSERT_EQ(platform::copy_file(src, "f.txt", inner, nullptr, 0), 0);
    set_attributes(tmp / "src\\f.txt", FILE_ATTRIBUTE_READONLY);
    ASSERT_EQ(copy_into(src, "f.txt", discarded), 0);
    inner.close();
    EXPECT_EQ(discarded.discard(root), 0);
    EXPECT_EQ(temporaries_in(tmp.str()), std::vector<std::string>{});
}

// Only folders named as temporaries of a process that has ended go: a file is
// the user's whatever its name, and so is a folder named otherwise.
TEST(Win32Folder, StaleTemporaryFoldersAreRemovedAndNothingElse) {
    TempFolder tmp;
    const EndedProcess ended;
    const std::string stale = ".tarvo-part-" + std::to_string(ended.id()) + "-";
    const std::string running = ".tarvo-part-" + std::to_string(GetCurrentProcessId()) + "-1";
    make_folder(tmp / (stale + "1"));
    make_folder(tmp / (stale + "1\\sub"));
    write_file(tmp / (stale + "1\\sub\\f.txt"), "stale copy");
    set_attributes(tmp / (stale + "1\\sub\\f.txt"), FILE_ATTRIBUTE_READONLY);
    const std::vector<std::string> kept_files = {stale + "2", ".tarvo-part-999999-1", ".tarvo-part-notes.txt",
                                                 ".tarvo-parts", "keep.txt"};
    for (const std::string& name : kept_files) write_file(tmp / name, "the user's");
    // The destination's lock is held by the caller: every temporary folder is
    // a leftover, whichever process made it.
    for (const std::string& name : {running, stale + "3b", std::string(".tarvo-part-notes")}) make_folder(tmp / name);
    const std::vector<std::string> kept_folders = {".tarvo-partial", "folder"};
    for (const std::string& name : kept_folders) make_folder(tmp / name);

    EXPECT_EQ(opened(tmp.str()).remove_stale_temporaries(), 0);
    std::vector<std::string> kept = kept_files;
    kept.insert(kept.end(), kept_folders.begin(), kept_folders.end());
    EXPECT_EQ(sorted(names_in(tmp.str())), sorted(kept));
}

// Windows has no permission bits on folders: they read as all, and setting
// them leaves the folder as it was.
TEST(Win32Folder, FolderPermissionBitsReadAsAllAndAreNeverSet) {
    TempFolder tmp;
    const Folder folder = opened(tmp.str());
    unsigned bits = 0;
    EXPECT_EQ(folder.set_permissions(0), 0);
    EXPECT_EQ(folder.permissions(bits), 0);
    EXPECT_EQ(bits, 0777u);
    write_file(tmp / "still writable.txt", "x");
}

// ---------------------------------------------------------------------------
// Links to folders, in every kind this system can make.

class Win32FolderLinks : public testing::TestWithParam<LinkKind> {
protected:
    // `link` made a link to the folder "outside", which holds outside.txt.
    void link(const std::string& path) {
        if (!exists(tmp / "outside")) {
            make_folder(tmp / "outside");
            write_file(tmp / "outside\\outside.txt", "outside");
        }
        if (!make_folder_link(GetParam(), path, tmp / "outside"))
            GTEST_SKIP() << "this system makes no link of this kind";
    }
    void expect_outside_untouched() {
        EXPECT_EQ(names_in(tmp / "outside"), std::vector<std::string>{"outside.txt"});
        EXPECT_EQ(read_file(tmp / "outside\\outside.txt"), "outside");
    }

    TempFolder tmp;
};

INSTANTIATE_TEST_SUITE_P(Kinds, Win32FolderLinks,
                         testing::Values(LinkKind::Junction, LinkKind::SymbolicLink, LinkKind::HostLink),
                         testing::PrintToStringParamName());

TEST_P(Win32FolderLinks, AreNeitherEnteredNorWrittenThrough) {
    make_folder(tmp / "src");
    make_folder(tmp / "src\\sub");
    write_file(tmp / "src\\f.txt", "copied");
    write_file(tmp / "src\\sub\\inner.txt", "copied");
    link(tmp / "src\\linked");
    if (IsSkipped()) return;
    // An earlier copy whose folder and file were turned into links.
    make_folder(tmp / "dst");
    make_folder(tmp / "dst\\copy");
    link(tmp / "dst\\copy\\sub");
    link(tmp / "dst\\copy\\f.txt");

    const Folder src = opened(tmp / "src");
    EXPECT_EQ(sorted(names_listed(src)), (std::vector<std::string>{"f.txt", "sub"}));
    Folder below;
    EXPECT_EQ(below.open_below(src, "linked"), kStoppedOnLink);
    EXPECT_EQ(below.open_below(opened(tmp / "dst"), "copy\\sub"), kStoppedOnLink);
    EXPECT_EQ(below.open_below(opened(tmp / "dst"), "copy\\sub\\deeper"), kStoppedOnLink);

    const std::vector<Failure> failures = copy_tree(tmp / "src", tmp / "dst\\copy");
    expect_outside_untouched();
    EXPECT_FALSE(exists(tmp / "dst\\copy\\linked"));
    EXPECT_EQ(temporaries_in(tmp / "dst\\copy"), std::vector<std::string>{});
    ASSERT_FALSE(failures.empty());
    EXPECT_EQ(failures.back(), (Failure{tmp / "src\\sub\\inner.txt", kStoppedOnLink}));
    // The link where the file goes is replaced where the system lets a link
    // to a folder be removed; Wine keeps a host link, and the copy fails.
    if (failures.size() == 1) {
        EXPECT_EQ(read_file(tmp / "dst\\copy\\f.txt"), "copied");
    } else {
        EXPECT_EQ(GetParam(), LinkKind::HostLink);
        EXPECT_EQ(failures.front(), (Failure{tmp / "src\\f.txt", ERROR_ACCESS_DENIED}));
    }
}

TEST_P(Win32FolderLinks, RemovalTakesTheLinkNeverWhatItLeadsTo) {
    make_folder(tmp / ".tarvo-part-1-1");
    link(tmp / ".tarvo-part-1-1\\linked");
    if (IsSkipped()) return;
    const Folder root = opened(tmp.str());
    Folder unplaced;
    ASSERT_EQ(unplaced.make_unplaced_in(root), 0);
    const std::vector<std::string> unplaced_names = temporaries_in(tmp.str());
    ASSERT_EQ(unplaced_names.size(), 2u);
    for (const std::string& name : unplaced_names)
        if (name != ".tarvo-part-1-1") link(tmp / (name + "\\linked"));

    unplaced.discard(root);
    expect_outside_untouched();
    root.remove_stale_temporaries();
    expect_outside_untouched();
}

// ---------------------------------------------------------------------------
// Whole trees through the copy pass.

TEST(Win32TreeCopy, CopiesATreeFarDeeperThanMaxPath) {
    TempFolder tmp;
    std::string relative = "src";
    std::string middle;
    make_folder(tmp / relative);
    for (int level = 0; level < 300; ++level) {
        relative += "\\" + std::to_string(level % 10) + "-level";
        make_folder(tmp / relative);
        if (level == 150) middle = relative;
    }
    write_file(tmp / (relative + "\\bottom.txt"), "bottom");
    set_written_time(tmp / (relative + "\\bottom.txt"), 133'000'000'000'000'000);  // long settled
    write_file(tmp / (middle + "\\middle.txt"), "middle");
    ASSERT_GT(system_path(tmp / relative).size(), 8u * MAX_PATH);

    int count = 0;
    EXPECT_EQ(copy_tree(tmp / "src", tmp / "dst\\copy", &count), std::vector<Failure>{});
    EXPECT_EQ(count, 2);
    const std::string copied = "dst\\copy" + relative.substr(3);
    EXPECT_EQ(read_file(tmp / (copied + "\\bottom.txt")), "bottom");
    EXPECT_EQ(read_file(tmp / ("dst\\copy" + middle.substr(3) + "\\middle.txt")), "middle");

    // A second run finds the copies and passes them over: the earlier copy is
    // the same file, not one written anew and moved into its place.
    const auto file_id = [&](const std::string& path) {
        const HANDLE file = CreateFileW(system_path(tmp / path).c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        0, nullptr);
        BY_HANDLE_FILE_INFORMATION info{};
        GetFileInformationByHandle(file, &info);
        CloseHandle(file);
        return static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    };
    const std::uint64_t bottom = file_id(copied + "\\bottom.txt");
    write_file(tmp / (relative + "\\new.txt"), "new");
    EXPECT_EQ(copy_tree(tmp / "src", tmp / "dst\\copy", &count), std::vector<Failure>{});
    EXPECT_EQ(read_file(tmp / (copied + "\\new.txt")), "new");
    EXPECT_EQ(file_id(copied + "\\bottom.txt"), bottom);
}

// A file of the user's named as the program's temporaries is copied, and no
// later run takes it for a leftover: it stays when its source is gone.
TEST(Win32TreeCopy, FilesNamedAsTemporariesAreCopiedAndKept) {
    TempFolder tmp;
    const EndedProcess ended;
    const std::vector<std::string> names = {".tarvo-part-notes.txt",
                                            ".tarvo-part-" + std::to_string(ended.id()) + "-1"};
    make_folder(tmp / "src");
    for (const std::string& name : names) write_file(tmp / ("src\\" + name), name);
    EXPECT_EQ(copy_tree(tmp / "src", tmp / "dst"), std::vector<Failure>{});
    for (const std::string& name : names) DeleteFileW(system_path(tmp / ("src\\" + name)).c_str());
    EXPECT_EQ(copy_tree(tmp / "src", tmp / "dst"), std::vector<Failure>{});
    for (const std::string& name : names) EXPECT_EQ(read_file(tmp / ("dst\\" + name)), name);
}

// Five changed files with room for one more on the disk: each new copy is
// in place before the next is begun, so all five are replaced. One that does
// not fit even then keeps its earlier copy and is reported, and one more
// failure counts the files the full disk kept out.
TEST(Win32TreeCopy, ChangedFilesOnANearlyFullDiskNeedOneFilesRoom) {
    std::string why;
    const std::string disk = test_disk("small", why);
    if (disk.empty()) GTEST_SKIP() << why;
    TempFolder tmp(disk);
    TempFolder sources;
    const auto write_version = [&](int file, std::size_t size, char fill, long long ticks) {
        const std::string path = sources / ("f" + std::to_string(file));
        write_file(path, std::string(size, fill));
        set_written_time(path, ticks);
    };
    constexpr long long kOld = 130'000'000'000'000'000LL;  // in 2012
    for (int file = 0; file < 5; ++file) write_version(file, 3 << 20, 'a', kOld);
    ASSERT_EQ(copy_tree(sources.str(), tmp / "bk"), std::vector<Failure>{});
    ULARGE_INTEGER free{};
    ASSERT_TRUE(GetDiskFreeSpaceExW(system_path(disk + "\\").c_str(), &free, nullptr, nullptr));
    write_file(tmp / "filler", std::string(free.QuadPart - (3 << 20) - (700 << 10), 'x'));

    for (int file = 0; file < 5; ++file) write_version(file, 3 << 20, 'b', kOld + 10'000'000);
    EXPECT_EQ(copy_tree(sources.str(), tmp / "bk"), std::vector<Failure>{});
    for (int file = 0; file < 5; ++file)
        EXPECT_TRUE(read_file(tmp / ("bk\\f" + std::to_string(file))) == std::string(3 << 20, 'b')) << file;

    write_version(2, 6 << 20, 'c', kOld + 20'000'000);
    EXPECT_EQ(copy_tree(sources.str(), tmp / "bk"),
              (std::vector<Failure>{{sources / "f2", ERROR_DISK_FULL}, {"", 0}}));
    EXPECT_TRUE(read_file(tmp / "bk\\f2") == std::string(3 << 20, 'b'));
    EXPECT_EQ(temporaries_in(tmp / "bk"), std::vector<std::string>{});
}

TEST(Win32TreeCopy, CopiesNamesOutsideAnyCodePage) {
    TempFolder tmp;
    const std::vector<std::string> names = {"café.txt", "表", "😀.txt", "Ωμέγα.txt", "ß"};
    make_folder(tmp / "src");
    for (const std::string& name : names) {
        if (name.ends_with(".txt")) {
            write_file(tmp / ("src\\" + name), name);
        } else {
            make_folder(tmp / ("src\\" + name));
            write_file(tmp / ("src\\" + name + "\\中文.txt"), name);
        }
    }
    EXPECT_EQ(names_listed(opened(tmp / "src")), names_in(tmp / "src"));

    EXPECT_EQ(copy_tree(tmp / "src", tmp / "dst"), std::vector<Failure>{});
    EXPECT_EQ(sorted(names_in(tmp / "dst")), sorted(names));
    for (const std::string& name : names) {
        const std::string file = name.ends_with(".txt") ? name : name + "\\中文.txt";
        EXPECT_EQ(read_file(tmp / ("dst\\" + file)), name);
    }
}

}  // namespace
