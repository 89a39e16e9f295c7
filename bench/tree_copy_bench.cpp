// Times the program's tree copy, with each of a list of thread counts, beside
// `cp -a` and beside the floor of the system calls a copy cannot avoid (made
// on one thread, and on eight), on generated trees and on a copy of the
// system's headers, in the same call, and prints the times and their ratios
// to the one-thread floor; over an equal copy also beside the metadata floor
// (both trees' listings and facts read on 16 threads) and the ratio to it;
// also the peak memory of the program's copy on trees of growing size.
// Figures only: nothing is asserted.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <linux/magic.h>
#include <map>
#include <set>
#include <spawn.h>
#include <sstream>
#include <string>
#include <system_error>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "backup/tree_copy.h"
#include "bench/floor_copy.h"
#include "bench/metadata_floor.h"
#include "bench/source_tree.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr char kUsage[] =
    "usage: tree_copy_bench [--cases LIST] [--runs N] [--threads LIST] [--sync] [--cold] [work-folder]\n"
    "  --cases LIST    the cases to run, comma-separated, of: fresh, over, changed, large, memory; the\n"
    "                  over-runs of 200,000 files in 200 folders and in one: over-200k-folders, over-200k-wide;\n"
    "                  a million files in 10,000 folders, copied fresh and over that copy: fresh-1m, over-1m;\n"
    "                  and fresh, over and changed on a copy of /usr/include made in the work folder (files,\n"
    "                  folders, links, permission bits and times): real-fresh, real-over, real-changed\n"
    "                  (default: the first five)\n"
    "  --runs N        timed runs of each command in each case (default 5)\n"
    "  --threads LIST  the thread counts the program's copy is timed with, comma-separated, each from 1 to 64\n"
    "                  (default 1,8)\n"
    "  --cold          each timed run starts with an empty page cache (sync, then drop_caches): needs root;\n"
    "                  without it the benchmark says so and runs warm\n"
    "  --sync          each copy is written out to the disk inside its timed run: `cp -a` and the floor are\n"
    "                  followed by sync; the program writes out each pass itself, as it always does\n"
    "  work-folder     where the trees and copies are made, in a folder tarvo-bench removed at the end\n"
    "                  (default: the system's temporary folder); it must be on the disk to measure, not a tmpfs\n";

const char* const kAllCases[] = {
    "fresh",          "over",       "changed",   "large",       "memory", "over-200k-folders",
    "over-200k-wide", "real-fresh", "real-over", "real-changed", "fresh-1m", "over-1m"};
// The 200,000- and 1,000,000-file trees take minutes to make, and the real tree is the machine's own: asked for by
// name.
constexpr int kDefaultCases = 5;
constexpr int kSmallFiles = 20'000;
constexpr int kLargeFiles = 4;
constexpr int kLargeMiB = 256;
constexpr int kMemoryFiles[] = {5'000, 20'000, 80'000};
constexpr int kMaxThreads = 64;
constexpr int kFloorThreads = 8;
constexpr int kMetadataFloorThreads = 16;
// The source of the real tree: on most machines that build, thousands of headers in hundreds of folders, some links.
constexpr char kRealSource[] = "/usr/include";
// The modification time the `changed` case gives every file of an earlier copy: 2000-01-01, older than any source's.
constexpr time_t kAgedTime = 946'684'800;

struct Options {
    std::set<std::string> cases;
    int runs = 5;
    std::vector<int> threads = {1, 8};
    bool sync = false;
    bool cold = false;
    fs::path work;
};

struct Tree {
    fs::path root;
    bench::TreeSummary summary;
};

// One of the copies compared: copies everything below src into dst; false when something went wrong.
struct Command {
    std::string name;
    std::function<bool(const Tree& tree, const fs::path& dst)> copy;
    bool over_only = false;  // timed only over an equal copy
};

struct Spread {
    double median = 0, min = 0, max = 0;
};

std::string with_commas(long n) {
    const std::string digits = std::to_string(n);
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && digits[i - 1] != '-' && (digits.size() - i) % 3 == 0) text += ',';
        text += digits[i];
    }
    return text;
}

