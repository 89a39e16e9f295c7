// The built program's tree copy end to end: files that cannot be copied,
// links planted below the destination, destinations inside the source by any
// spelling, runs killed mid-copy, a full disk, special files where the
// program reads its own files, and a deep tree with few file handles.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/disk_image.h"
#include "support/noise.h"
#include "support/program.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::can_run_as_nobody;
using testing_support::hand_to_nobody;
using testing_support::kAsNobody;
using testing_support::noise;
using testing_support::Mount;
using testing_support::Outcome;
using testing_support::ProgramTest;
using testing_support::read_file;
using testing_support::start_program;
using testing_support::wait_for;
using testing_support::write_file;

constexpr char kTempPrefix[] = ".tarvo-part-";
constexpr char kNoNobody[] = "running the program as user nobody needs root and a working setpriv";

// Every entry below `root`, links not followed: its type, permissions, and
// the content and time of a file or the target of a link.
std::map<std::string, std::string> snapshot(const std::string& root) {
    std::map<std::string, std::string> entries;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::file_status status = it->symlink_status();
        std::string value = std::to_string(static_cast<int>(status.type())) + " " +
                            std::to_string(static_cast<int>(status.permissions()));
        if (status.type() == fs::file_type::symlink) {
            value += " -> " + fs::read_symlink(it->path()).string();
        } else if (status.type() == fs::file_type::regular) {
            value += " " + std::to_string(it->last_write_time().time_since_epoch().count()) + " " +
                     read_file(it->path());
        }
        entries[fs::relative(it->path(), root).string()] = value;
    }
    return entries;
}

// The relative paths of the regular files below `root`, passing over entries
// whose names start with `skipped_prefix` (unless it is empty).
std::set<std::string> files_below(const std::string& root, const std::string& skipped_prefix) {
    std::set<std::string> files;
    if (!fs::exists(root)) return files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        if (!skipped_prefix.empty() && it->path().filename().string().starts_with(skipped_prefix))
            it.disable_recursion_pending();
        else if (it->symlink_status().type() == fs::file_type::regular)
            files.insert(fs::relative(it->path(), root).string());
    }
    return files;
}

// Entries anywhere below `root` whose names are the program's temporary names.
std::vector<std::string> temporaries_below(const std::string& root) {
    std::vector<std::string> found;
    if (!fs::exists(root)) return found;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.path().filename().string().starts_with(kTempPrefix)) found.push_back(entry.path().string());
    return found;
}

// Writes `bytes` and gives the file a modification time `hours` from now, so
// that a later version never looks like the earlier one.
void write_version(const std::string& path, const std::string& bytes, int hours) {
    write_file(path, bytes);
    fs::last_write_time(path, fs::file_time_type::clock::now() + std::chrono::hours(hours));
}

std::size_t hash_of(const std::string& bytes) { return std::hash<std::string_view>{}(bytes); }

std::string cannot_copy(const std::string& source, int error) {
    return "tarvo: cannot copy " + source + ": " + std::strerror(error);
}

// The relative paths named by "tarvo: cannot copy <from>/<path>: <reason>"
// lines; any other line fails the test but the lines that say `full` is full.
std::multiset<std::string> reported_files(const Outcome& outcome, const std::string& from,
                                         const std::string& full = {}) {
    std::multiset<std::string> files;
    const std::string head = "tarvo: cannot copy " + from + "/";
    for (const std::string& line : outcome.err_lines()) {
        if (!full.empty() && line.starts_with("tarvo: " + full + " is full: ")) continue;
        const auto reason = line.rfind(": ");
        if (!line.starts_with(head) || reason == std::string::npos || reason < head.size() ||
            reason + 2 == line.size()) {
            ADD_FAILURE() << "not a copy failure line: " << line;
            continue;
        }
        files.insert(line.substr(head.size(), reason - head.size()));
    }
    return files;
}

// The line that counts the files a full `destination` kept out.
std::string full_line(const std::string& destination, std::size_t files) {
    return "tarvo: " + destination + " is full: " + std::to_string(files) + (files == 1 ? " file was" : " files were") +
           " not copied";
}

class ProgramCopy : public ProgramTest {};

// ---------------------------------------------------------------------------
// Files that cannot be copied

