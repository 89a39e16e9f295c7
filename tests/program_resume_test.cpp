// The built program stopped and killed at each step of a pass, then run again
// on the same day or, under faketime, on the next: a partial new folder is
// taken over by the next new folder, whatever its name, and every other
// temporary the program made is removed wherever it lies, even where its
// folder's bits shut its owner out; the lock file's note never says that a
// run ended cleanly while one is left. Copies are slowed by one test seam and
// held at named points by another, so that each cut lands where it is meant.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/disk_image.h"
#include "support/program.h"
#include "support/shell.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::can_run_as_nobody;
using testing_support::capture;
using testing_support::hand_to_nobody;
using testing_support::Outcome;
using testing_support::ProgramTest;
using testing_support::read_file;
using testing_support::sh_quoted;
using testing_support::shell;
using testing_support::wait_for;
using testing_support::write_file;

constexpr char kPart[] = ".tarvo-part-";
constexpr char kNoNobody[] = "running the program as user nobody needs root and a working setpriv";
constexpr char kNoFaketime[] = "faketime is not installed";

// Monday and Tuesday of the week after the settings' base date (2004/05/03):
// History 7 fills 0001 on the one and 0002 on the other.
constexpr char kMonday[] = "2004-05-10 08:00:00";
constexpr char kTuesday[] = "2004-05-11 08:00:00";

// Source files are dated long before any clock the runs see, real or faked,
// so that every copy gets its source's time and is taken as equal next run.
constexpr std::int64_t kOldSeconds = 1054468800;  // 2003-06-01

bool is_temporary(const fs::path& path) { return path.filename().string().starts_with(kPart); }

void set_file(const std::string& path, const std::string& bytes, unsigned mode, std::int64_t seconds) {
    write_file(path, bytes);
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
    const timespec times[2] = {{seconds, 0}, {seconds, 123456789}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::int64_t ns_of(const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

// Calls `visit(relative, st)` for each entry below `root`, never through a
// link, and enters the folders it answers true for. Entries that go while
// they are looked at are passed over: the program may be working there.
void walk(const fs::path& root, const std::function<bool(const fs::path&, const struct stat&)>& visit,
          const fs::path& relative = {}) {
    std::error_code error;
    for (fs::directory_iterator it(root / relative, error), end; !error && it != end; it.increment(error)) {
        const fs::path entry = relative / it->path().filename();
        struct stat st{};
        if (lstat((root / entry).c_str(), &st) != 0) continue;
        if (visit(entry, st) && S_ISDIR(st.st_mode)) walk(root, visit, entry);
    }
}

// What a copy must keep of each entry: the kind and bits, and of a file its
// size, modification time and data.
struct Facts {
    unsigned mode;
    std::int64_t size;
    std::int64_t modified_ns;
    std::string data;
    bool operator==(const Facts&) const = default;
};

std::map<std::string, Facts> tree_of(const std::string& root) {
    std::map<std::string, Facts> tree;
    walk(root, [&](const fs::path& entry, const struct stat& st) {
        const bool file = S_ISREG(st.st_mode);
        tree[entry.string()] = {static_cast<unsigned>(st.st_mode), file ? st.st_size : 0,
                                file ? ns_of(st.st_mtim) : 0, file ? read_file(root + "/" + entry.string()) : ""};
        return true;
    });
    return tree;
}

// The first entry in which `copy` differs from `source`, or "".
std::string first_difference(const std::map<std::string, Facts>& source, const std::map<std::string, Facts>& copy) {
    for (const auto& [name, facts] : source) {
        const auto it = copy.find(name);
        if (it == copy.end()) return name + " is missing";
        if (it->second.mode != facts.mode) return name + " has other bits or another kind";
        if (it->second.size != facts.size || it->second.data != facts.data) return name + " has other data";
        if (it->second.modified_ns != facts.modified_ns) return name + " has another time";
    }
    for (const auto& entry : copy)
        if (!source.contains(entry.first)) return entry.first + " is not in the source";
    return "";
}

// Which file stands at each path and whether anything has touched it since:
// its inode and its change time. A file written again, or removed and made
// anew (even under a reused inode), has a later change time.
struct Identity {
    ino_t inode;
    std::int64_t changed_ns;
    bool operator==(const Identity&) const = default;
};

std::map<std::string, Identity> identities(const std::string& root) {
    std::map<std::string, Identity> files;
    walk(root, [&](const fs::path& entry, const struct stat& st) {
        if (S_ISREG(st.st_mode)) files[entry.string()] = {st.st_ino, ns_of(st.st_ctim)};
        return true;
    });
    return files;
}

// The lock file's note: its first line, and the partial tree it names.
struct Note {
    std::string first;
    std::string partial;
};

Note note_of(const std::string& dst) {
    Note note;
    std::istringstream in(read_file(dst + "/.tarvo-lock"));
    std::getline(in, note.first);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("partial ")) note.partial = line.substr(8);
    return note;
}

// The paths below `root` (relative) that the journal lists, with the
// withdrawn ones left out: entries end in a zero byte, an empty one
// withdraws the next.
std::vector<std::string> journal_entries(const std::string& root) {
    const std::string text = read_file(root + "/.tarvo-journal");
    std::vector<std::string> entries;
    bool withdrawing = false;
    for (std::size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
        const std::string entry = text.substr(start, end - start);
        if (entry.empty()) {
            withdrawing = true;
        } else if (entry.starts_with('@')) {
            continue;  // the identity of the file the next entry names
        } else if (withdrawing) {
            withdrawing = false;
            std::erase(entries, entry);
        } else {
            entries.push_back(entry);
        }
    }
    return entries;
}

bool exists_here(const std::string& path) {
    struct stat st{};
    return lstat(path.c_str(), &st) == 0;
}

// The program's temporaries below `root`: every entry named .tarvo-part-*
// and every file the journal lists that is there, but the paths in
// `others` (files of the user's, the partial tree a note names), which are
// not entered.
std::vector<std::string> temporaries(const std::string& root, const std::set<std::string>& others = {}) {
    std::vector<std::string> found;
    walk(root, [&](const fs::path& entry, const struct stat&) {
        if (others.contains(entry.string())) return false;
        if (is_temporary(entry)) found.push_back(entry.string());
        return true;
    });
    for (const std::string& entry : journal_entries(root))
        if (exists_here(root + "/" + entry) && !others.contains(entry)) found.push_back("listed " + entry);
    return found;
}

std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
    return text.empty() ? "none" : text;
}

// A fault in what a run that ended by itself (finished or stopped) left: its
// note must say it ended cleanly, perhaps naming the one partial tree it
// keeps, which is there, and no other temporary of the program's may be
// left. "" when there is none.
std::string fault_of_ended_run(const std::string& dst, std::set<std::string> others = {}) {
    const Note note = note_of(dst);
    if (note.first != "ended cleanly") return "the note says \"" + note.first + "\"";
    if (!note.partial.empty()) {
        if (!exists_here(dst + "/" + note.partial)) return "the noted partial tree " + note.partial + " is missing";
        others.insert(note.partial);
    }
    const std::vector<std::string> left = temporaries(dst, others);
    return left.empty() ? "" : "the note says it ended cleanly, and these are left: " + joined(left);
}

// Regular files whose names start with "f" below `root`: the source's files
// and their copies, wherever they are.
int files_below(const std::string& root) {
    int count = 0;
    walk(root, [&](const fs::path& entry, const struct stat& st) {
        if (S_ISREG(st.st_mode) && entry.filename().string().starts_with("f")) ++count;
        return true;
    });
    return count;
}

// The same, only in the folders named .tarvo-part-* in `root` itself.
int files_in_partial_trees(const std::string& root) {
    int count = 0;
    std::error_code error;
    for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error))
        if (is_temporary(it->path()) && it->is_directory(error)) count += files_below(it->path().string());
    return count;
}

