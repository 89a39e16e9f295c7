// The built program's copies end to end are true to their sources: a file
// rewritten while it is copied, new folders seen only whole however the run
// is killed, the user's files named like the program's temporaries, folder
// permission bits, sparse files, disks whose clocks are coarse, and
// destinations with a default ACL.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "support/disk_image.h"
#include "support/noise.h"
#include "support/program.h"
#include "support/shell.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::can_run_as_nobody;
using testing_support::capture;
using testing_support::Captured;
using testing_support::DiskFormat;
using testing_support::DiskImage;
using testing_support::hand_to_nobody;
using testing_support::kAsNobody;
using testing_support::Mount;
using testing_support::noise;
using testing_support::Outcome;
using testing_support::ProgramTest;
using testing_support::read_file;
using testing_support::sh_quoted;
using testing_support::shell;
using testing_support::start_program;
using testing_support::wait_for;
using testing_support::write_file;

// Names with this prefix count as the program's temporaries in tree_of, temporaries_below and
// partial_new_folder; one test gives user files the same prefix.
constexpr char kTempPrefix[] = ".tarvo-part-";
constexpr char kNoNobody[] = "running the program as user nobody needs root and a working setpriv";

// lstat does not follow a final symlink; on failure the struct is zeroed, so a missing path reads
// as size 0 and mode "0000" instead of an error.
struct stat stat_of(const std::string& path) {
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0) st = {};
    return st;
}

// Exact to the nanosecond: 5.000000001 and 5.000000000 are different times.
bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// The permission bits in octal, as chmod takes them.
std::string octal(unsigned mode) {
    // A mode masked to 07777 prints as at most four octal digits, e.g. 0755 as "0755" and 01777 as
    // "1777", so 8 bytes leave room for the terminator.
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode);
    return text;
}

// Drops the file-type bits and keeps setuid, setgid, sticky and rwx.
std::string mode_of(const std::string& path) { return octal(stat_of(path).st_mode & 07777); }

// Which file is there and whether anything touched it: its inode and change time.
std::string identity_of(const std::string& path) {
    // A replaced file gets a new inode, and one that was rewritten, chmodded or retimed gets a new
    // change time, so an equal string shows the copy was not touched.
    const struct stat st = stat_of(path);
    char text[64];
    std::snprintf(text, sizeof text, "inode %llu changed %lld.%09ld", static_cast<unsigned long long>(st.st_ino),
                  static_cast<long long>(st.st_ctim.tv_sec), st.st_ctim.tv_nsec);
    return text;
}

// Gives `path` a modification time `seconds` ago with a fraction of a second
// that no coarse clock keeps, so that it is long settled.
void make_old(const std::string& path, int seconds) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // UTIME_OMIT keeps the access time; with seconds 3600 the new mtime is an hour ago plus
    // .123456789.
    const timespec times[2] = {{0, UTIME_OMIT}, {now.tv_sec - seconds, 123456789}};
    // AT_SYMLINK_NOFOLLOW retimes a link itself and not its target.
    if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) ADD_FAILURE() << "utimensat " << path;
}

// Only regular files are aged; folders keep their times.
void make_files_old(const std::string& root, int seconds) {
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) make_old(entry.path().string(), seconds);
}

// Every folder ("name/") and file (its bytes) below `root` by relative path,
// the program's temporaries passed over.
std::map<std::string, std::string> tree_of(const std::string& root) {
    std::map<std::string, std::string> tree;
    // A missing root gives an empty map, so first_difference reports the source's first entry as
    // missing.
    if (!fs::exists(root)) return tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string relative = fs::relative(it->path(), root).string();
        // A temporary is recorded neither as a file nor as a folder, and recursion into it is
        // disabled so that nothing inside it is listed.
        if (it->path().filename().string().starts_with(kTempPrefix))
            it.disable_recursion_pending();
        else if (it->is_directory())
            tree[relative + "/"] = "";
        else
            tree[relative] = read_file(it->path());
    }
    return tree;
}

// The first difference of `copy` from `source`, "" when equal.
std::string first_difference(const std::map<std::string, std::string>& source,
                             const std::map<std::string, std::string>& copy) {
    // Missing or differing entries are found first, in the source's sorted order, and extra ones
    // after: source {a, b/} against copy {a, c} gives "missing b/".
    for (const auto& [path, bytes] : source) {
        const auto it = copy.find(path);
        if (it == copy.end()) return "missing " + path;
        if (it->second != bytes) return "differs " + path;
    }
    for (const auto& [path, bytes] : copy)
        if (!source.contains(path)) return "extra " + path;
    return "";
}