TEST_F(ProgramCopy, UnreadableFileIsReportedCountedAndPassedOver) {
    if (!can_run_as_nobody()) GTEST_SKIP() << kNoNobody;
    write_file(src + "/locked.txt", "secret");
    fs::permissions(src + "/locked.txt", fs::perms::none);
    store_settings(src, dst);
    ASSERT_NO_FATAL_FAILURE(hand_to_nobody(dir));

    const Outcome outcome = run(kAsNobody);
    EXPECT_EQ(outcome.exit_code, 3) << outcome.err;
    EXPECT_EQ(outcome.err, cannot_copy(src + "/locked.txt", EACCES) + "\n");
    EXPECT_EQ(read_file(dst + "/0000/a.txt"), "a");
    EXPECT_EQ(read_file(dst + "/0000/sub/b.txt"), "b");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dst + "/0000/locked.txt")));
    EXPECT_EQ(log_entries(), pass_entry(3, src, dst));  // the failed file is counted
}

TEST_F(ProgramCopy, SpecialFilesAreSkippedSilently) {
    ASSERT_EQ(mkfifo((src + "/pipe").c_str(), 0644), 0);
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string sock_path = src + "/sub/sock";
    ASSERT_LT(sock_path.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, sock_path.c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    close(sock);
    store_settings(src, dst);

    const Outcome outcome = run("", 20);
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(files_below(dst + "/0000", kTempPrefix), (std::set<std::string>{"a.txt", "sub/b.txt"}));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dst + "/0000/pipe")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dst + "/0000/sub/sock")));
}

// A read-only source file changed since the last run is copied again, by root
// and by a user that write permission bits bind.
class ReadOnlySource : public ProgramTest, public testing::WithParamInterface<bool> {};

TEST_P(ReadOnlySource, ChangedFileReplacesItsReadOnlyCopy) {
    const bool as_nobody = GetParam();
    if (as_nobody && !can_run_as_nobody()) GTEST_SKIP() << kNoNobody;
    const std::string file = src + "/ro.txt";
    const std::string copy = dst + "/0000/ro.txt";
    write_version(file, "one", 0);
    fs::permissions(file, fs::perms(0444));
    store_settings(src, dst);
    if (as_nobody) {
        ASSERT_NO_FATAL_FAILURE(hand_to_nobody(dir));
    }
    const std::string prefix = as_nobody ? kAsNobody : "";

    Outcome outcome = run(prefix);
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
    ASSERT_EQ(read_file(copy), "one");

    fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
    write_version(file, "two, longer", 1);
    fs::permissions(file, fs::perms(0444));
    outcome = run(prefix);
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(read_file(copy), "two, longer");
    EXPECT_EQ(fs::symlink_status(copy).permissions(), fs::perms(0444));
}