// Runs a program to its end; whether it succeeded. `usage` gets what it used.
bool run_program(std::vector<std::string> args, rusage* usage = nullptr) {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    while (::wait4(pid, &status, 0, usage) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The first argument of this program started again to run only the program's copy.
constexpr char kCopyChild[] = "--copy-child";

bool program_copy(const Tree& tree, const fs::path& dst, int threads) {
    int count = 0;
    long failures = 0;
    backup::Progress progress;  // as the window and the headless run watch it
    progress.begin_pass(dst.filename().string(), false);
    try {
        // As the everyday run after one that ended cleanly: no search for leftovers.
        backup::copy_sub(
            tree.root.string(), dst.string(), count, [&failures](const backup::Failure&) { ++failures; }, threads,
            &progress, false);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tree copy: %s\n", e.what());
        return false;
    }
    // The copy counts every entry of a folder but its subfolders and links to folders.
    return failures == 0 && count == tree.summary.files_to_copy + tree.summary.others_counted;
}

// The program's copy once per thread count, then `cp -a`, then the floor on kFloorThreads threads, then the floor on
// one (always last: the ratios are to it).
std::vector<Command> commands(const std::vector<int>& threads) {
    std::vector<Command> all;
    for (const int n : threads)
        all.push_back({"program x" + std::to_string(n),
                       [n](const Tree& tree, const fs::path& dst) { return program_copy(tree, dst, n); }});
    all.push_back({"cp -a", [](const Tree& tree, const fs::path& dst) {
                       return run_program({"cp", "-a", tree.root.string() + "/.", dst.string()});
                   }});
    if (run_program({"sh", "-c", "command -v rsync >/dev/null"}))
        all.push_back({"rsync -a", [](const Tree& tree, const fs::path& dst) {
                           return run_program({"rsync", "-a", tree.root.string() + "/", dst.string() + "/"});
                       }});
    // Over an equal copy: reads both trees' listings and facts, as no run that finds every file equal can do
    // without; its first, untimed run makes that copy.
    all.push_back({"metadata floor",
                   [](const Tree& tree, const fs::path& dst) {
                       if (fs::is_empty(dst)) return bench::floor_copy(tree.root.string(), dst.string()).failures == 0;
                       const bench::MetadataFloorResult result =
                           bench::metadata_floor({tree.root.string(), dst.string()}, kMetadataFloorThreads);
                       return result.failures == 0;
                   },
                   true});
    all.push_back({"floor x" + std::to_string(kFloorThreads), [](const Tree& tree, const fs::path& dst) {
                       const bench::FloorResult result =
                           bench::floor_copy(tree.root.string(), dst.string(), kFloorThreads);
                       return result.failures == 0 && result.files == tree.summary.files_to_copy;
                   }});
    all.push_back({"floor", [](const Tree& tree, const fs::path& dst) {
                       const bench::FloorResult result = bench::floor_copy(tree.root.string(), dst.string());
                       return result.failures == 0 && result.files == tree.summary.files_to_copy;
                   }});
    return all;
}

Spread spread_of(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    const std::size_t n = times.size();
    return {n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2, times.front(), times.back()};
}

// Reads every file below `root` once, so that the timed copies find it in the page cache.
void read_tree(const fs::path& root) {
    std::vector<char> buffer(1 << 20);
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        while (::read(fd, buffer.data(), buffer.size()) > 0) {
        }
        ::close(fd);
    }
}

// Sets the modification time of every file below `root` back to kAgedTime, so that no copy over it finds a file
// equal to its source; the access times are left as they are.
void age_files(const fs::path& root) {
    const timespec times[2] = {{0, UTIME_OMIT}, {kAgedTime, 0}};
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file() && ::utimensat(AT_FDCWD, entry.path().c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
            throw fs::filesystem_error("cannot set the times of", entry.path(),
                                       std::error_code(errno, std::generic_category()));
}

// The inode number of every file below `root`, by its path.
std::map<fs::path, ino_t> inodes_below(const fs::path& root) {
    std::map<fs::path, ino_t> inodes;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        struct stat st{};
        if (entry.is_regular_file() && ::lstat(entry.path().c_str(), &st) == 0) inodes[entry.path()] = st.st_ino;
    }
    return inodes;
}

void empty_folder(const fs::path& folder) {
    fs::remove_all(folder);
    fs::create_directories(folder);
}

// Empties the page cache, so that the next copy reads both trees from the
// disk as a nightly run does; false without the right to.
bool drop_caches() {
    ::sync();
    const int fd = ::open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool dropped = ::write(fd, "3\n", 2) == 2;
    ::close(fd);
    return dropped;
}

bool on_tmpfs(const fs::path& folder) {
    struct statfs st{};
    return ::statfs(folder.c_str(), &st) == 0 && st.f_type == TMPFS_MAGIC;
}

class Bench {
public:
    explicit Bench(const Options& options)
        : options_(options),
          trees_folder_(options.work / "trees"),
          copies_folder_(options.work / "copies"),
          commands_(commands(options.threads)) {}

    void run() {
        fs::create_directories(trees_folder_);
        if (options_.cold && !drop_caches()) {
            std::printf("the page cache cannot be dropped (root is needed): every case runs warm\n");
            cold_ = false;
        }
        std::printf("tree_copy_bench: work folder %s, %s cache%s\n", options_.work.c_str(), cold_ ? "cold" : "warm",
                    options_.sync ? ", every copy written out to the disk" : "");
        if (!run_program({"sh", "-c", "command -v rsync >/dev/null"}))
            std::printf("rsync is not installed: no rsync -a figures\n");
        if (on_tmpfs(options_.work))
            std::printf("warning: the work folder is on a tmpfs: these figures do not measure a disk\n");
        std::fflush(stdout);
        const std::string small = with_commas(kSmallFiles) + " small";
        if (wants("fresh")) time_case("fresh " + small, small_tree(kSmallFiles), Start::Empty);
        if (wants("over")) time_case("over " + small, small_tree(kSmallFiles), Start::Equal);
        if (wants("changed")) time_case("changed " + small, small_tree(kSmallFiles), Start::Aged);
        if (wants("real-fresh") || wants("real-over") || wants("real-changed")) real_cases();
        if (wants("large"))
            time_case("large " + std::to_string(kLargeFiles) + " x " + std::to_string(kLargeMiB) + " MiB", large_tree(),
                      Start::Empty);
        if (wants("memory")) memory_case();
        if (wants("over-200k-folders")) wide_case("over 200k in 200", flat_tree(200, 1000));
        if (wants("over-200k-wide")) wide_case("over 200k in 1", flat_tree(1, 200'000));
        if (wants("fresh-1m")) time_case("fresh 1m in 10,000", flat_tree(10'000, 100), Start::Empty);
        if (wants("over-1m")) wide_case("over 1m in 10,000", flat_tree(10'000, 100));
    }

private:
    // What each timed run copies into: an empty folder, the command's own earlier copy (equal to the source), or
    // that copy with every file's modification time set back (so that every file must be copied again).
    enum class Start { Empty, Equal, Aged };

    bool wants(const char* name) const { return options_.cases.count(name) != 0; }

    const Tree& small_tree(int files) {
        const std::string key = "small-" + std::to_string(files);
        if (const auto found = trees_.find(key); found != trees_.end()) return found->second;
        const fs::path root = trees_folder_ / key;
        const bench::TreeSummary summary = bench::make_small_tree(root.string(), files);
        std::printf("tree %s: %s files (%s outside dot-folders) in %s folders, %.1f MiB\n", key.c_str(),
                    with_commas(summary.files).c_str(), with_commas(summary.files_to_copy).c_str(),
                    with_commas(summary.folders).c_str(), static_cast<double>(summary.bytes) / (1 << 20));
        return trees_[key] = Tree{root, summary};
    }

    // The over-run of a tree of 200,000 files, and the program's peak memory
    // copying it fresh and over that copy.
    void wide_case(const std::string& name, const Tree& tree) {
        time_case(name, tree, Start::Equal);
        const fs::path target = copies_folder_ / "memory";
        empty_folder(target);
        const long fresh = peak_kib(tree, target);
        const long over = peak_kib(tree, target);
        fs::remove_all(copies_folder_);
        std::printf("  peak memory of the program, fresh %s, over %s\n", mib(fresh).c_str(), mib(over).c_str());
        std::fflush(stdout);
    }

    // The fresh, over and changed cases asked for on a copy of kRealSource, made once in the work folder.
    void real_cases() {
        const std::string key = "real";
        const fs::path root = trees_folder_ / key;
        if (!fs::is_directory(kRealSource)) {
            std::printf("%s is missing: no real-fresh, real-over or real-changed\n", kRealSource);
            return;
        }
        bench::TreeSummary summary;
        try {
            summary = bench::copy_real_tree(kRealSource, root.string());
        } catch (const std::exception& e) {
            std::printf("%s cannot be copied (%s): no real-fresh, real-over or real-changed\n", kRealSource, e.what());
            std::error_code ignored;
            fs::remove_all(root, ignored);
            return;
        }
        std::printf(
            "tree %s: a copy of %s: %s files (%s outside dot-folders) in %s folders, %.1f MiB, and %s "
            "links or special files counted by the program's copy\n",
            key.c_str(), kRealSource, with_commas(summary.files).c_str(), with_commas(summary.files_to_copy).c_str(),
            with_commas(summary.folders).c_str(), static_cast<double>(summary.bytes) / (1 << 20),
            with_commas(summary.others_counted).c_str());
        const Tree& tree = trees_[key] = Tree{root, summary};
        const std::string name = std::string(" ") + kRealSource;
        if (wants("real-fresh")) time_case("fresh" + name, tree, Start::Empty);
        if (wants("real-over")) time_case("over" + name, tree, Start::Equal);
        if (wants("real-changed")) time_case("changed" + name, tree, Start::Aged);
    }

    const Tree& flat_tree(int folders, int files) {
        const std::string key = "flat-" + std::to_string(folders) + "x" + std::to_string(files);
        if (const auto found = trees_.find(key); found != trees_.end()) return found->second;
        const fs::path root = trees_folder_ / key;
        const bench::TreeSummary summary = bench::make_flat_tree(root.string(), folders, files);
        std::printf("tree %s: %s files in %d folder%s\n", key.c_str(), with_commas(summary.files).c_str(), folders,
                    folders == 1 ? "" : "s");
        return trees_[key] = Tree{root, summary};
    }

    const Tree& large_tree() {
        const std::string key = "large";
        if (const auto found = trees_.find(key); found != trees_.end()) return found->second;
        const fs::path root = trees_folder_ / key;
        const bench::TreeSummary summary = bench::make_large_tree(root.string(), kLargeFiles, kLargeMiB);
        std::printf("tree %s: %ld files of %d MiB\n", key.c_str(), summary.files, kLargeMiB);
        return trees_[key] = Tree{root, summary};
    }

    // Times each command `runs` times on `tree`, starting each run from `start`; prints one line per command with
    // the median, spread and ratio to the floor. Each command first copies the tree once untimed: the earlier copy
    // of `over` and `changed`, a warm-up for `fresh`.
    void time_case(const std::string& name, const Tree& tree, Start start) {
        read_tree(tree.root);
        std::vector<Command> all;
        std::copy_if(commands_.begin(), commands_.end(), std::back_inserter(all),
                     [start](const Command& c) { return !c.over_only || start == Start::Equal; });
        const std::size_t n = all.size();
        std::vector<fs::path> targets;
        std::vector<bool> failed(n, false);
        for (std::size_t i = 0; i < n; ++i) {
            targets.push_back(copies_folder_ / ("copy" + std::to_string(i)));
            empty_folder(targets[i]);
            if (!all[i].copy(tree, targets[i])) failed[i] = true;
        }
        // Over an equal copy, every file written again is one whose earlier copy was not trusted.
        std::vector<std::map<fs::path, ino_t>> before(n);
        if (start == Start::Equal)
            for (std::size_t i = 0; i < n; ++i) before[i] = inodes_below(targets[i]);
        std::vector<long> copied_again(n, 0);
        std::vector<std::vector<double>> times(n);
        for (int run = 0; run < options_.runs; ++run) {
            // A different command first in each run, so that a drift of the machine's speed falls on all.
            for (std::size_t k = 0; k < n; ++k) {
                const std::size_t i = (static_cast<std::size_t>(run) + k) % n;
                if (start == Start::Empty) empty_folder(targets[i]);
                if (start == Start::Aged) age_files(targets[i]);
                ::sync();
                if (cold_) drop_caches();
                const auto began = std::chrono::steady_clock::now();
                if (!all[i].copy(tree, targets[i])) failed[i] = true;
                if (options_.sync && !all[i].name.starts_with("program")) ::sync();
                times[i].push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
                if (start == Start::Equal) {
                    std::map<fs::path, ino_t> after = inodes_below(targets[i]);
                    for (const auto& [path, inode] : after) copied_again[i] += before[i][path] != inode;
                    before[i] = std::move(after);
                }
            }
        }
        fs::remove_all(copies_folder_);

        if (!header_printed_) {
            std::printf("%d runs each; seconds: median (min-max); /floor: each run over the same run's floor, "
                        "median (min-max)\n",
                        options_.runs);
            std::printf("%-20s %-14s %-22s %-18s %s\n", "case", "command", "seconds", "/floor",
                        "/metadata floor (over)");
            header_printed_ = true;
        }
        // A ratio of each run to the same run's floor: the machine's drift falls on both.
        const auto ratios = [&times](std::size_t i, std::size_t to) {
            std::vector<double> each;
            for (std::size_t run = 0; run < times[i].size(); ++run) each.push_back(times[i][run] / times[to][run]);
            const Spread r = spread_of(each);
            char text[48];
            std::snprintf(text, sizeof text, "%.2f (%.2f-%.2f)", r.median, r.min, r.max);
            return std::string(text);
        };
        const auto metadata_floor =
            std::find_if(all.begin(), all.end(), [](const Command& c) { return c.name == "metadata floor"; });
        for (std::size_t i = 0; i < n; ++i) {
            const Spread s = spread_of(times[i]);
            char cell[64];
            std::snprintf(cell, sizeof cell, "%.3f (%.3f-%.3f)", s.median, s.min, s.max);
            std::printf("%-20s %-14s ", i == 0 ? name.c_str() : "", all[i].name.c_str());
            if (i + 1 == n) {
                std::printf("%s\n", cell);  // the floor itself: no ratio
                continue;
            }
            std::printf("%-22s %-18s", cell, ratios(i, n - 1).c_str());
            if (metadata_floor != all.end() && all[i].name.starts_with("program"))
                std::printf(" %s", ratios(i, static_cast<std::size_t>(metadata_floor - all.begin())).c_str());
            std::printf("\n");
        }
        for (std::size_t i = 0; i < n; ++i)
            if (failed[i])
                std::printf("  warning: %s did not copy every file of the tree in this case\n", all[i].name.c_str());
        if (start == Start::Equal)
            for (std::size_t i = 0; i < n; ++i)
                if (all[i].name.starts_with("program"))
                    std::printf("  %s wrote %ld files again over its equal copy in all runs\n", all[i].name.c_str(),
                                copied_again[i]);
        std::fflush(stdout);
    }

    // The peak resident memory of the program's copy of each tree, fresh and over that copy, each run in a child
    // process; an empty tree gives what the child holds before copying anything.
    void memory_case() {
        const fs::path empty = trees_folder_ / "empty";
        fs::create_directories(empty);
        std::vector<std::pair<std::string, Tree>> rows = {{"empty", Tree{empty, {}}}};
        for (const int files : kMemoryFiles) rows.emplace_back(with_commas(files) + " small", small_tree(files));
        std::printf("memory: peak resident memory of the program's copy with %d threads, run in a child process\n",
                    backup::kCopyThreads);
        std::printf("%-20s %8s %8s\n", "  tree", "fresh", "over");
        const fs::path target = copies_folder_ / "memory";
        for (const auto& [name, tree] : rows) {
            read_tree(tree.root);
            empty_folder(target);
            const long fresh = peak_kib(tree, target);
            const long over = peak_kib(tree, target);
            fs::remove_all(copies_folder_);
            std::printf("  %-18s %s %s\n", name.c_str(), mib(fresh).c_str(), mib(over).c_str());
            std::fflush(stdout);
        }
    }

    static std::string mib(long kib) {
        char text[32];
        if (kib < 0) return "  failed";
        std::snprintf(text, sizeof text, "%4.1f MiB", static_cast<double>(kib) / 1024);
        return text;
    }

    // Runs the program's copy in a child process; its peak resident memory in KiB, or -1 when it failed. The
    // child is this program started afresh: a forked one would count the pages it shares with the benchmark.
    // The child tells its own peak (VmHWM): the rusage of a child keeps the
    // peak of the process it was started from, this one, whose memory grows
    // with the trees it has timed.
    long peak_kib(const Tree& tree, const fs::path& dst) {
        std::fflush(stdout);
        const std::string expected = std::to_string(tree.summary.files_to_copy + tree.summary.others_counted);
        const fs::path told = copies_folder_.parent_path() / "peak";
        if (!run_program({"/proc/self/exe", kCopyChild, tree.root.string(), dst.string(),
                          std::to_string(backup::kCopyThreads), expected, told.string()}))
            return -1;
        std::ifstream in(told);
        long kib = -1;
        in >> kib;
        return kib;
    }

    const Options& options_;
    const fs::path trees_folder_;
    const fs::path copies_folder_;
    const std::vector<Command> commands_;
    std::map<std::string, Tree> trees_;
    bool header_printed_ = false;
    bool cold_ = options_.cold;
};

// Options from the command line; exits with the usage on a wrong one.
Options parse(int argc, char** argv) {
    const auto refuse = [](const std::string& why) {
        std::fprintf(stderr, "tree_copy_bench: %s\n%s", why.c_str(), kUsage);
        std::exit(64);
    };
    Options options;
    bool have_work = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&](const std::string& option) -> std::string {
            if (arg != option) return arg.substr(option.size() + 1);
            if (i + 1 >= argc) refuse(option + " needs a value");
            return argv[++i];
        };
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (arg == "--cases" || arg.starts_with("--cases=")) {
            std::istringstream list(value("--cases"));
            for (std::string name; std::getline(list, name, ',');) {
                if (std::find(std::begin(kAllCases), std::end(kAllCases), name) == std::end(kAllCases))
                    refuse("no case named '" + name + "'");
                options.cases.insert(name);
            }
        } else if (arg == "--sync") {
            options.sync = true;
        } else if (arg == "--cold") {
            options.cold = true;
        } else if (arg == "--runs" || arg.starts_with("--runs=")) {
            const std::string text = value("--runs");
            char* end = nullptr;
            const long runs = std::strtol(text.c_str(), &end, 10);
            if (text.empty() || *end != '\0' || runs < 1 || runs > 100) refuse("--runs takes a number from 1 to 100");
            options.runs = static_cast<int>(runs);
        } else if (arg == "--threads" || arg.starts_with("--threads=")) {
            std::istringstream list(value("--threads"));
            options.threads.clear();
            for (std::string text; std::getline(list, text, ',');) {
                char* end = nullptr;
                const long threads = std::strtol(text.c_str(), &end, 10);
                if (text.empty() || *end != '\0' || threads < 1 || threads > kMaxThreads)
                    refuse("--threads takes numbers from 1 to " + std::to_string(kMaxThreads) + ", comma-separated");
                if (std::find(options.threads.begin(), options.threads.end(), threads) == options.threads.end())
                    options.threads.push_back(static_cast<int>(threads));
            }
            if (options.threads.empty()) refuse("--threads needs at least one number");
        } else if (arg.starts_with("-") || have_work) {
            refuse("unexpected argument '" + arg + "'");
        } else {
            options.work = arg;
            have_work = true;
        }
    }
    if (options.cases.empty()) options.cases.insert(std::begin(kAllCases), std::begin(kAllCases) + kDefaultCases);
    options.work = (have_work ? options.work : fs::temp_directory_path()) / "tarvo-bench";
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 7 && std::string(argv[1]) == kCopyChild) {
        // The program's copy alone, for its peak memory: copy-child SRC DST THREADS EXPECTED-COUNT PEAK-FILE;
        // the peak resident memory in KiB goes into PEAK-FILE.
        Tree tree;
        tree.root = argv[2];
        tree.summary.files_to_copy = std::atol(argv[5]);
        if (!program_copy(tree, argv[3], std::atoi(argv[4]))) return 1;
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("VmHWM:")) std::ofstream(argv[6]) << std::atol(line.c_str() + 6) << "\n";
        return 0;
    }
    const Options options = parse(argc, argv);
    int status = 0;
    try {
        fs::remove_all(options.work);
        Bench(options).run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tree_copy_bench: %s\n", e.what());
        status = 1;
    }
    std::error_code ignored;
    fs::remove_all(options.work, ignored);
    return status;
}