// Entries anywhere below `root` named like the program's temporaries.
std::vector<std::string> temporaries_below(const std::string& root) {
    // Unlike tree_of, this walk still descends into temporary folders, so temporaries nested
    // inside them are found too.
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.path().filename().string().starts_with(kTempPrefix)) found.push_back(entry.path().string());
    return found;
}

// The folders below `root`, "" for itself, temporaries passed over.
std::set<std::string> folders_of(const std::string& root) {
    // "" stands for root itself; "f3/deep/" from tree_of becomes "f3/deep".
    std::set<std::string> folders{""};
    for (const auto& [path, bytes] : tree_of(root))
        if (path.ends_with('/')) folders.insert(path.substr(0, path.size() - 1));
    return folders;
}

// The first folder under its own name below `copy` (itself included) that is
// not among `earlier` and is not a whole copy of its source; "" when none.
std::string partial_new_folder(const std::string& copy, const std::string& source,
                               const std::set<std::string>& earlier, const std::string& relative = "") {
    const std::string here = relative.empty() ? copy : copy + "/" + relative;
    // A path that is absent, or that is a link to a folder, counts as fine: a new folder that was
    // never made is not partial.
    if (!fs::is_directory(fs::symlink_status(here))) return "";
    const std::string there = relative.empty() ? source : source + "/" + relative;
    // A folder not present before must match its source completely; that comparison covers every
    // new folder inside it, so the walk stops here.
    if (!earlier.contains(relative)) {
        const std::string difference = first_difference(tree_of(there), tree_of(here));
        return difference.empty() ? "" : here + " is partial: " + difference;
    }
    // A folder that existed before is searched only for new subfolders below it; its files are not
    // compared here.
    for (const auto& entry : fs::directory_iterator(here)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(kTempPrefix) || entry.symlink_status().type() != fs::file_type::directory) continue;
        const std::string found =
            partial_new_folder(copy, source, earlier, relative.empty() ? name : relative + "/" + name);
        if (!found.empty()) return found;
    }
    return "";
}

class Fidelity : public ProgramTest {
protected:
    // Folders whose bits lock out their owner are still removed afterwards.
    ~Fidelity() override { shell("chmod -R u+rwX " + sh_quoted(dir.str()) + " 2>/dev/null"); }
};

// ---------------------------------------------------------------------------
// A file rewritten while it is copied

struct Rewrite {
    const char* name;
    // by_rename replaces the whole file in one step; in place, bytes change under a reader while
    // the size stays the same.
    bool by_rename;  // else overwritten in place, keeping its size
};

void PrintTo(const Rewrite& row, std::ostream* out) { *out << row.name; }

void overwrite_in_place(const std::string& path, const std::string& bytes) {
    // Opened without O_TRUNC, so the size never changes and a reader can meet a mix of the old and
    // new bytes; the data goes out in 1 MiB pwrites at their own offsets.
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return ADD_FAILURE() << "open " << path;
    constexpr std::size_t kChunk = 1 << 20;
    for (std::size_t at = 0; at < bytes.size(); at += kChunk)
        if (pwrite(fd, bytes.data() + at, std::min(kChunk, bytes.size() - at), static_cast<off_t>(at)) < 0) break;
    close(fd);
}

class ChangingSource : public Fidelity, public testing::WithParamInterface<Rewrite> {};