INSTANTIATE_TEST_SUITE_P(Users, ReadOnlySource, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Nobody" : "Root"; });

// ---------------------------------------------------------------------------
// Links planted below the destination since the earlier run

struct PlantedLink {
    const char* name;
    const char* at;      // below the destination, replaced by the link
    const char* target;  // in the outside folder; "": the folder itself
    int exit_code;       // kAnyExit: not part of the case
    std::vector<std::string> reported;
    std::vector<std::string> copied;  // the source's new content, as regular files
};

constexpr int kAnyExit = -100;

void PrintTo(const PlantedLink& row, std::ostream* out) { *out << row.name; }

class LinkBelowDestination : public ProgramTest, public testing::WithParamInterface<PlantedLink> {};

TEST_P(LinkBelowDestination, NothingIsWrittenThroughIt) {
    const PlantedLink& row = GetParam();
    const std::string outside = dir / "outside";
    write_file(outside + "/a.txt", "outside a");
    write_file(outside + "/b.txt", "outside b");
    store_settings(src, dst);
    const Outcome first = run();
    ASSERT_EQ(first.exit_code, 0) << first.err;

    fs::remove_all(dst + "/" + row.at);
    fs::create_symlink(*row.target ? outside + "/" + row.target : outside, dst + "/" + row.at);
    const auto before = snapshot(outside);
    const std::map<std::string, std::string> next{{"a.txt", "a2"}, {"sub/b.txt", "b2"}};
    for (const auto& [file, bytes] : next) write_version(src + "/" + file, bytes, 1);

    const Outcome outcome = run();
    EXPECT_EQ(snapshot(outside), before);
    if (row.exit_code != kAnyExit) {
        EXPECT_EQ(outcome.exit_code, row.exit_code) << outcome.err;
        EXPECT_EQ(reported_files(outcome, src), std::multiset<std::string>(row.reported.begin(), row.reported.end()));
    }
    for (const std::string& file : row.copied) {
        const std::string copy = dst + "/0000/" + file;
        EXPECT_EQ(fs::symlink_status(copy).type(), fs::file_type::regular) << file;
        EXPECT_EQ(read_file(copy), next.at(file)) << file;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Places, LinkBelowDestination,
    testing::Values(PlantedLink{"FolderOfEarlierCopy", "0000/sub", "", 3, {"sub/b.txt"}, {"a.txt"}},
                    PlantedLink{"FileOfEarlierCopy", "0000/a.txt", "a.txt", 0, {}, {"a.txt", "sub/b.txt"}},
                    PlantedLink{"HistoryFolder", "0000", "", kAnyExit, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Destinations inside the source under spellings that hide it from the text

struct Spelling {
    const char* name;
    const char* from;     // "@" stands for the temporary folder
    const char* to;       // relative ones start from the current directory
    const char* link_to;  // "@/link" points to "@/<link_to>" when set
    bool bind_mount;      // "@/mnt" shows the source again
    bool refused;
};

void PrintTo(const Spelling& row, std::ostream* out) { *out << row.name; }

class DestinationSpelling : public ProgramTest, public testing::WithParamInterface<Spelling> {};

TEST_P(DestinationSpelling, InsideTheSourceIsRefused) {
    const Spelling& row = GetParam();
    const auto expand = [&](std::string text) {
        if (text.starts_with('@')) text.replace(0, 1, fs::path(dir.str()).parent_path().string());
        return text;
    };
    fs::create_directories(dir / "x");
    fs::create_directories(dir / "src2");
    if (*row.link_to) fs::create_symlink(dir / row.link_to, dir / "link");
    std::optional<Mount> mount;
    if (row.bind_mount) {
        fs::create_directories(dir / "mnt");
        mount.emplace("--bind " + testing_support::sh_quoted(src), dir / "mnt");
        if (!mount->mounted()) GTEST_SKIP() << "mount --bind is not allowed here";
    }
    const std::string to = expand(row.to);
    store_settings(expand(row.from), to);
    const auto before = snapshot(src);

    const Outcome outcome = run();
    if (row.refused) {
        EXPECT_EQ(outcome.exit_code, 2) << outcome.err;
        EXPECT_TRUE(outcome.err.starts_with("tarvo: ")) << outcome.err;
        EXPECT_EQ(snapshot(src), before);
        EXPECT_FALSE(fs::exists(prog + "/Tarvo.log"));
    } else {
        EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
        EXPECT_EQ(read_file((to.starts_with('/') ? to : cwd + "/" + to) + "/0000/a.txt"), "a");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, DestinationSpelling,
    testing::Values(Spelling{"SourceEndsInSlash", "@/src/", "@/src", "", false, true},
                    Spelling{"DotDotBackIntoSource", "@/src", "@/x/../src/bk", "", false, true},
                    Spelling{"DoubledSlash", "@/src", "@//src/bk", "", false, true},
                    Spelling{"LinkIntoSource", "@/src", "@/link/new/bk", "src", false, true},
                    Spelling{"LinkToSource", "@/src", "@/link", "src", false, true},
                    Spelling{"SourceThroughLink", "@/link", "@/src/bk", "src", false, true},
                    Spelling{"BindMountOfSource", "@/src", "@/mnt/bk", "", true, true},
                    Spelling{"RelativeFromCurrentFolder", "@/src", "../src/bk", "", false, true},
                    // Pairs that resolve outside the source still run.
                    Spelling{"DotDotOutsideSource", "@/src", "@/x/../bk", "", false, false},
                    Spelling{"LinkToSiblingWithLongerName", "@/src", "@/link/bk", "src2", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Runs killed mid-copy

// On another file system than the source the data go through read and write
// calls, which a kill can cut; on the same one through the in-kernel copy.
class KilledRuns : public ProgramTest, public testing::WithParamInterface<bool> {};

TEST_P(KilledRuns, LeaveNoTornFileAndNoTemporary) {
    fs::create_directories(dst);
    std::optional<Mount> tmpfs;
    if (GetParam()) {
        tmpfs.emplace("-t tmpfs -o size=512m tmpfs", dst);
        if (!tmpfs->mounted()) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
    }
    // Accepted hashes per file: every file under its final name is some whole version.
    std::map<std::string, std::set<std::size_t>> accepted;
    std::map<std::string, std::size_t> latest;
    const auto put = [&](const std::string& file, const std::string& bytes, int version) {
        write_version(src + "/" + file, bytes, version);
        accepted[file].insert(hash_of(bytes));
        latest[file] = hash_of(bytes);
    };
    const auto write_tree = [&](int version) {
        for (int i = 0; i < 4; ++i)
            put("big/" + std::to_string(i) + ".bin", noise(24 << 20, version * 100 + i), version);
        for (int d = 0; d < 40; ++d)
            for (int f = 0; f < 40; ++f) {
                const int n = d * 40 + f;
                if (version == 1 || n % 2 == 0)
                    put("small/" + std::to_string(d) + "/" + std::to_string(f) + ".txt",
                        noise(64 + n * 7 % 4000, version * 100000 + n), version);
            }
    };
    put("a.txt", "a", 0);
    put("sub/b.txt", "b", 0);
    put(".hidden", "a dot file is copied", 0);
    write_file(src + "/.cache/skipped.bin", "a dot folder is not");
    write_tree(1);
    store_settings(src, dst, 1, 0, 0);  // no log
    const std::string program = prog + "/tarvo";
    const std::string copy = dst + "/0000";

    const auto check_whole = [&](const std::string& when) {
        for (const std::string& file : files_below(copy, kTempPrefix)) {
            const auto it = accepted.find(file);
            if (it == accepted.end()) {
                ADD_FAILURE() << when << ": a file the source never had: " << file;
            } else if (!it->second.contains(hash_of(read_file(copy + "/" + file)))) {
                ADD_FAILURE() << when << ": torn: " << file;
            }
        }
    };

    // A whole first copy, timed.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(wait_for(start_program(program, cwd), 60), 0);
    const auto full_run = std::chrono::steady_clock::now() - started;

    // Six kills spread over runs that replace the changed files of that copy,
    // then six over runs from scratch.
    write_tree(2);
    for (int round = 0; round < 2; ++round) {
        if (round == 1) {
            for (const auto& entry : fs::directory_iterator(dst)) fs::remove_all(entry.path());
        }
        for (int i = 1; i <= 6; ++i) {
            const pid_t pid = start_program(program, cwd);
            std::this_thread::sleep_for(full_run * i / 7);
            kill(pid, SIGKILL);
            wait_for(pid, 10);
            check_whole("round " + std::to_string(round) + " kill " + std::to_string(i));
        }
    }

    ASSERT_EQ(wait_for(start_program(program, cwd), 60), 0);
    EXPECT_EQ(temporaries_below(dst), std::vector<std::string>{});
    std::set<std::string> missing;
    for (const auto& [file, hash] : latest) missing.insert(file);
    std::vector<std::string> extra;
    for (const std::string& file : files_below(copy, ""))
        if (!missing.erase(file)) extra.push_back(file);
    EXPECT_EQ(missing, std::set<std::string>{});
    EXPECT_EQ(extra, std::vector<std::string>{});
    for (const auto& [file, hash] : latest) {
        if (fs::exists(copy + "/" + file)) {
            EXPECT_EQ(hash_of(read_file(copy + "/" + file)), hash) << file;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Destinations, KilledRuns, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "OtherFileSystem" : "SameFileSystem"; });

// ---------------------------------------------------------------------------
// A full disk

TEST_F(ProgramCopy, FullDiskReportsEachFileAndKeepsWholeCopies) {
    fs::create_directories(dst);
    const Mount tmpfs("-t tmpfs -o size=2m tmpfs", dst);
    if (!tmpfs.mounted()) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
    std::map<std::string, std::string> version1;
    version1["a.txt"] = "a";
    version1["sub/b.txt"] = "b";
    for (int i = 0; i < 8; ++i) {
        const std::string file = "big/" + std::to_string(i) + ".bin";
        version1[file] = noise(384 << 10, i + 1);
        write_version(src + "/" + file, version1[file], 0);
    }
    store_settings(src, dst);

    // More than fits: some files are reported, each once, and counted in
    // one line; the rest are whole.
    const Outcome first = run();
    EXPECT_EQ(first.exit_code, 3) << first.err;
    std::set<std::string> copied_first;
    const auto failed_first = reported_files(first, src, dst);
    EXPECT_EQ(first.err_lines().back(), full_line(dst, failed_first.size()));
    for (const std::string& line : first.err_lines())
        EXPECT_TRUE(line.ends_with(std::string(": ") + std::strerror(ENOSPC)) || line.find(" is full: ") != line.npos)
            << line;
    for (const auto& [file, bytes] : version1) {
        const std::string copy = dst + "/0000/" + file;
        if (failed_first.contains(file)) {
            EXPECT_EQ(failed_first.count(file), 1U) << file;
            EXPECT_FALSE(fs::exists(fs::symlink_status(copy))) << file;
        } else if (read_file(copy) == bytes) {
            copied_first.insert(file);
        } else {
            ADD_FAILURE() << "neither reported nor copied whole: " << file;
        }
    }
    EXPECT_EQ(temporaries_below(dst), std::vector<std::string>{});
    EXPECT_EQ(log_entries(), pass_entry(10, src, dst));  // the failed files are counted

    // Every big file changed: the copies kept are whole, old or new.
    std::map<std::string, std::string> version2 = version1;
    for (int i = 0; i < 8; ++i) {
        const std::string file = "big/" + std::to_string(i) + ".bin";
        version2[file] = noise(384 << 10, i + 101);
        write_version(src + "/" + file, version2[file], 1);
    }
    const Outcome second = run();
    EXPECT_EQ(second.exit_code, 3) << second.err;
    const auto failed_second = reported_files(second, src, dst);
    std::set<std::string> not_copied;
    for (const auto& [file, bytes] : version2) {
        const std::string copy = dst + "/0000/" + file;
        if (!fs::exists(fs::symlink_status(copy))) {
            EXPECT_FALSE(copied_first.contains(file)) << "an earlier copy was lost: " << file;
            not_copied.insert(file);
        } else if (read_file(copy) != bytes) {
            EXPECT_TRUE(read_file(copy) == version1[file]) << "torn: " << file;
            not_copied.insert(file);
        }
    }
    // The first few are named, and all of them counted.
    for (const std::string& file : failed_second) EXPECT_TRUE(not_copied.contains(file)) << file;
    EXPECT_EQ(failed_second.size(), std::min<std::size_t>(not_copied.size(), 5));
    EXPECT_EQ(second.err_lines().back(), full_line(dst, not_copied.size()));
    EXPECT_EQ(temporaries_below(dst), std::vector<std::string>{});
}

// A disk with no file left to make is as full as one without bytes, on
// every run: the program's own files of the destination (its journal) are
// never made either, and that is no reason of the files' own.
TEST_F(ProgramCopy, DiskWithoutRoomForFilesIsFullEveryRun) {
    fs::create_directories(dst);
    const Mount tmpfs("-t tmpfs -o size=8m,nr_inodes=40 tmpfs", dst);
    if (!tmpfs.mounted()) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
    for (int i = 0; i < 60; ++i) write_version(src + "/d/f" + std::to_string(i), std::to_string(i), -1);
    store_settings(src, dst);
    for (int run_number = 1; run_number <= 3; ++run_number) {
        SCOPED_TRACE(run_number);
        const Outcome outcome = run();
        EXPECT_EQ(outcome.exit_code, 3);
        const auto named = reported_files(outcome, src, dst);
        std::size_t missing = 0;
        for (const std::string& file : files_below(src, ""))
            if (read_file(dst + "/0000/" + file) != read_file(src + "/" + file)) ++missing;
        EXPECT_GT(missing, 5U);
        EXPECT_EQ(named.size(), 5U) << outcome.err;
        for (const std::string& line : outcome.err_lines())
            EXPECT_TRUE(line.ends_with(std::string(": ") + std::strerror(ENOSPC)) || line == full_line(dst, missing))
                << line;
        EXPECT_EQ(outcome.err_lines().back(), full_line(dst, missing));
    }
}

// A small ext4 disk at <tmp>/disk, the destination <tmp>/disk/bk.
class NearlyFullDisk : public ProgramCopy {
protected:
    void SetUp() override {
        if (!disk.mounted()) GTEST_SKIP() << disk.failure();
    }

    // Fills the disk, by a file of its own, until `bytes` are left free.
    void leave_free(std::int64_t bytes) {
        const std::string filler = dir / "disk/filler";
        fs::remove(filler);
        const std::int64_t free = static_cast<std::int64_t>(fs::space(dir / "disk").available);
        ASSERT_GT(free, bytes);
        ASSERT_EQ(testing_support::shell("fallocate -l " + std::to_string(free - bytes) + " " + filler), 0);
    }

    const testing_support::DiskImage disk{testing_support::kExt4, dir / "disk.img", dir / "disk", 24};
    const std::string to = dir / "disk/bk";
};

// Five changed files of one folder, with room for one more file on the disk:
// each new copy is placed before the next one is begun, so all five are
// replaced. One that does not fit even then keeps its earlier copy and is
// reported, with a line that says the disk is full.
TEST_F(NearlyFullDisk, ChangedFilesNeedOneFilesRoomAndOneThatDoesNotFitKeepsItsCopy) {
    std::map<std::string, std::string> files;
    for (int i = 0; i < 5; ++i) {
        const std::string file = "f/" + std::to_string(i) + ".bin";
        write_version(src + "/" + file, files[file] = noise(3 << 20, i + 1), -2);
    }
    store_settings(src, to);
    Outcome outcome = run();
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
    ASSERT_NO_FATAL_FAILURE(leave_free((3 << 20) + (700 << 10)));

    for (auto& [file, bytes] : files) write_version(src + "/" + file, bytes = noise(3 << 20, hash_of(file)), -1);
    outcome = run();
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    for (const auto& [file, bytes] : files) EXPECT_TRUE(read_file(to + "/0000/" + file) == bytes) << file;

    write_version(src + "/f/2.bin", noise(6 << 20, 7), 0);
    outcome = run();
    EXPECT_EQ(outcome.exit_code, 3);
    EXPECT_EQ(outcome.err, cannot_copy(src + "/f/2.bin", ENOSPC) + "\n" + full_line(to, 1) + "\n");
    for (const auto& [file, bytes] : files) EXPECT_TRUE(read_file(to + "/0000/" + file) == bytes) << file;
    EXPECT_EQ(temporaries_below(to), std::vector<std::string>{});
}

// Thousands of small changed files in many folders with little room left:
// the copies waiting for one flush together stay within the room, each
// counted as the whole block it takes, and every one is replaced.
TEST_F(NearlyFullDisk, ManySmallChangedFilesAreAllReplaced) {
    constexpr int kFiles = 3000;
    for (int i = 0; i < kFiles; ++i)
        write_version(src + "/d" + std::to_string(i / 100) + "/f" + std::to_string(i), "old " + std::to_string(i), -2);
    store_settings(src, to);
    ASSERT_EQ(run().exit_code, 0);
    ASSERT_NO_FATAL_FAILURE(leave_free(400 << 10));
    for (int i = 0; i < kFiles; ++i)
        write_version(src + "/d" + std::to_string(i / 100) + "/f" + std::to_string(i), "new " + std::to_string(i), -1);
    const Outcome outcome = run();
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
    for (int i = 0; i < kFiles; i += 97)
        EXPECT_EQ(read_file(to + "/0000/d" + std::to_string(i / 100) + "/f" + std::to_string(i)), "new " + std::to_string(i));
    EXPECT_EQ(temporaries_below(to), std::vector<std::string>{});
}

// A tree of thousands of files onto a disk that fills after a few hundred:
// each pass, the history folder's and the day folder's, stops copying when
// the disk is full, names a few files and counts the rest in one line.
TEST_F(NearlyFullDisk, FillingUpStopsEachPassWithOneLine) {
    constexpr int kFiles = 2000;
    for (int i = 0; i < kFiles; ++i)
        write_version(src + "/d" + std::to_string(i / 100) + "/f" + std::to_string(i), noise(20'000, i), -1);
    fs::remove(src + "/a.txt");
    fs::remove_all(src + "/sub");
    ASSERT_NO_FATAL_FAILURE(leave_free(4 << 20));
    store_settings(src, to, 1, 1);  // a day folder every day

    const Outcome outcome = run();
    EXPECT_EQ(outcome.exit_code, 3);
    std::vector<std::string> summaries;
    std::size_t listed = 0;
    for (const std::string& line : outcome.err_lines()) {
        if (line.find(" is full: ") != line.npos) summaries.push_back(line);
        else if (line.ends_with(std::string(": ") + std::strerror(ENOSPC))) ++listed;
        else ADD_FAILURE() << line;
    }
    EXPECT_LE(listed, 10U);
    // Each line counts the files of its pass that have no copy.
    std::vector<std::string> expected;
    for (const auto& folder : fs::directory_iterator(to)) {
        if (!folder.is_directory() || folder.path().filename().string().starts_with(".")) continue;
        const auto copied = files_below(folder.path().string(), "");
        std::size_t missing = 0;
        for (int i = 0; i < kFiles; ++i) {
            const std::string file = "d" + std::to_string(i / 100) + "/f" + std::to_string(i);
            if (!copied.contains(file)) ++missing;
            else EXPECT_TRUE(read_file(folder.path() / file) == noise(20'000, i)) << file;
        }
        if (missing > 0) expected.push_back(full_line(to, missing));
    }
    // A day pass that the full disk left without a file made no folder.
    if (expected.size() == 1) expected.push_back(full_line(to, kFiles));
    EXPECT_EQ(expected.size(), 2U) << "both passes fill the disk";
    std::sort(expected.begin(), expected.end());
    std::sort(summaries.begin(), summaries.end());
    EXPECT_EQ(summaries, expected);
}

// ---------------------------------------------------------------------------
// Special files where the program reads or writes its own files

struct OwnFile {
    const char* name;
    bool in_current_folder;  // else beside the program
    const char* file;
    bool valid_settings;     // beside the program
};

void PrintTo(const OwnFile& row, std::ostream* out) { *out << row.name; }

class FifoAsOwnFile : public ProgramTest, public testing::WithParamInterface<OwnFile> {};

TEST_P(FifoAsOwnFile, FailsAtOnceInsteadOfWaiting) {
    const OwnFile& row = GetParam();
    if (row.valid_settings) store_settings(src, dst);
    const std::string fifo = (row.in_current_folder ? cwd : prog) + "/" + row.file;
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);

    const Outcome outcome = run("", 10);
    ASSERT_NE(outcome.exit_code, 124) << "the program waited on the FIFO";
    EXPECT_EQ(outcome.exit_code, 1) << outcome.err;
    EXPECT_TRUE(outcome.err.starts_with("tarvo: ")) << outcome.err;
}

INSTANTIATE_TEST_SUITE_P(Files, FifoAsOwnFile,
                         testing::Values(OwnFile{"SettingsBesideProgram", false, "Tarvo.txt", false},
                                         OwnFile{"SettingsInCurrentFolder", true, "Tarvo.txt", false},
                                         OwnFile{"LogBesideProgram", false, "Tarvo.log", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A tree deeper than the file handles the program may hold

TEST_F(ProgramCopy, DeepTreeIsCopiedWithFewFileHandles) {
    constexpr int kDepth = 300;
    std::string folder;
    for (int i = 0; i < kDepth; ++i) {
        folder += "d/";
        write_file(src + "/" + folder + "f.txt", std::to_string(i));
    }
    store_settings(src, dst);

    const Outcome outcome = run("sh -c 'ulimit -n 64 && exec \"$@\"' sh");
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
    folder.clear();
    for (int i = 0; i < kDepth; ++i) {
        folder += "d/";
        if (read_file(dst + "/0000/" + folder + "f.txt") != std::to_string(i)) {
            ADD_FAILURE() << "not copied at depth " << i + 1;
            break;
        }
    }
}

}  // namespace