// The temporaries of the kind `folder` (else files) at `min_depth` or
// deeper below `root` (an entry of `root` itself is at depth 1).
std::set<std::string> temporaries_at_depth(const std::string& root, bool folder, int min_depth) {
    std::set<std::string> found;
    walk(root, [&](const fs::path& entry, const struct stat& st) {
        const int depth = static_cast<int>(std::distance(entry.begin(), entry.end()));
        if (is_temporary(entry) && depth >= min_depth && S_ISDIR(st.st_mode) == folder) found.insert(entry.string());
        return true;
    });
    return found;
}

// Whether a temporary of that kind is there that is not in `earlier`.
bool new_temporary_at_depth(const std::string& root, bool folder, int min_depth,
                            const std::set<std::string>& earlier = {}) {
    for (const std::string& path : temporaries_at_depth(root, folder, min_depth))
        if (!earlier.contains(path)) return true;
    return false;
}

// Whether the program `pid` has ended, without reaping it.
bool has_ended(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Waits until `ready()` holds while the program runs, then sends it
// `signal`; false when it ended first or 30 seconds passed.
bool signal_when(pid_t pid, int signal, const std::function<bool()>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline && !has_ended(pid)) {
        if (ready()) return kill(pid, signal) == 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// The library the faketime command preloads, as it names it; "" without faketime.
const std::string& faketime_library() {
    static const std::string library = [] {
        const auto found = capture("faketime '2004-05-10 08:00:00' sh -c 'printf %s \"$LD_PRELOAD\"' 2>/dev/null");
        return found.exit_code == 0 ? found.output : std::string();
    }();
    return library;
}

// The names faketime's library gives its own shared memory in a process
// `pid`: they stay when the process is killed, and a later process given the
// same number (as another user, say) fails on them. Those of a process gone
// are removed.
void forget_faketime_names(pid_t pid) {
    sem_unlink(("/faketime_sem_" + std::to_string(pid)).c_str());
    shm_unlink(("/faketime_shm_" + std::to_string(pid)).c_str());
}

// How a run is started: on which faked day (none: the real clock), as whom,
// with which test seams.
struct Launch {
    const char* day = nullptr;
    bool as_nobody = false;
    std::vector<std::string> environment = {};
};

// A chain of 20 nested folders c1/c2/.../c20 with three files at each level,
// and folders of eight files beside it at levels 1, 10 and 19; the source
// folder itself, the chain's folders 5, 12 and 20 and the one beside level
// 10 have bits 0555.
constexpr int kChainDepth = 20;

std::string chain(int level) {
    std::string path;
    for (int i = 1; i <= level; ++i) path += (i > 1 ? "/c" : "c") + std::to_string(i);
    return path;
}

class Resume : public ProgramTest {
protected:
    Resume() { fs::remove_all(src); }

    void write_deep_tree(int version) {
        const std::string text = version == 1 ? "first " : "second version of ";
        std::vector<std::pair<std::string, unsigned>> closed;
        for (int level = 1; level <= kChainDepth; ++level) {
            const std::string folder = src + "/" + chain(level);
            for (int f = 0; f < 3; ++f)
                set_file(folder + "/f" + std::to_string(f), text + chain(level) + std::to_string(f), 0644,
                         kOldSeconds + version);
            if (level == 1 || level == 10 || level == 19) {
                const std::string beside = src + "/" + chain(level - 1) + "/s" + std::to_string(level);
                for (int f = 0; f < 8; ++f)
                    set_file(beside + "/f" + std::to_string(f), text + beside + std::to_string(f), f % 2 ? 0600 : 0755,
                             kOldSeconds + version);
                if (level == 10) closed.emplace_back(beside, 0555);
            }
            if (level == 5 || level == 12 || level == 20) closed.emplace_back(folder, 0555);
        }
        closed.emplace(closed.begin(), src, 0555);
        for (auto it = closed.rbegin(); it != closed.rend(); ++it)
            ASSERT_EQ(chmod(it->first.c_str(), it->second), 0) << it->first;
    }

    // A new folder at the bottom of the chain, with a folder in it, both
    // with bits 0555.
    void add_deep_folder() {
        const std::string top = src + "/" + chain(kChainDepth);
        ASSERT_EQ(chmod(top.c_str(), 0755), 0);
        for (int f = 0; f < 12; ++f) {
            set_file(top + "/new/f" + std::to_string(f), "new " + std::to_string(f), 0644, kOldSeconds);
            set_file(top + "/new/inner/f" + std::to_string(f), "inner " + std::to_string(f), 0644, kOldSeconds);
        }
        ASSERT_EQ(chmod((top + "/new/inner").c_str(), 0555), 0);
        ASSERT_EQ(chmod((top + "/new").c_str(), 0555), 0);
        ASSERT_EQ(chmod(top.c_str(), 0555), 0);
    }

    // Starts the program headless, its standard error into <tmp>/err.
    pid_t start(const Launch& how) {
        const std::string err = dir / "err";
        const std::string program = prog + "/tarvo";
        std::vector<std::string> arguments;
        if (how.as_nobody)
            arguments = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
        if (how.day) {
            // Preloaded straight, not through the faketime command, so that a
            // signal reaches the program itself, and into the program alone,
            // not setpriv before it. Only the clock is faked: files keep the
            // times they have on the disk.
            arguments.insert(arguments.end(), {"env", "LD_PRELOAD=" + faketime_library(),
                                               "FAKETIME=@" + std::string(how.day), "NO_FAKE_STAT=1"});
        }
        arguments.push_back(program);
        int go[2];
        if (pipe(go) != 0) return -1;
        const pid_t pid = fork();
        if (pid == 0) {
            // Waits until what a killed process of the same number left is gone.
            char ready = 0;
            close(go[1]);
            if (read(go[0], &ready, 1) != 1) _exit(125);
            close(go[0]);
            if (chdir(cwd.c_str()) != 0) _exit(126);
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            setenv("TZ", "UTC", 1);
            for (const std::string& setting : how.environment) putenv(const_cast<char*>(setting.c_str()));
            const int null = open("/dev/null", O_RDWR);
            const int out = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(null, 0);
            dup2(null, 1);
            dup2(out, 2);
            std::vector<char*> argv;
            for (std::string& argument : arguments) argv.push_back(argument.data());
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        close(go[0]);
        if (pid > 0 && how.day) forget_faketime_names(pid);
        const char ready = 1;
        const bool told = write(go[1], &ready, 1) == 1;
        close(go[1]);
        if (pid > 0 && how.day) faked_.insert(pid);
        return told ? pid : -1;
    }

    // Waits for the run `pid` to end (killed after 60 seconds).
    Outcome finish(pid_t pid) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!has_ended(pid) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Ended and not yet reaped: no other process can have its number.
        if (faked_.erase(pid) > 0) forget_faketime_names(pid);
        const int code = wait_for(pid, 1);
        return {code, read_file(dir / "err")};
    }

    Outcome run_once(const Launch& how) { return finish(start(how)); }

    std::set<pid_t> faked_;  // runs started with a faked clock and not yet ended

    // Skips the test when `how` needs what this machine lacks.
    static std::string missing_for(bool as_nobody, bool faked_day) {
        if (as_nobody && !can_run_as_nobody()) return kNoNobody;
        if (faked_day && faketime_library().empty()) return kNoFaketime;
        return "";
    }
};

// ---------------------------------------------------------------------------
// A first backup stopped at half its files, then run again

struct HalfRow {
    const char* name;
    int history;
    bool day_pass;        // the new folder is the day folder: the history folder is there already
    const char* resumed;  // the faked day of the second run
    const char* stopped_folder;
    const char* resumed_folder;
};

void PrintTo(const HalfRow& row, std::ostream* out) { *out << row.name; }

constexpr int kHalfFolders = 4;
constexpr int kHalfFilesEach = 50;
constexpr int kHalfFiles = kHalfFolders * kHalfFilesEach;

class StoppedAtHalf : public Resume {
protected:
    // Four folders of 50 files of a few sizes and bits.
    void write_flat_tree() {
        for (int d = 0; d < kHalfFolders; ++d)
            for (int f = 0; f < kHalfFilesEach; ++f)
                set_file(src + "/d" + std::to_string(d) + "/f" + std::to_string(f),
                         std::string(static_cast<std::size_t>(1 + f * 37 % 300), static_cast<char>('a' + d)),
                         f % 3 ? 0644 : 0600, kOldSeconds + f);
    }

    // Runs the program on Monday and stops it with SIGTERM once its new
    // folder holds half the files; the partial tree it keeps in `partial`,
    // the files it copied whole there in `whole`.
    void stop_at_half(std::string& partial, std::set<std::string>& whole) {
        const auto source = tree_of(src);
        const pid_t pid = start({kMonday, false, {"TARVO_TEST_COPY_DELAY_MS=30"}});
        ASSERT_TRUE(signal_when(pid, SIGTERM, [&] { return files_in_partial_trees(dst) >= kHalfFiles / 2; }))
            << "the run ended before it had copied half its files";
        const Outcome stopped = finish(pid);
        ASSERT_EQ(stopped.exit_code, 143) << stopped.err;
        const Note note = note_of(dst);
        ASSERT_EQ(note.first, "ended cleanly");
        ASSERT_TRUE(note.partial.starts_with(kPart)) << read_file(dst + "/.tarvo-lock");
        EXPECT_EQ(fault_of_ended_run(dst), "");
        partial = dst + "/" + note.partial;
        for (const auto& [name, facts] : tree_of(partial))
            if (S_ISREG(facts.mode) && source.contains(name) && source.at(name) == facts) whole.insert(name);
        ASSERT_GT(whole.size(), 0u);
        ASSERT_LT(whole.size(), static_cast<std::size_t>(kHalfFiles));
        EXPECT_EQ(stopped.err, "tarvo: stopped by SIGTERM after copying " + std::to_string(whole.size()) + " files\n");
    }
};

class StoppedAtHalfRows : public StoppedAtHalf, public testing::WithParamInterface<HalfRow> {};

// The second run keeps every file the stopped one copied whole, copies only
// the rest, and puts the folder in place whole under its own name; nothing
// of the program's stays and the note says the run ended cleanly. The files
// it copies are told from the kept ones by inode and change time: a file
// kept is not touched at all, one copied is made anew.
TEST_P(StoppedAtHalfRows, TheNextNewFolderCopiesOnlyTheOtherHalf) {
    const HalfRow& row = GetParam();
    if (const std::string missing = missing_for(false, true); !missing.empty()) GTEST_SKIP() << missing;
    write_flat_tree();
    const auto source = tree_of(src);
    std::map<std::string, Identity> history_before;
    if (row.day_pass) {
        store_settings(src, dst, row.history, 0);
        ASSERT_EQ(run_once({kMonday}).exit_code, 0);
        history_before = identities(dst + "/0000");
    }
    store_settings(src, dst, row.history, row.day_pass ? 1 : 0);
    std::string partial;
    std::set<std::string> whole;
    stop_at_half(partial, whole);
    if (HasFatalFailure()) return;
    EXPECT_FALSE(exists_here(dst + "/" + row.stopped_folder));
    const auto before = identities(partial);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a later change time for any file written anew

    const Outcome resumed = run_once({row.resumed});
    EXPECT_EQ(resumed.exit_code, 0) << resumed.err;
    EXPECT_EQ(resumed.err, "");
    const std::string folder = dst + "/" + row.resumed_folder;
    EXPECT_EQ(first_difference(source, tree_of(folder)), "");
    std::set<std::string> kept;
    for (const auto& [name, identity] : identities(folder))
        if (const auto it = before.find(name); it != before.end() && it->second == identity) kept.insert(name);
    EXPECT_EQ(kept, whole) << "the second run copied " << kHalfFiles - static_cast<int>(kept.size()) << " files of "
                           << kHalfFiles << ", where " << kHalfFiles - static_cast<int>(whole.size())
                           << " were left to copy";
    EXPECT_EQ(joined(temporaries(dst)), "none");
    EXPECT_EQ(read_file(dst + "/.tarvo-lock"), "ended cleanly\n");
    if (std::string(row.stopped_folder) != row.resumed_folder) {
        EXPECT_FALSE(exists_here(dst + "/" + row.stopped_folder));
    }
    if (row.day_pass) {
        EXPECT_EQ(identities(dst + "/0000"), history_before) << "the history folder was written to";
    }
}

const HalfRow kHalfRows[] = {
    {"SameDaySameFolder", 7, false, kMonday, "0001", "0001"},
    {"NextDayOtherHistoryFolder", 7, false, kTuesday, "0001", "0002"},
    {"NextDayOtherDayFolder", 1, true, kTuesday, "20040510", "20040511"},
};

INSTANTIATE_TEST_SUITE_P(Rows, StoppedAtHalfRows, testing::ValuesIn(kHalfRows),
                         [](const auto& info) { return std::string(info.param.name); });

// What becomes of an entry of the source that the stopped run copied whole.
enum class Change { FileRemoved, FileNowAFolder, FolderNowAFile };

struct ChangeRow {
    const char* name;
    Change change;
};

void PrintTo(const ChangeRow& row, std::ostream* out) { *out << row.name; }

class SourceChangedAfterTheStop : public StoppedAtHalf, public testing::WithParamInterface<ChangeRow> {};

// The folder made from a partial tree is what a new folder would be: the
// source as it is at the second run, not what the stopped run saw; nothing
// the stopped run copied keeps a file or folder of the source from its copy.
TEST_P(SourceChangedAfterTheStop, TheNewFolderHoldsTheSourceAsItIsNow) {
    if (const std::string missing = missing_for(false, true); !missing.empty()) GTEST_SKIP() << missing;
    write_flat_tree();
    store_settings(src, dst, 7, 0, 0);
    std::string partial;
    std::set<std::string> whole;
    stop_at_half(partial, whole);
    if (HasFatalFailure()) return;
    const std::string file = src + "/" + *whole.begin();
    switch (GetParam().change) {
    case Change::FileRemoved: ASSERT_TRUE(fs::remove(file)); break;
    case Change::FileNowAFolder:
        ASSERT_TRUE(fs::remove(file));
        set_file(file + "/inner", "now a folder", 0644, kOldSeconds);
        break;
    case Change::FolderNowAFile: {
        const std::string folder = fs::path(file).parent_path().string();
        fs::remove_all(folder);
        set_file(folder, "now a file", 0644, kOldSeconds);
        break;
    }
    }

    const Outcome resumed = run_once({kTuesday});
    EXPECT_EQ(resumed.exit_code, 0) << resumed.err;
    EXPECT_EQ(resumed.err, "");
    EXPECT_EQ(first_difference(tree_of(src), tree_of(dst + "/0002")), "");
    EXPECT_EQ(joined(temporaries(dst)), "none");
    EXPECT_EQ(read_file(dst + "/.tarvo-lock"), "ended cleanly\n");
}

const ChangeRow kChangeRows[] = {
    {"FileRemoved", Change::FileRemoved},
    {"FileNowAFolder", Change::FileNowAFolder},
    {"FolderNowAFile", Change::FolderNowAFile},
};

INSTANTIATE_TEST_SUITE_P(Rows, SourceChangedAfterTheStop, testing::ValuesIn(kChangeRows),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Runs stopped and killed at several points of a pass into a deep tree

enum class Act { Full, Kill, Term, Int, ChangeFiles, AddDeepFolder };

// Where a run is cut: when its first file, or ten more files, are seen in
// the destination; when a replacement waits beside its target under a
// temporary name; when a new folder below level 16 fills under one.
enum class At { Nowhere, FirstFile, TenMoreFiles, WaitingReplacement, DeepNewFolder };

struct Step {
    Act act;
    At at = At::Nowhere;
    const char* day = nullptr;  // the faked day; none: the real one
};

struct CutRow {
    const char* name;
    int history;
    bool as_nobody;
    std::vector<Step> steps;
};

void PrintTo(const CutRow& row, std::ostream* out) { *out << row.name; }

class CutAnywhere : public Resume, public testing::WithParamInterface<CutRow> {
protected:
    std::function<bool()> point(At at) {
        const int seen = files_below(dst);
        switch (at) {
        case At::FirstFile: return [this, seen] { return files_below(dst) > seen; };
        case At::TenMoreFiles: return [this, seen] { return files_below(dst) >= seen + 10; };
        // Only a temporary the run makes itself: one a killed run left may be there.
        case At::WaitingReplacement:
            return [this, left = temporaries_at_depth(dst, false, 2)] {
                return new_temporary_at_depth(dst, false, 2, left);
            };
        case At::DeepNewFolder:
            return [this, left = temporaries_at_depth(dst, true, 18)] {
                return new_temporary_at_depth(dst, true, 18, left);
            };
        case At::Nowhere: break;
        }
        return [] { return true; };
    }

    // The history folder a run on `day` fills.
    std::string history_folder(int history, const char* day) const {
        if (history == 1) return "0000";
        return std::string(day) == kMonday ? "0001" : "0002";
    }
};

// After every run that ends by itself, the note says it ended cleanly and
// nothing of the program's is left but the one partial tree it names; a run
// that finishes leaves its folder equal to the source and nothing else.
TEST_P(CutAnywhere, LeavesNothingButTheNotedPartialTree) {
    const CutRow& row = GetParam();
    if (const std::string missing = missing_for(row.as_nobody, row.history != 1); !missing.empty())
        GTEST_SKIP() << missing;
    write_deep_tree(1);
    store_settings(src, dst, row.history, 0, 0);
    if (row.as_nobody) hand_to_nobody(dir);
    std::set<std::string> filled;  // the history folders run to the end
    int step_number = 0;
    for (const Step& step : row.steps) {
        ++step_number;
        SCOPED_TRACE("step " + std::to_string(step_number));
        const Launch how{step.day ? step.day : (row.history == 1 ? nullptr : kMonday), row.as_nobody,
                         {"TARVO_TEST_COPY_DELAY_MS=15"}};
        const std::string folder = history_folder(row.history, how.day);
        switch (step.act) {
        case Act::ChangeFiles:
            write_deep_tree(2);
            if (row.as_nobody) hand_to_nobody(dir);
            continue;
        case Act::AddDeepFolder:
            add_deep_folder();
            if (row.as_nobody) hand_to_nobody(dir);
            continue;
        case Act::Full: {
            const Outcome outcome = run_once(how);
            ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
            filled.insert(folder);
            EXPECT_EQ(first_difference(tree_of(src), tree_of(dst + "/" + folder)), "") << folder;
            EXPECT_EQ(read_file(dst + "/.tarvo-lock"), "ended cleanly\n");
            EXPECT_EQ(joined(temporaries(dst)), "none");
            std::set<std::string> top;
            for (const auto& entry : fs::directory_iterator(dst)) top.insert(entry.path().filename().string());
            filled.insert(".tarvo-lock");
            EXPECT_EQ(top, filled);
            filled.erase(".tarvo-lock");
            continue;
        }
        case Act::Kill:
        case Act::Term:
        case Act::Int: {
            const int signal = step.act == Act::Kill ? SIGKILL : step.act == Act::Term ? SIGTERM : SIGINT;
            const auto ready = point(step.at);
            const pid_t pid = start(how);
            ASSERT_TRUE(signal_when(pid, signal, ready)) << "the run ended before the point it was to be cut at";
            const Outcome outcome = finish(pid);
            if (signal == SIGKILL) continue;
            EXPECT_EQ(outcome.exit_code, 128 + signal) << outcome.err;
            EXPECT_EQ(fault_of_ended_run(dst), "");
            continue;
        }
        }
    }
}

const CutRow kCutRows[] = {
    {"NewFolder", 1, false,
     {{Act::Kill, At::FirstFile}, {Act::Term, At::TenMoreFiles}, {Act::Kill, At::TenMoreFiles},
      {Act::Int, At::TenMoreFiles}, {Act::Kill, At::TenMoreFiles}, {Act::Full}}},
    {"NewFolderAsNobody", 1, true,
     {{Act::Kill, At::TenMoreFiles}, {Act::Int, At::FirstFile}, {Act::Kill, At::TenMoreFiles},
      {Act::Term, At::TenMoreFiles}, {Act::Full}}},
    {"ReplacementsWaiting", 1, false,
     {{Act::Full}, {Act::ChangeFiles}, {Act::Kill, At::WaitingReplacement}, {Act::Term, At::WaitingReplacement},
      {Act::Kill, At::WaitingReplacement}, {Act::Int, At::WaitingReplacement}, {Act::Full}}},
    {"ReplacementsWaitingAsNobody", 1, true,
     {{Act::Full}, {Act::ChangeFiles}, {Act::Kill, At::WaitingReplacement}, {Act::Kill, At::WaitingReplacement},
      {Act::Full}}},
    {"DeepNewFolderAsNobody", 1, true,
     {{Act::Full}, {Act::AddDeepFolder}, {Act::Kill, At::DeepNewFolder}, {Act::Term, At::DeepNewFolder},
      {Act::Kill, At::DeepNewFolder}, {Act::Full}}},
    // A kill in one history folder, a run in another, then one in the first.
    {"KilledReplacingThenOtherHistoryFolder", 7, false,
     {{Act::Full, At::Nowhere, kMonday}, {Act::Full, At::Nowhere, kTuesday}, {Act::ChangeFiles},
      {Act::AddDeepFolder}, {Act::Kill, At::DeepNewFolder, kMonday}, {Act::Full, At::Nowhere, kTuesday},
      {Act::Full, At::Nowhere, kMonday}}},
    {"KilledWaitingThenOtherHistoryFolder", 7, true,
     {{Act::Full, At::Nowhere, kMonday}, {Act::Full, At::Nowhere, kTuesday}, {Act::ChangeFiles},
      {Act::Kill, At::WaitingReplacement, kMonday}, {Act::Full, At::Nowhere, kTuesday},
      {Act::Full, At::Nowhere, kMonday}}},
    {"KilledNewThenOtherHistoryFolder", 7, false,
     {{Act::Kill, At::TenMoreFiles, kMonday}, {Act::Full, At::Nowhere, kTuesday},
      {Act::Full, At::Nowhere, kMonday}}},
};

INSTANTIATE_TEST_SUITE_P(Rows, CutAnywhere, testing::ValuesIn(kCutRows),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Runs killed at the test seam's points

struct SeamRow {
    const char* name;
    const char* point;  // TARVO_TEST_HOLD_AT
    int passed;         // holds let go before the kill
    Act before;         // Full: a fresh destination; else how the source changes after a first run
    bool as_nobody;
    bool resumed;  // the killed run's new history folder is whole: the next run takes it over as it is
    bool users_files;  // files of the user's stand at the names written down and not yet given
};

void PrintTo(const SeamRow& row, std::ostream* out) { *out << row.name; }

class KilledAtSeam : public Resume, public testing::WithParamInterface<SeamRow> {};

// Killed between writing a temporary's name in the journal and giving it to
// a file, or with a new folder whole and not yet in place, the next run ends
// with exit 0, every copy equal to its source and nothing of the program's
// left; a whole history folder is taken over without a file copied again.
TEST_P(KilledAtSeam, NextRunLeavesNothingAndEveryCopyRight) {
    const SeamRow& row = GetParam();
    if (const std::string missing = missing_for(row.as_nobody, false); !missing.empty()) GTEST_SKIP() << missing;
    write_deep_tree(1);
    store_settings(src, dst, 1, 0, 0);
    if (row.before != Act::Full) {
        ASSERT_EQ(run_once({}).exit_code, 0);
        if (row.before == Act::ChangeFiles) write_deep_tree(2);
        if (row.before == Act::AddDeepFolder) add_deep_folder();
    }
    if (row.as_nobody) hand_to_nobody(dir);

    const std::string hold = dir / "hold";
    const pid_t pid = start({nullptr, row.as_nobody,
                             {"TARVO_TEST_COPY_DELAY_MS=5", std::string("TARVO_TEST_HOLD_AT=") + row.point,
                              "TARVO_TEST_HOLD_FILE=" + hold}});
    // The holds before the one it is killed at are let go: the run makes the
    // file anew at its next hold.
    for (int passed = 0;; ++passed) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!exists_here(hold) && !has_ended(pid) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(exists_here(hold)) << "the run ended before it reached " << row.point << " " << passed + 1
                                       << " times";
        if (passed == row.passed) break;
        ASSERT_TRUE(fs::remove(hold));
    }
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    EXPECT_EQ(finish(pid).exit_code, -1);

    std::map<std::string, Identity> before;
    std::vector<std::string> users;  // files of the user's, which stay
    if (std::string(row.point) == "named") {
        // The held temporaries are written down and not on the disk.
        std::vector<std::string> named;
        for (const std::string& entry : journal_entries(dst))
            if (!exists_here(dst + "/" + entry)) named.push_back(entry);
        ASSERT_FALSE(named.empty()) << "the journal lists no name that is not on the disk";
        if (row.users_files) {
            // As if they had been there before the run: files whose names
            // start with "." are copied from a source like any other.
            users = named;
            for (const std::string& entry : users) write_file(dst + "/" + entry, "the user's");
        }
    } else if (row.resumed) {
        const Note note = note_of(dst);
        ASSERT_TRUE(note.first.starts_with("filling")) << note.first;
        std::string whole;
        for (const auto& entry : fs::directory_iterator(dst))
            if (is_temporary(entry.path())) whole = entry.path().string();
        ASSERT_NE(whole, "");
        ASSERT_EQ(first_difference(tree_of(src), tree_of(whole)), "");
        before = identities(whole);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a later change time for any file written anew
    } else {
        EXPECT_TRUE(new_temporary_at_depth(dst, true, 18)) << "no unplaced new folder was left";
    }

    const Outcome next = run_once({nullptr, row.as_nobody});
    EXPECT_EQ(next.exit_code, 0) << next.err;
    EXPECT_EQ(next.err, "");
    auto copied = tree_of(dst + "/0000");
    for (const std::string& entry : users) copied.erase(entry.substr(std::string("0000/").size()));
    EXPECT_EQ(first_difference(tree_of(src), copied), "");
    EXPECT_EQ(joined(temporaries(dst, {users.begin(), users.end()})), "none");
    EXPECT_FALSE(exists_here(dst + "/.tarvo-journal"));
    EXPECT_EQ(read_file(dst + "/.tarvo-lock"), "ended cleanly\n");
    if (row.resumed) {
        EXPECT_EQ(identities(dst + "/0000"), before) << "a file of the whole folder was copied again";
    }
    for (const std::string& entry : users) EXPECT_EQ(read_file(dst + "/" + entry), "the user's") << entry;
}

const SeamRow kSeamRows[] = {
    {"NamedFirst", "named", 0, Act::ChangeFiles, false, false, false},
    {"NamedTenthAsNobody", "named", 9, Act::ChangeFiles, true, false, false},
    {"NamedOverFilesOfTheUsers", "named", 3, Act::ChangeFiles, false, false, true},
    {"PlacingNewHistoryFolder", "placing", 0, Act::Full, false, true, false},
    {"PlacingNewHistoryFolderAsNobody", "placing", 0, Act::Full, true, true, false},
    {"PlacingDeepNewFolderAsNobody", "placing", 0, Act::AddDeepFolder, true, false, false},
};

INSTANTIATE_TEST_SUITE_P(Rows, KilledAtSeam, testing::ValuesIn(kSeamRows),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The note of an earlier version

class OlderNote : public Resume, public testing::WithParamInterface<bool> {};

// An earlier version noted "running" and named no folder: the next run
// searches every history and day folder at any depth and ToDir itself,
// removes every temporary folder there (however its bits shut its owner
// out), resumes none of them, and ends cleanly; files named like the
// temporaries are the user's and stay, as does everything outside those
// folders.
TEST_P(OlderNote, NextRunRemovesEveryTemporaryFolderAndKeepsFiles) {
    const bool as_nobody = GetParam();
    if (const std::string missing = missing_for(as_nobody, false); !missing.empty()) GTEST_SKIP() << missing;
    write_deep_tree(1);
    store_settings(src, dst, 1, 0, 0);
    const std::vector<std::string> planted = {
        "0001/a/b/" + std::string(kPart) + "7-1", "-0003/x/y/" + std::string(kPart) + "8-2",
        "20040510/p/q/" + std::string(kPart) + "9-3", std::string(kPart) + "10-4"};
    for (const std::string& folder : planted) {
        set_file(dst + "/" + folder + "/f", "left", 0644, kOldSeconds);
        set_file(dst + "/" + folder + "/shut/f", "left", 0644, kOldSeconds);
        set_file(dst + "/" + folder + "/" + chain(kChainDepth) + "/f", "left", 0644, kOldSeconds);
        ASSERT_EQ(chmod((dst + "/" + folder + "/shut").c_str(), 0), 0);
        ASSERT_EQ(chmod((dst + "/" + folder + "/" + chain(5)).c_str(), 0555), 0);
    }
    // The old version's temporary in ToDir holds a whole copy: it is removed, not taken over.
    const std::string old_copy = dst + "/" + kPart + "10-4/src";
    ASSERT_EQ(shell("cp -a " + sh_quoted(src) + " " + sh_quoted(old_copy)), 0);
    const std::set<std::string> users = {std::string(kPart) + "notes.txt", "0001/a/" + std::string(kPart) + "mine",
                                         "-0003/x/y/z/" + std::string(kPart) + "kept",
                                         "20040510/" + std::string(kPart) + "list"};
    for (const std::string& file : users) set_file(dst + "/" + file, "the user's", 0644, kOldSeconds);
    // Outside the history and day folders nothing is searched.
    const std::string outside = "photos/a/b/" + std::string(kPart) + "11-5";
    set_file(dst + "/" + outside + "/f", "the user's", 0644, kOldSeconds);
    // Links are never followed, whatever their names.
    set_file(dir / "outside/.tarvo-part-12-6/f", "elsewhere", 0644, kOldSeconds);
    set_file(dir / "beyond/f", "elsewhere", 0644, kOldSeconds);
    fs::create_directory_symlink(dir / "outside", dst + "/0001/a/link");
    fs::create_directory_symlink(dir / "beyond", dst + "/0001/a/b/" + kPart + "13-7");
    write_file(dst + "/.tarvo-lock", "running\n");
    if (as_nobody) hand_to_nobody(dir);
    const auto old_files = identities(old_copy);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a later change time for any file written anew

    const Outcome outcome = run_once({nullptr, as_nobody});
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    for (const std::string& folder : planted) EXPECT_FALSE(exists_here(dst + "/" + folder)) << folder;
    for (const std::string& file : users) EXPECT_EQ(read_file(dst + "/" + file), "the user's") << file;
    EXPECT_EQ(read_file(dst + "/" + outside + "/f"), "the user's");
    EXPECT_EQ(read_file(dir / "outside/.tarvo-part-12-6/f"), "elsewhere");
    EXPECT_EQ(read_file(dir / "beyond/f"), "elsewhere");
    std::set<std::string> stays = users;
    stays.insert(outside);
    stays.insert("0001/a/b/" + std::string(kPart) + "13-7");  // a link: left or removed, never followed
    EXPECT_EQ(joined(temporaries(dst, stays)), "none");
    EXPECT_EQ(read_file(dst + "/.tarvo-lock"), "ended cleanly\n");
    EXPECT_EQ(first_difference(tree_of(src), tree_of(dst + "/0000")), "");
    const auto copied = identities(dst + "/0000");
    for (const auto& [name, identity] : old_files) {
        if (const auto it = copied.find(name); it != copied.end()) {
            EXPECT_NE(it->second, identity) << name << " was taken over from the old temporary";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Users, OlderNote, testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Nobody" : "Root"); });

// A temporary folder the run may not remove (it lies in a folder of
// another user's) keeps the note from saying that the run ended cleanly, so
// that the next run looks for it again and removes it.
TEST_F(Resume, TemporaryThatCannotBeRemovedKeepsTheNoteOpen) {
    if (const std::string missing = missing_for(true, false); !missing.empty()) GTEST_SKIP() << missing;
    write_deep_tree(1);
    store_settings(src, dst, 1, 0, 0);
    const std::string left = "0001/a/" + std::string(kPart) + "3-3";
    set_file(dst + "/" + left + "/f", "left", 0644, kOldSeconds);
    write_file(dst + "/.tarvo-lock", "running\n");
    hand_to_nobody(dir);
    struct stat nobody{};
    ASSERT_EQ(lstat(dst.c_str(), &nobody), 0);
    ASSERT_EQ(chown((dst + "/0001/a").c_str(), 0, 0), 0);

    const Outcome outcome = run_once({nullptr, true});
    EXPECT_NE(outcome.exit_code, -1) << outcome.err;
    EXPECT_EQ(first_difference(tree_of(src), tree_of(dst + "/0000")), "");
    ASSERT_TRUE(exists_here(dst + "/" + left));
    EXPECT_NE(note_of(dst).first, "ended cleanly");

    ASSERT_EQ(chown((dst + "/0001/a").c_str(), nobody.st_uid, nobody.st_gid), 0);
    const Outcome next = run_once({nullptr, true});
    EXPECT_EQ(next.exit_code, 0) << next.err;
    EXPECT_EQ(fault_of_ended_run(dst), "");
    EXPECT_FALSE(exists_here(dst + "/" + left));
}

// A new folder killed while it filled in a history folder open to all (its
// source folder is) cannot be swept by its name, which anyone could have
// given to anything there: the journal names it by what tells it from any
// other, and the next run removes it and notes that it ended cleanly.
TEST_F(Resume, KilledInAFolderOpenToAllIsRemovedByTheJournal) {
    set_file(src + "/a", "a", 0644, kOldSeconds);
    ASSERT_EQ(chmod(src.c_str(), 0777), 0);
    store_settings(src, dst, 1, 0, 0);
    ASSERT_EQ(run_once({}).exit_code, 0);
    for (int f = 0; f < 60; ++f) set_file(src + "/new/f" + std::to_string(f), "new", 0644, kOldSeconds);

    const pid_t pid = start({nullptr, false, {"TARVO_TEST_COPY_DELAY_MS=50"}});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (files_below(dst + "/0000") < 3 && !has_ended(pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    finish(pid);
    ASSERT_NE(joined(temporaries(dst + "/0000")), "none") << "killed before the new folder was made";

    const Outcome next = run_once({});
    EXPECT_EQ(next.exit_code, 0) << next.err;
    EXPECT_EQ(next.err, "");
    EXPECT_EQ(joined(temporaries(dst)), "none");
    EXPECT_EQ(read_file(dst + "/.tarvo-lock"), "ended cleanly\n");
    EXPECT_EQ(first_difference(tree_of(src), tree_of(dst + "/0000")), "");
}

// A disk that keeps no permission bits (exFAT) shows every folder with the
// mount's, open to all, yet nobody can change one folder there who could not
// change any: a killed run's whole new folder is taken over without a file
// copied again, and an older run's leftover is swept, as on any disk.
TEST_F(Resume, OnADiskWithoutBitsTheKilledRunIsTakenOverAndLeftoversGo) {
    const testing_support::DiskImage disk(testing_support::kExFat, dir / "destination.img", dir / "disk");
    if (!disk.mounted()) GTEST_SKIP() << disk.failure();
    const std::string to = dir / "disk/bk";
    for (int f = 0; f < 20; ++f) set_file(src + "/f" + std::to_string(f), "file " + std::to_string(f), 0644, kOldSeconds);
    store_settings(src, to, 1, 0, 0);
    const std::string hold = dir / "hold";
    const pid_t pid = start({nullptr, false, {"TARVO_TEST_HOLD_AT=placing", "TARVO_TEST_HOLD_FILE=" + hold}});
    ASSERT_TRUE(testing_support::wait_until([&] { return exists_here(hold) || has_ended(pid); }, 30));
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    finish(pid);
    std::string whole;
    for (const auto& entry : fs::directory_iterator(to))
        if (is_temporary(entry.path())) whole = entry.path().string();
    ASSERT_NE(whole, "") << "no whole new folder was left";
    // The same size and time: only a copy made again would undo it.
    struct stat facts{};
    ASSERT_EQ(stat((whole + "/f3").c_str(), &facts), 0);
    write_file(whole + "/f3", "FILE 3");
    const timespec times[2] = {facts.st_atim, facts.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, (whole + "/f3").c_str(), times, 0), 0);
    fs::create_directories(to + "/.tarvo-part-1-1/older");

    Outcome next = run_once({});
    EXPECT_EQ(next.exit_code, 0) << next.err;
    EXPECT_EQ(next.err, "");
    EXPECT_EQ(joined(temporaries(to)), "none");
    EXPECT_EQ(read_file(to + "/0000/f3"), "FILE 3") << "copied again";
    EXPECT_EQ(read_file(to + "/0000/f19"), "file 19");

    // Killed with changed files' new copies waiting beside the earlier ones.
    for (int f = 0; f < 4; ++f) set_file(src + "/f" + std::to_string(f), "changed " + std::to_string(f), 0644, kOldSeconds + 1);
    fs::remove(hold);
    const pid_t again = start({nullptr, false, {"TARVO_TEST_HOLD_AT=writing out", "TARVO_TEST_HOLD_FILE=" + hold}});
    ASSERT_TRUE(testing_support::wait_until([&] { return exists_here(hold) || has_ended(again); }, 30));
    ASSERT_EQ(kill(again, SIGKILL), 0);
    finish(again);
    ASSERT_NE(joined(temporaries(to)), "none") << "no new copy was left waiting";
    next = run_once({});
    EXPECT_EQ(next.exit_code, 0) << next.err;
    EXPECT_EQ(next.err, "");
    EXPECT_EQ(joined(temporaries(to)), "none");
    for (int f = 0; f < 4; ++f) EXPECT_EQ(read_file(to + "/0000/f" + std::to_string(f)), "changed " + std::to_string(f));
}

// ---------------------------------------------------------------------------
// What stands at the partial tree's name is no folder of the program's

class NotedPartial : public Resume, public testing::WithParamInterface<bool> {};

// The note names a partial tree, and a file of the user's, or a link to a
// folder elsewhere, stands at that name: it is not taken for the tree, the
// run makes its new folder whole as if none were there, and the file stays
// as it is, the link's folder untouched.
TEST_P(NotedPartial, ThatIsNoFolderIsLeftAloneAndTheRunGoesOn) {
    const bool link = GetParam();
    write_deep_tree(1);
    store_settings(src, dst, 1, 0, 0);
    const std::string name = std::string(kPart) + "5-5";
    if (link) {
        set_file(dir / "outside/f", "elsewhere", 0644, kOldSeconds);
        fs::create_directories(dst);
        fs::create_directory_symlink(dir / "outside", dst + "/" + name);
    } else {
        set_file(dst + "/" + name, "the user's", 0644, kOldSeconds);
    }
    write_file(dst + "/.tarvo-lock", "ended cleanly\npartial " + name + "\n");

    const Outcome outcome = run_once({});
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err.substr(0, 500);
    EXPECT_EQ(first_difference(tree_of(src), tree_of(dst + "/0000")), "");
    if (link) {
        EXPECT_EQ(read_file(dir / "outside/f"), "elsewhere");
        EXPECT_EQ(std::distance(fs::directory_iterator(dir / "outside"), {}), 1);
    } else {
        EXPECT_EQ(read_file(dst + "/" + name), "the user's");
    }
    EXPECT_EQ(joined(temporaries(dst, {name})), "none");
    EXPECT_EQ(note_of(dst).first, "ended cleanly");
}

INSTANTIATE_TEST_SUITE_P(Planted, NotedPartial, testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "LinkToAFolder" : "FileOfTheUsers"); });

}  // namespace
