// The installed program end to end: the Debian package unpacked with
// dpkg-deb -x, and the build installed with cmake --install, each into a
// fresh folder, run with HOME and the XDG variables in that folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/shell.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::capture;
using testing_support::read_file;
using testing_support::sh_quoted;
using testing_support::shell;
using testing_support::TempDir;
using testing_support::write_file;

struct InstallRow {
    const char* name;
    bool package;        // dpkg-deb -x of the package, else cmake --install
    bool xdg_variables;  // the XDG variables set, else only HOME
};

void PrintTo(const InstallRow& row, std::ostream* os) { *os << row.name; }

// <tmp>/root holds the installed files; <tmp>/home the user's; the source
// tree is <tmp>/src, the destination <tmp>/bk, the current directory <tmp>/cwd.
class Installed : public testing::TestWithParam<InstallRow> {
protected:
    void SetUp() override {
        const std::string root = dir / "root";
        if (GetParam().package) {
            ASSERT_EQ(shell("dpkg-deb -x " + sh_quoted(TARVO_PACKAGE) + " " + sh_quoted(root)), 0);
            prefix = root + "/usr";
        } else {
            prefix = root + "/prefix";
            ASSERT_EQ(shell(sh_quoted(CMAKE_COMMAND) + " --install " + sh_quoted(TARVO_BUILD_DIR) + " --prefix " +
                            sh_quoted(prefix) + " >/dev/null"),
                      0);
        }
        fs::create_directories(cwd);
        write_file(src + "/a.txt", "a");
        write_file(src + "/sub/b.txt", "b");
    }

    std::string config_folder() const { return home + (GetParam().xdg_variables ? "/cfg" : "/.config") + "/tarvo"; }
    std::string state_folder() const {
        return home + (GetParam().xdg_variables ? "/state" : "/.local/state") + "/tarvo";
    }

    // History 1 copies into 0000 on any date; no day folder.
    void store_settings() const {
        write_file(config_folder() + "/Tarvo.txt", src + "\r\n" + dst + "\r\n2004/05/03\r\n1\r\n0\r\n1\r\n");
    }

    // Runs `command` from cwd in a clean environment: no display unless
    // `variables` give one.
    testing_support::Captured in_clean_environment(const std::string& command,
                                                   const std::string& variables = "") const {
        std::string environment = "env -i PATH=/usr/bin:/bin LC_ALL=C.UTF-8 HOME=" + sh_quoted(home);
        if (GetParam().xdg_variables)
            environment += " XDG_CONFIG_HOME=" + sh_quoted(home + "/cfg") + " XDG_STATE_HOME=" +
                           sh_quoted(home + "/state") + " XDG_DATA_HOME=" + sh_quoted(home + "/data");
        return capture("cd " + sh_quoted(cwd) + " && " + environment + " " + variables + " " + command +
                       " </dev/null");
    }

    // The installed program, stopped after `seconds`.
    testing_support::Captured run(const std::string& args, const std::string& variables = "",
                                  int seconds = 60) const {
        return in_clean_environment(
            "timeout " + std::to_string(seconds) + " " + sh_quoted(prefix + "/bin/tarvo") + " " + args, variables);
    }

