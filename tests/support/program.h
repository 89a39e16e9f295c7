#pragma once

// The built program, copied into a fresh folder with a source tree beside it
// and run headless as cron would start it. History 1 copies into the folder
// 0000 on any date, so no fake clock is needed.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/shell.h"
#include "support/temp_dir.h"

namespace testing_support {

struct Outcome {
    int exit_code;  // -1 when the run did not end by itself
    std::string err;

    std::vector<std::string> err_lines() const {
        std::vector<std::string> lines;
        std::istringstream in(err);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

// The built program into `folder`, with the window's program beside it.
inline void copy_program(const std::string& folder) {
    std::filesystem::copy_file(TARVO_BINARY, folder + "/tarvo");
    if (const std::string window = TARVO_WINDOW_BINARY; !window.empty())
        std::filesystem::copy_file(window, folder + "/tarvo-window");
}

// The program in <tmp>/prog, the current directory <tmp>/cwd, a source tree
// in <tmp>/src (a.txt, sub/b.txt) and the destination <tmp>/bk.
class ProgramTest : public testing::Test {
protected:
    ProgramTest() {
        std::filesystem::create_directories(prog);
        std::filesystem::create_directories(cwd);
        copy_program(prog);
        write_file(src + "/a.txt", "a");
        write_file(src + "/sub/b.txt", "b");
        // An hour old: a copy of a file written just before it is read is made
        // again by the next run, which a test holding at a copy does not expect.
        for (const char* file : {"/a.txt", "/sub/b.txt"})
            std::filesystem::last_write_time(src + file,
                                             std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    }

    // Tarvo.txt beside the program; day 0 means no day folder.
    void store_settings(const std::string& from, const std::string& to, int history = 1, int day = 0,
                        int log = 1) {
        write_file(prog + "/Tarvo.txt", from + "\r\n" + to + "\r\n2004/05/03\r\n" + std::to_string(history) +
                                            "\r\n" + std::to_string(day) + "\r\n" + std::to_string(log) + "\r\n");
    }

    // Runs the program headless from cwd, stopped after `seconds`; `prefix`
    // stands right before it (setpriv, sh -c 'ulimit ...').
    Outcome run(const std::string& prefix = "", int seconds = 60) {
        const std::string command = "cd " + sh_quoted(cwd) + " && timeout " + std::to_string(seconds) +
                                    " env -u DISPLAY -u WAYLAND_DISPLAY " + prefix + " " +
                                    sh_quoted(prog + "/tarvo") + " 2>" + sh_quoted(dir / "err") +
                                    " </dev/null >/dev/null";
        const int code = shell(command);
        return {code, read_file(dir / "err")};
    }

    // The run log with the date and time ("yyyy/mm/dd  hh:nn:ss") cut from each line.
    std::string log_entries() {
        std::istringstream in(read_file(prog + "/Tarvo.log"));
        std::string entries;
        for (std::string line; std::getline(in, line);)
            entries += line.substr(std::min<std::size_t>(20, line.size())) + "\n";
        return entries;
    }

    // The log entry of a pass into `to`/0000, its line end included.
    static std::string pass_entry(int file_count, const std::string& from, const std::string& to) {
        std::string count = std::to_string(file_count);
        count.insert(0, 8 - std::min<std::size_t>(8, count.size()), ' ');
        return "  " + count + "  " + from + "  " + to + "/0000\r\n";
    }

    TempDir dir;
    std::string prog = dir / "prog";
    std::string cwd = dir / "cwd";
    std::string src = dir / "src";
    std::string dst = dir / "bk";
};

// The run prefix for user nobody, where can_run_as_nobody(); the temporary
// folder must be handed to nobody first.
inline const char kAsNobody[] = "setpriv --reuid=nobody --regid=nogroup --clear-groups";

inline bool can_run_as_nobody() {
    return geteuid() == 0 && shell(std::string(kAsNobody) + " true 2>/dev/null") == 0;
}

inline void hand_to_nobody(const TempDir& dir) {
    ASSERT_EQ(shell("chown -R nobody:nogroup " + sh_quoted(dir.str())), 0);
}

// Waits until `done` holds, at most `seconds`; whether it came to hold.
inline bool wait_until(const std::function<bool()>& done, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Starts the program headless, with nothing between it and a signal, with
// `environment` added (each "NAME=value") and its standard error in `err`.
inline pid_t start_program(const std::string& program, const std::string& cwd,
                           const std::vector<std::string>& environment = {}, const std::string& err = "/dev/null") {
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(126);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        for (const std::string& variable : environment) putenv(const_cast<char*>(variable.c_str()));
        const int null = open("/dev/null", O_RDWR);
        const int out = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(null, 0);
        dup2(null, 1);
        dup2(out, 2);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// The exit code, or -1 when a signal ended it or it outlived `seconds` (then it is killed).
inline int wait_for(pid_t pid, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A mount made by `mount_arguments` on `target`, taken away again when done.
class Mount {
public:
    Mount(const std::string& mount_arguments, const std::string& target)
        : target_(target),
          mounted_(shell("mount " + mount_arguments + " " + sh_quoted(target) + " 2>/dev/null") == 0) {}
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;
    ~Mount() {
        if (mounted_) shell("umount -l " + sh_quoted(target_));
    }
    bool mounted() const { return mounted_; }

private:
    std::string target_;
    bool mounted_;
};

}  // namespace testing_support