TEST_P(ChangingSource, IsCopiedWholeOrReportedWithTheEarlierCopyKept) {
    // 128 MiB so that copying it takes long enough for rewrites to land during the copy.
    constexpr std::size_t kSize = 128 << 20;
    const std::string file = src + "/big.bin";
    const std::string copy = dst + "/0000/big.bin";
    std::vector<std::string> versions;
    for (int v = 0; v < 4; ++v) versions.push_back(noise(kSize, v + 1));
    write_file(file, versions[0]);
    // The first version is settled an hour ago before the first run copies it.
    make_old(file, 3600);
    store_settings(src, dst);
    const Outcome first = run();
    ASSERT_EQ(first.exit_code, 0) << first.err;
    ASSERT_TRUE(read_file(copy) == versions[0]);
    // Kept so that a run reporting the change can be shown not to have touched the earlier copy.
    const struct stat earlier = stat_of(copy);

    // The other versions in turn, without a pause, from before the run starts
    // until it ends.
    std::atomic<bool> stop{false};
    std::atomic<int> rewrites{0};
    std::thread writer([&] {
        for (int k = 0; !stop; ++k) {
            // Cycles through versions 1, 2, 3 and back to 1 (k = 3 gives 1), never version 0, so a
            // copy equal to versions[0] can only be the earlier copy kept.
            const std::string& bytes = versions[1 + k % 3];
            if (GetParam().by_rename) {
                // The new bytes are written outside src and then renamed over the file, so the
                // source path always names a whole version.
                write_file(dir / "next.bin", bytes);
                fs::rename(dir / "next.bin", file);
            } else {
                overwrite_in_place(file, bytes);
            }
            ++rewrites;
        }
    });
    while (rewrites == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const Outcome outcome = run();
    stop = true;
    writer.join();

    const std::string copied = read_file(copy);
    // Two outcomes pass: exit 3 with the report and the earlier copy kept unchanged, or exit 0
    // with one whole version and no torn mix.
    if (outcome.exit_code == 3) {
        EXPECT_EQ(outcome.err, "tarvo: cannot copy " + file + ": it changed while it was copied\n");
        EXPECT_TRUE(copied == versions[0]) << "the earlier copy was not kept";
        EXPECT_TRUE(same_time(stat_of(copy).st_mtim, earlier.st_mtim)) << "the earlier copy was touched";
    } else {
        EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
        EXPECT_EQ(outcome.err, "");
        EXPECT_TRUE(copied == versions[1] || copied == versions[2] || copied == versions[3])
            << "torn copy passed off as copied";
    }
    // The other file is copied whatever happens to the changing one.
    EXPECT_EQ(read_file(dst + "/0000/a.txt"), "a");
    EXPECT_EQ(temporaries_below(dst), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Writers, ChangingSource,
                         testing::Values(Rewrite{"OverwrittenInPlace", false}, Rewrite{"ReplacedByRename", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Runs killed while new folders fill

// 200 folders of a few files; every `deeper`-th with two deeper levels and
// a folder that holds only a folder. `tag` names the folders.
void write_wide_tree(const std::string& root, const std::string& tag, int deeper) {
    // Sizes are 500 + ((d*4+f)*37 % 20000): d=0,f=1 gives 537 bytes and d=199,f=3 gives 10063.
    for (int d = 0; d < 200; ++d) {
        const std::string folder = root + "/" + tag + std::to_string(d);
        for (int f = 0; f < 4; ++f)
            write_file(folder + "/" + std::to_string(f) + ".txt", noise(500 + (d * 4 + f) * 37 % 20000, d * 4 + f));
        // deeper 10 gives f0, f10 … f190; deeper 1 gives every folder.
        if (d % deeper == 0) {
            write_file(folder + "/deep/er/x.bin", noise(64 << 10, d));
            // "only" holds nothing but a folder, which must also appear whole or not at all.
            write_file(folder + "/only/folder/y.txt", tag + std::to_string(d));
        }
    }
}

// Kills the program at 30 points spread over `full_run`, each time after
// `reset` readied the destination, and asks `check` what each kill left;
// stops at the first fault.
void kill_at_many_points(const std::string& program, const std::string& cwd,
                         std::chrono::steady_clock::duration full_run, const std::function<void()>& reset,
                         const std::function<std::string()>& check) {
    constexpr int kKills = 30;
    for (int i = 1; i <= kKills; ++i) {
        reset();
        const pid_t pid = start_program(program, cwd);
        // The i-th kill comes i/31 of the way through, from 1/31 to 30/31, so none falls exactly
        // at the start or at the end.
        std::this_thread::sleep_for(full_run * i / (kKills + 1));
        // SIGKILL cannot be caught, so the program gets no chance to clean up.
        kill(pid, SIGKILL);
        wait_for(pid, 10);
        const std::string fault = check();
        // Stops at the first fault, so one broken kill point gives a single failure.
        if (!fault.empty()) {
            ADD_FAILURE() << "killed at " << i << "/" << kKills + 1 << " of a run: " << fault;
            return;
        }
    }
}

std::chrono::steady_clock::duration timed_run(const std::string& program, const std::string& cwd) {
    // Times one complete run, which must exit 0 within 60, to spread the kills over it.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(wait_for(start_program(program, cwd), 60), 0);
    return std::chrono::steady_clock::now() - started;
}

TEST_F(Fidelity, KilledFreshPassShowsTheHistoryFolderOnlyWhole) {
    write_wide_tree(src, "f", 10);
    store_settings(src, dst, 1, 0, 0);  // no log
    const std::string program = prog + "/tarvo";
    // The timed run also makes the reference copy compared just below.
    const auto full_run = timed_run(program, cwd);
    const auto source = tree_of(src);
    ASSERT_EQ(first_difference(source, tree_of(dst + "/0000")), "");

    // Each kill meets a fresh first pass; with no earlier folders, 0000 itself must be absent or
    // whole.
    kill_at_many_points(
        program, cwd, full_run, [&] { fs::remove_all(dst); },
        [&] { return partial_new_folder(dst + "/0000", src, {}); });
    // One uninterrupted run after all the kills must finish the copy and leave no temporaries,
    // including any a kill left behind.
    EXPECT_EQ(wait_for(start_program(program, cwd), 60), 0);
    EXPECT_EQ(first_difference(source, tree_of(dst + "/0000")), "");
    EXPECT_EQ(temporaries_below(dst), std::vector<std::string>{});
}

TEST_F(Fidelity, KilledPassShowsNewSubfoldersOnlyWhole) {
    write_wide_tree(src, "f", 10);
    make_files_old(src, 3600);  // settled: the later runs copy only what is new
    store_settings(src, dst, 1, 0, 0);
    const std::string program = prog + "/tarvo";
    ASSERT_EQ(wait_for(start_program(program, cwd), 60), 0);
    // Only folders missing from this set are judged by the kills below.
    const std::set<std::string> earlier = folders_of(dst + "/0000");
    const std::string kept = dir / "kept";
    // cp -a keeps times and modes, so each restore brings back the destination exactly as the
    // first run left it.
    ASSERT_EQ(shell("cp -a " + sh_quoted(dst) + " " + sh_quoted(kept)), 0);
    const auto restore = [&] {
        fs::remove_all(dst);
        ASSERT_EQ(shell("cp -a " + sh_quoted(kept) + " " + sh_quoted(dst)), 0);
    };

    // New folders at the top and inside earlier ones, some holding only folders.
    write_wide_tree(src, "n", 1);
    // Folders f0, f3 … f198 (67 of them) get added/more, where "added" holds only a folder.
    for (int d = 0; d < 200; d += 3) write_file(src + "/f" + std::to_string(d) + "/added/more/z.txt", "z");
    // Aged again so the new files are settled too.
    make_files_old(src, 3600);
    // Restored first so the timed run copies the same things each killed run will.
    restore();
    const auto full_run = timed_run(program, cwd);
    const auto source = tree_of(src);
    ASSERT_EQ(first_difference(source, tree_of(dst + "/0000")), "");

    kill_at_many_points(program, cwd, full_run, restore,
                        [&] { return partial_new_folder(dst + "/0000", src, earlier); });
}

// ---------------------------------------------------------------------------
// The user's files named like the program's temporaries

TEST_F(Fidelity, FilesNamedLikeTemporariesAreKeptAsTheUsersOwn) {
    std::map<std::string, std::string> files;
    // Three names with this prefix, at the top and in sub: six files in all.
    for (const char* folder : {"", "sub/"})
        for (const char* name : {".tarvo-part-notes.txt", ".tarvo-part-999999-1", ".tarvo-part-1-2"}) {
            const std::string file = std::string(folder) + name;
            files[file] = "the user's own " + file;
            write_file(src + "/" + file, files[file]);
        }
    make_files_old(src, 3600);
    store_settings(src, dst);
    const std::string copy = dst + "/0000/";

    Outcome outcome = run();
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
    // The identity of each copy after the first run, compared after the second.
    std::map<std::string, std::string> identities;
    for (const auto& [file, bytes] : files) {
        EXPECT_EQ(read_file(copy + file), bytes) << file;
        identities[file] = identity_of(copy + file);
    }

    // Unchanged: the copies are left as they are.
    outcome = run();
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    for (const auto& [file, bytes] : files) {
        EXPECT_EQ(read_file(copy + file), bytes) << file;
        EXPECT_EQ(identity_of(copy + file), identities[file]) << "removed or copied again: " << file;
    }

    // Gone from the source: their copies stay, as every copy does.
    for (const auto& [file, bytes] : files) fs::remove(src + "/" + file);
    outcome = run();
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
    for (const auto& [file, bytes] : files) EXPECT_EQ(read_file(copy + file), bytes) << file;
}

// ---------------------------------------------------------------------------
// Folder permission bits, which bind every user but root

struct FolderBits {
    const char* name;
    unsigned mode;
};

void PrintTo(const FolderBits& row, std::ostream* out) { *out << row.name; }

// The bits under test and whether the program runs as nobody.
class FolderPermissions : public Fidelity,
                          public testing::WithParamInterface<std::tuple<FolderBits, bool>> {};

TEST_P(FolderPermissions, AreKeptAndLaterRunsStillCopyIntoTheFolder) {
    const auto& [row, as_nobody] = GetParam();
    if (as_nobody && !can_run_as_nobody()) GTEST_SKIP() << kNoNobody;
    const std::string folder = src + "/kept";
    const std::string copy = dst + "/0000/kept";
    write_file(folder + "/f.txt", "one");
    write_file(folder + "/inner/g.txt", "inner one");
    // Modes are set explicitly so that the expected "0644" and "0755" do not depend on the umask.
    fs::permissions(folder + "/f.txt", fs::perms(0644));
    fs::permissions(folder + "/inner", fs::perms(0755));
    // The folder's own bits are set last, since 0555 or 0500 would stop files being written into
    // it.
    fs::permissions(folder, fs::perms(row.mode));
    store_settings(src, dst);
    const std::string prefix = as_nobody ? kAsNobody : "";
    if (as_nobody) {
        // A failed handover ends the test here.
        ASSERT_NO_FATAL_FAILURE(hand_to_nobody(dir));
    }

    Outcome outcome = run(prefix);
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
    EXPECT_EQ(read_file(copy + "/f.txt"), "one");
    EXPECT_EQ(read_file(copy + "/inner/g.txt"), "inner one");
    EXPECT_EQ(mode_of(copy), octal(row.mode));
    EXPECT_EQ(mode_of(copy + "/f.txt"), "0644");
    EXPECT_EQ(mode_of(copy + "/inner"), "0755");

    // Changed files, a new file and a new folder go into the copy.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add);
    write_file(folder + "/f.txt", "two, longer");
    write_file(folder + "/inner/g.txt", "inner two, longer");
    write_file(folder + "/new.txt", "new");
    write_file(folder + "/added/h.txt", "added");
    fs::permissions(folder, fs::perms(row.mode));
    if (as_nobody) {
        // Handed over again after the new files were written.
        ASSERT_NO_FATAL_FAILURE(hand_to_nobody(dir));
    }
    outcome = run(prefix);
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(read_file(copy + "/f.txt"), "two, longer");
    EXPECT_EQ(read_file(copy + "/inner/g.txt"), "inner two, longer");
    EXPECT_EQ(read_file(copy + "/new.txt"), "new");
    EXPECT_EQ(read_file(copy + "/added/h.txt"), "added");
    // After writing into the copy of the folder, its bits must be row.mode again.
    EXPECT_EQ(mode_of(copy), octal(row.mode));
}

INSTANTIATE_TEST_SUITE_P(
    Folders, FolderPermissions,
    testing::Combine(testing::Values(FolderBits{"Private", 0700}, FolderBits{"ReadOnly", 0555},
                                     FolderBits{"OwnerReadOnly", 0500}),
                     testing::Bool()),
    [](const auto& info) {
        // Gives names such as "ReadOnlyAsNobody" and "PrivateAsRoot".
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "AsNobody" : "AsRoot");
    });

// ---------------------------------------------------------------------------
// Sparse files

bool same_bytes(const std::string& a, const std::string& b) {
    std::ifstream in_a(a, std::ios::binary), in_b(b, std::ios::binary);
    std::vector<char> buffer_a(1 << 20), buffer_b(1 << 20);
    while (in_a && in_b) {
        // Reads 1 MiB blocks of each file and returns false at the first block whose length or
        // bytes differ.
        in_a.read(buffer_a.data(), static_cast<std::streamsize>(buffer_a.size()));
        in_b.read(buffer_b.data(), static_cast<std::streamsize>(buffer_b.size()));
        if (in_a.gcount() != in_b.gcount() ||
            !std::equal(buffer_a.begin(), buffer_a.begin() + in_a.gcount(), buffer_b.begin()))
            return false;
    }
    // True only when both streams end together.
    return !in_a && !in_b;
}

// Whether the destination is a tmpfs, else the source's own file system.
class SparseFile : public Fidelity, public testing::WithParamInterface<bool> {};

TEST_P(SparseFile, IsCopiedWithItsHoles) {
    // A 1 GiB file with 4 KiB of data at 512 MiB and holes everywhere else.
    constexpr off_t kSize = off_t{1} << 30;
    constexpr off_t kDataAt = off_t{512} << 20;
    constexpr long kFewBytes = 1 << 20;
    fs::create_directories(dst);
    std::optional<Mount> tmpfs;
    if (GetParam()) {
        // Far too small for the file written out whole.
        tmpfs.emplace("-t tmpfs -o size=64m tmpfs", dst);
        if (!tmpfs->mounted()) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
    }
    const std::string file = src + "/sparse.bin";
    const std::string data = noise(4096, 7);
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, kSize), 0);
    ASSERT_EQ(pwrite(fd, data.data(), data.size(), kDataAt), static_cast<ssize_t>(data.size()));
    close(fd);
    // st_blocks counts 512-byte units; a source already using 1 MiB or more keeps no holes, so
    // there is nothing to test.
    if (stat_of(file).st_blocks * 512 >= kFewBytes) GTEST_SKIP() << "the source's file system keeps no holes";
    store_settings(src, dst);

    const Outcome outcome = run();
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    const std::string copy = dst + "/0000/sparse.bin";
    EXPECT_EQ(stat_of(copy).st_size, kSize);
    EXPECT_TRUE(same_bytes(file, copy));
    // The copy must be 1 GiB long and still have less than 1 MiB allocated.
    EXPECT_LT(stat_of(copy).st_blocks * 512, kFewBytes);
}

INSTANTIATE_TEST_SUITE_P(Destinations, SparseFile, testing::Bool(),
                         [](const auto& info) { return info.param ? "Tmpfs" : "SameFileSystem"; });

// ---------------------------------------------------------------------------
// Disks whose clocks are coarse

// A file rewritten with the same size within the second of the run before,
// on a disk that keeps times to the second, is copied again. Whether the
// destination is on that disk too.
class SameSecondRewrite : public Fidelity, public testing::WithParamInterface<bool> {};

TEST_P(SameSecondRewrite, IsCopied) {
    const DiskImage disk(testing_support::kExt4SmallInodes, dir / "source.img", dir / "disk");
    if (!disk.mounted()) GTEST_SKIP() << disk.failure();
    const std::string from = dir / "disk/src";
    // The true row puts the destination on the same coarse disk.
    const std::string to = GetParam() ? dir / "disk/bk" : dst;
    const std::string file = from + "/notes.txt";
    const std::string copy = to + "/0000/notes.txt";
    store_settings(from, to);

    // Up to five tries, each from an empty destination.
    for (int attempt = 0; attempt < 5; ++attempt) {
        fs::remove_all(to);
        // Right after a second begins, so that both runs fit in it.
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        // Sleeps to the start of the next second: at .3 s it sleeps 0.7 s.
        std::this_thread::sleep_for(std::chrono::nanoseconds(1'000'000'000 - now.tv_nsec));
        write_file(file, "one");
        const timespec written = stat_of(file).st_mtim;
        // A zero fraction shows the disk keeps times only to the second.
        ASSERT_EQ(written.tv_nsec, 0) << "the disk keeps times finer than a second";
        const Outcome first = run();
        ASSERT_EQ(first.exit_code, 0) << first.err;
        ASSERT_EQ(read_file(copy), "one");

        write_file(file, "two");
        // "two" has the size of "one"; only if both writes share one mtime does the test reach a
        // case that size and mtime cannot tell apart.
        if (!same_time(stat_of(file).st_mtim, written)) continue;  // the second was over: again
        const Outcome second = run();
        EXPECT_EQ(second.exit_code, 0) << second.err;
        EXPECT_EQ(second.err, "");
        EXPECT_EQ(read_file(copy), "two");
        return;
    }
    GTEST_SKIP() << "no run ended within the second its file was written in";
}

INSTANTIATE_TEST_SUITE_P(Destinations, SameSecondRewrite, testing::Bool(),
                         [](const auto& info) { return info.param ? "OnTheSameDisk" : "Elsewhere"; });

// Other bytes of the same size, with the copy's own times put back: what a
// copy left alone still holds afterwards and one made again does not.
std::string mark(const std::string& copy) {
    // Replaces the contents with '#' of the same size and puts the times back, so size and mtime
    // look unchanged; a copy made again loses the '#'.
    const struct stat before = stat_of(copy);
    const std::string marked(static_cast<std::size_t>(before.st_size), '#');
    write_file(copy, marked);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    // Fails when the disk cannot take back the exact mtime.
    if (utimensat(AT_FDCWD, copy.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0 ||
        !same_time(stat_of(copy).st_mtim, before.st_mtim))
        ADD_FAILURE() << "the copy's time could not be put back: " << copy;
    return marked;
}

class CoarseClockDestination : public Fidelity, public testing::WithParamInterface<DiskFormat> {};

TEST_P(CoarseClockDestination, UnchangedFilesAreLeftAloneAndChangedOnesCopied) {
    const DiskImage disk(GetParam(), dir / "destination.img", dir / "disk");
    if (!disk.mounted()) GTEST_SKIP() << disk.failure();
    const std::string defect = testing_support::rename_defect(dir / "disk");
    if (!defect.empty()) GTEST_SKIP() << "the " << GetParam().name << " driver here is unfaithful: " << defect;
    const std::string to = dir / "disk/bk";
    std::map<std::string, std::string> files{{"a.txt", "a"}, {"sub/b.txt", "b"}};
    files["c.bin"] = noise(100'000, 3);
    files["sub/deeper/d.txt"] = "d";
    // In map order a.txt, c.bin, sub/b.txt and sub/deeper/d.txt get ages of 3607, 3614, 3621 and
    // 3628 seconds.
    int age = 3600;
    for (const auto& [file, bytes] : files) {
        write_file(src + "/" + file, bytes);
        make_old(src + "/" + file, age += 7);  // settled, at odd seconds
    }
    store_settings(src, to);
    const std::string copy = to + "/0000/";

    Outcome outcome = run();
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
    ASSERT_EQ(outcome.err, "");
    std::map<std::string, std::string> expected;
    for (const auto& [file, bytes] : files) {
        ASSERT_TRUE(read_file(copy + file) == bytes) << file;
        // expected holds the '#' contents that a copy left alone keeps.
        expected[file] = mark(copy + file);
    }

    // With nothing changed, every '#' must survive the second run.
    outcome = run();
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    for (const auto& [file, bytes] : expected) EXPECT_TRUE(read_file(copy + file) == bytes) << "copied again: " << file;

    // "B" is the same size as "b", but its time differs from the earlier one, so only that file
    // must be copied again.
    write_file(src + "/sub/b.txt", "B");
    make_old(src + "/sub/b.txt", 1800);
    expected["sub/b.txt"] = "B";
    outcome = run();
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    for (const auto& [file, bytes] : expected) EXPECT_TRUE(read_file(copy + file) == bytes) << file;
}

INSTANTIATE_TEST_SUITE_P(Disks, CoarseClockDestination,
                         testing::Values(testing_support::kFat, testing_support::kExFat,
                                         testing_support::kExt4SmallInodes),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Names that a destination cannot keep apart

class FoldingDestination : public Fidelity, public testing::WithParamInterface<DiskFormat> {};

// Source names that differ only in case, on a disk that takes them for one
// (two files, two folders, a folder and a file): every run reports the
// second in byte order and ends with 3; what the first holds is kept, not
// made again, and never mixed with the second's.
TEST_P(FoldingDestination, SecondNameIsReportedEveryRunAndTheFirstKept) {
    const DiskImage disk(GetParam(), dir / "destination.img", dir / "disk");
    if (!disk.mounted()) GTEST_SKIP() << disk.failure();
    const std::string defect = testing_support::rename_defect(dir / "disk");
    if (!defect.empty()) GTEST_SKIP() << "the " << GetParam().name << " driver here is unfaithful: " << defect;
    // Clashes: two files in sub, the folders Pics and pics, and a folder Notes with a file notes.
    write_file(src + "/sub/File.txt", "first");
    write_file(src + "/sub/file.txt", "second!");
    write_file(src + "/sub/other.txt", "other");
    write_file(src + "/Pics/same", "P");
    write_file(src + "/Pics/onlyP", "keep");
    // Were pics merged into Pics, Pics/same would read "p, changed".
    write_file(src + "/pics/same", "p, changed");
    write_file(src + "/pics/onlyp", "other");
    write_file(src + "/Notes/n", "n");
    write_file(src + "/notes", "a file");
    // Beyond ASCII: "Été.txt" and "été.txt", Cyrillic "Дом" and "дом".
    write_file(src + "/\xc3\x89t\xc3\xa9.txt", "first");
    write_file(src + "/\xc3\xa9t\xc3\xa9.txt", "second!");
    write_file(src + "/\xd0\x94\xd0\xbe\xd0\xbc/a", "first");
    write_file(src + "/\xd0\xb4\xd0\xbe\xd0\xbc/a", "second!");
    make_files_old(src, 3600);
    const std::string to = dir / "disk/bk";
    store_settings(src, to);
    // getline strips the newline, so the expected lines have none.
    const auto cannot_hold = [&](const std::string& path, const std::string& name, const std::string& kept) {
        return "tarvo: cannot copy " + src + path + ": the destination cannot hold both " + name + " and " + kept;
    };
    // ASCII capitals sort before lower case ('F' 0x46 before 'f' 0x66), so the lower-case name of
    // each pair is the one reported.
    const std::set<std::string> lines{
        cannot_hold("/sub/file.txt", "file.txt", "File.txt"),
        cannot_hold("/pics", "pics", "Pics"),
        cannot_hold("/notes", "notes", "Notes"),
        cannot_hold("/\xc3\xa9t\xc3\xa9.txt", "\xc3\xa9t\xc3\xa9.txt", "\xc3\x89t\xc3\xa9.txt"),
        cannot_hold("/\xd0\xb4\xd0\xbe\xd0\xbc", "\xd0\xb4\xd0\xbe\xd0\xbc", "\xd0\x94\xd0\xbe\xd0\xbc")};
    // What the first name of each pair holds must stay as it is.
    const std::map<std::string, std::string> kept{{"sub/other.txt", "other"},
                                                  {"Pics/same", "P"},
                                                  {"Pics/onlyP", "keep"},
                                                  {"Notes/n", "n"},
                                                  {"\xc3\x89t\xc3\xa9.txt", "first"},
                                                  {"\xd0\x94\xd0\xbe\xd0\xbc/a", "first"}};
    std::string marked;
    // Three runs: each must report the same clashes again.
    for (int run_number = 1; run_number <= 3; ++run_number) {
        SCOPED_TRACE(run_number);
        const Outcome outcome = run();
        EXPECT_EQ(outcome.exit_code, 3);
        std::set<std::string> seen;
        std::istringstream err(outcome.err);
        // Compared as a set, so the order of the lines is not checked.
        for (std::string line; std::getline(err, line);) seen.insert(line);
        EXPECT_EQ(seen, lines) << outcome.err;
        for (const auto& [file, bytes] : kept) EXPECT_EQ(read_file(to + "/0000/" + file), bytes) << file;
        std::set<std::string> in_pics;  // as the disk lists them: it finds any case
        for (const auto& entry : fs::directory_iterator(to + "/0000/Pics")) in_pics.insert(entry.path().filename());
        // Only Pics's own entries: onlyp from pics must not appear.
        EXPECT_EQ(in_pics, (std::set<std::string>{"onlyP", "same"}));
        // The first run marks File.txt; the later runs must leave the mark, showing it was not
        // copied again.
        if (run_number == 1) {
            EXPECT_EQ(read_file(to + "/0000/sub/File.txt"), "first");
            marked = mark(to + "/0000/sub/File.txt");
        } else {
            EXPECT_EQ(read_file(to + "/0000/sub/File.txt"), marked) << "copied again";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Disks, FoldingDestination, testing::Values(testing_support::kFat, testing_support::kExFat),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A destination whose default ACL narrows what new files get

struct DefaultAclRow {
    const char* name;
    // Passed to setfacl as one argument after -d -m.
    const char* acl;  // as setfacl -d -m takes it
};

void PrintTo(const DefaultAclRow& row, std::ostream* out) { *out << row.name; }

class DefaultAcl : public Fidelity, public testing::WithParamInterface<DefaultAclRow> {};

TEST_P(DefaultAcl, CopiesGetTheSourceBitsAndAreLeftAloneNextRun) {
    fs::create_directories(dst);
    // Rows are skipped where the file system takes no default ACL.
    const Captured set = capture("setfacl -d -m " + std::string(GetParam().acl) + " " + sh_quoted(dst));
    if (set.exit_code != 0) GTEST_SKIP() << "no default ACL can be set here: " << set.output;
    // run.sh gives one file execute bits.
    write_file(src + "/run.sh", "#!/bin/sh\n");
    const std::map<std::string, unsigned> files{{"a.txt", 0644}, {"run.sh", 0755}, {"sub/b.txt", 0644}};
    for (const auto& [file, mode] : files) fs::permissions(src + "/" + file, fs::perms(mode));
    fs::permissions(src + "/sub", fs::perms(0755));
    make_files_old(src, 3600);
    store_settings(src, dst);
    const std::string copy = dst + "/0000/";

    Outcome outcome = run();
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
    EXPECT_EQ(mode_of(copy + "sub"), "0755");
    std::map<std::string, std::string> identities;
    for (const auto& [file, mode] : files) {
        // Each copy carries its source's bits, not the ones the default ACL narrows new files to.
        EXPECT_EQ(mode_of(copy + file), octal(mode)) << file;
        identities[file] = identity_of(copy + file);
    }

    // Copies whose bits the ACL touched must not count as changed on the next run.
    outcome = run();
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    for (const auto& [file, mode] : files)
        EXPECT_EQ(identity_of(copy + file), identities[file]) << "copied again: " << file;
}

// The second ACL also names nobody and a mask.
INSTANTIATE_TEST_SUITE_P(
    Acls, DefaultAcl,
    testing::Values(DefaultAclRow{"OthersGetNothing", "u::rwx,g::rx,o::-"},
                    DefaultAclRow{"NamedUserAndMask", "u::rwx,u:nobody:rwx,g::rx,m::rx,o::-"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