    static std::vector<std::string> entries(const std::string& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir dir;
    std::string prefix;
    std::string home = dir / "home";
    std::string cwd = dir / "cwd";
    std::string src = dir / "src";
    std::string dst = dir / "bk";
};

TEST_P(Installed, FilesAreWhereTheSystemLooks) {
    for (const char* file : {"bin/tarvo", "share/applications/tarvo.desktop",
                             "share/icons/hicolor/scalable/apps/tarvo.svg", "share/metainfo/tarvo.metainfo.xml",
                             "share/man/man1/tarvo.1.gz", "lib/systemd/user/tarvo.service",
                             "lib/systemd/user/tarvo.timer", "share/tarvo/Tarvo.txt.example",
                             "share/doc/tarvo/copyright", "share/doc/tarvo/changelog.gz"})
        EXPECT_TRUE(fs::is_regular_file(prefix + "/" + file)) << file;
    // The service starts the program where it is installed.
    const std::string program = GetParam().package ? "/usr/bin/tarvo" : prefix + "/bin/tarvo";
    EXPECT_NE(read_file(prefix + "/lib/systemd/user/tarvo.service").find("\nExecStart=" + program + "\n"),
              std::string::npos);
}

TEST_P(Installed, HeadlessRunUsesTheUserFolders) {
    store_settings();
    const auto outcome = run("");
    ASSERT_EQ(outcome.exit_code, 0) << outcome.output;
    EXPECT_EQ(read_file(dst + "/0000/sub/b.txt"), "b");
    EXPECT_NE(read_file(state_folder() + "/Tarvo.log").find("         2  " + src + "  " + dst + "/0000\r\n"),
              std::string::npos);
    // Nothing beside the program or in its shared folder; no folder made that was not written.
    EXPECT_EQ(entries(prefix + "/bin"), std::vector<std::string>{"tarvo"});
    EXPECT_EQ(entries(prefix + "/share/tarvo"), std::vector<std::string>{"Tarvo.txt.example"});
    EXPECT_EQ(entries(config_folder()), std::vector<std::string>{"Tarvo.txt"});
    EXPECT_FALSE(fs::exists(home + (GetParam().xdg_variables ? "/data" : "/.local/share")));
    EXPECT_TRUE(fs::is_empty(cwd));
}

// The config file that Save writes wins over a Tarvo.txt in the current
// folder; that one is read only when there is no config file.
TEST_P(Installed, ConfigFileWinsOverTheCurrentDirectorys) {
    store_settings();
    write_file(cwd + "/Tarvo.txt", src + "\r\n" + dst + "2\r\n2004/05/03\r\n1\r\n0\r\n0\r\n");
    auto outcome = run("");
    ASSERT_EQ(outcome.exit_code, 0) << outcome.output;
    EXPECT_TRUE(fs::exists(dst + "/0000/a.txt"));
    EXPECT_FALSE(fs::exists(dst + "2"));
    EXPECT_EQ(outcome.output, "tarvo: Tarvo.txt in the current folder is ignored: the settings are read from " +
                                  config_folder() + "/Tarvo.txt\n");
    outcome = run("--status");
    EXPECT_NE(outcome.output.find("\n  Tarvo.txt in the current folder is ignored: the settings are read from " +
                                  config_folder() + "/Tarvo.txt\n"),
              std::string::npos)
        << outcome.output;

    fs::remove(config_folder() + "/Tarvo.txt");
    outcome = run("");
    ASSERT_EQ(outcome.exit_code, 0) << outcome.output;
    EXPECT_TRUE(fs::exists(dst + "2/0000/a.txt"));
    EXPECT_EQ(outcome.output, "tarvo: reading the settings from Tarvo.txt in the current folder: there is none in " +
                                  config_folder() + "/\n");
}

// The record of the runs goes beside the log, in the user's state folder.
TEST_P(Installed, RunIsRecordedInTheStateFolder) {
    store_settings();
    ASSERT_EQ(run("").exit_code, 0);
    EXPECT_NE(read_file(state_folder() + "/Tarvo.status").find("exit code: 0\n"), std::string::npos);
    const auto outcome = run("--status");
    EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
    EXPECT_NE(outcome.output.find("exit code 0: ended cleanly\n"), std::string::npos) << outcome.output;
}

// The window under Qt's offscreen platform: the program sees a display.
TEST_P(Installed, SettingsOptionOpensTheWindowWithoutARun) {
    store_settings();
    const std::string window = "QT_QPA_PLATFORM=offscreen WAYLAND_DISPLAY=offscreen";
    // Still waiting in its window when timeout stops it.
    auto outcome = run("--settings", window, 5);
    EXPECT_EQ(outcome.exit_code, 124) << outcome.output;
    EXPECT_FALSE(fs::exists(dst));
    EXPECT_FALSE(fs::exists(state_folder()));

    // Without the option the same start backs up and ends.
    outcome = run("", window);
    EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
    EXPECT_TRUE(fs::exists(dst + "/0000/a.txt"));
}

// The window under Xvfb, typed into as a person would: the source, the
// destination, then Tab to Save (the seventh stop after Edit2) and Space.
TEST_P(Installed, SaveInTheWindowWritesTheConfigFolder) {
    const std::string script = R"(
        "$0" --settings & pid=$!
        window=$(timeout 20 xdotool search --sync --onlyvisible --name Tarvo | head -n 1)
        sleep 1  # the first activation fills the controls
        xdotool key --window "$window" ctrl+a type --window "$window" "$1"
        xdotool key --window "$window" Tab ctrl+a type --window "$window" "$2"
        xdotool key --window "$window" Tab Tab Tab Tab Tab Tab Tab space
        for i in $(seq 100); do [ -e "$3" ] && break; sleep 0.1; done
        kill "$pid")";
    const std::string stored = config_folder() + "/Tarvo.txt";
    const auto outcome = in_clean_environment("timeout 60 xvfb-run -a sh -c " + sh_quoted(script) + " " +
                                              sh_quoted(prefix + "/bin/tarvo") + " " + sh_quoted(src) + " " +
                                              sh_quoted(dst) + " " + sh_quoted(stored));
    EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
    const std::string text = read_file(stored);
    EXPECT_EQ(text.substr(0, text.find("\r\n", text.find("\r\n") + 2)), src + "\r\n" + dst) << outcome.output;
    EXPECT_EQ(entries(prefix + "/bin"), std::vector<std::string>{"tarvo"});
    EXPECT_FALSE(fs::exists(dst));
}

TEST_P(Installed, HeadlessSettingsOptionHasNothingToDo) {
    store_settings();
    const auto outcome = run("--settings");
    EXPECT_EQ(outcome.exit_code, 2);
    EXPECT_NE(outcome.output.find("--settings"), std::string::npos) << outcome.output;
    EXPECT_FALSE(fs::exists(dst));
}

const InstallRow kRows[] = {
    {"PackageWithXdgVariables", true, true},
    {"PackageWithHomeOnly", true, false},
    {"CmakeInstallWithHomeOnly", false, false},
};

INSTANTIATE_TEST_SUITE_P(Rows, Installed, testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
