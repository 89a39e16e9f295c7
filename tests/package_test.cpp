// The installed files and the Debian package, checked by the tools that
// desktops, software centres, man, systemd and Debian check them with.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/shell.h"
#include "support/temp_dir.h"

namespace {

using testing_support::capture;
using testing_support::Captured;
using testing_support::sh_quoted;
using testing_support::TempDir;

// The build installed once with cmake --install into a fresh prefix.
class InstalledFiles : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<TempDir>();
        const Captured install = capture(sh_quoted(CMAKE_COMMAND) + " --install " + sh_quoted(TARVO_BUILD_DIR) +
                                         " --prefix " + sh_quoted(prefix()));
        ASSERT_EQ(install.exit_code, 0) << install.output;
    }
    static void TearDownTestSuite() { dir_.reset(); }

    static std::string prefix() { return *dir_ / "prefix"; }
    static std::string file(const std::string& relative) { return sh_quoted(prefix() + "/" + relative); }

private:
    static std::unique_ptr<TempDir> dir_;
};

std::unique_ptr<TempDir> InstalledFiles::dir_;

// Each tool says nothing and ends with 0 when the file is right.
void expect_clean(const Captured& check) {
    EXPECT_EQ(check.exit_code, 0) << check.output;
    EXPECT_EQ(check.output, "");
}

TEST_F(InstalledFiles, DesktopEntryValidates) {
    expect_clean(capture("desktop-file-validate " + file("share/applications/tarvo.desktop")));
}

TEST_F(InstalledFiles, MetainfoValidates) {
    const Captured check = capture("appstreamcli validate --no-net " + file("share/metainfo/tarvo.metainfo.xml"));
    EXPECT_EQ(check.exit_code, 0) << check.output;
}

TEST_F(InstalledFiles, ManualPageFormatsWithoutWarnings) {
    expect_clean(capture("LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l " + file("share/man/man1/tarvo.1.gz") +
                         " >/dev/null"));
}

// systemd-analyze needs a runtime folder for a user manager; where even a
// plain unit cannot be checked (no systemd in a bare container) it is skipped.
TEST_F(InstalledFiles, SystemdUnitsVerify) {
    TempDir runtime;
    testing_support::write_file(runtime / "probe.service", "[Service]\nType=oneshot\nExecStart=/bin/true\n");
    const std::string analyze = "XDG_RUNTIME_DIR=" + sh_quoted(runtime.str()) + " MANPATH=" +
                                sh_quoted(prefix() + "/share/man") + " systemd-analyze verify --user ";
    const Captured probe = capture(analyze + sh_quoted(runtime / "probe.service"));
    if (probe.exit_code != 0) GTEST_SKIP() << "systemd-analyze cannot verify units here: " << probe.output;
    expect_clean(capture(analyze + file("lib/systemd/user/tarvo.service") + " " + file("lib/systemd/user/tarvo.timer")));
}

TEST(Package, LintianFindsNoErrorOrWarning) {
    // As root lintian says it would rather not be; that line is not a finding.
    const Captured check = capture("out=$(lintian --fail-on error,warning " + sh_quoted(TARVO_PACKAGE) +
                                   " 2>&1); code=$?; printf '%s' \"$out\" | grep -v 'running with root privileges';"
                                   " exit $code");
    EXPECT_EQ(check.exit_code, 0) << check.output;
    EXPECT_EQ(check.output, "") << check.output;
}

// Some of Debian's hardening tags are only info findings (immediate binding,
// fortified calls), so they are looked for among all of lintian's findings.
// A finding reads "X: package: tag [file]".
TEST(Package, LintianFindsNoHardeningGap) {
    const Captured check = capture("lintian --pedantic -I " + sh_quoted(TARVO_PACKAGE));
    EXPECT_EQ(check.exit_code, 0) << check.output;
    const std::regex hardening_tag("[EWIPX]: [^:]+: hardening-.*");
    std::vector<std::string> hardening;
    std::istringstream lines(check.output);
    for (std::string line; std::getline(lines, line);)
        if (std::regex_match(line, hardening_tag)) hardening.push_back(line);
    EXPECT_EQ(hardening, std::vector<std::string>{}) << check.output;
}

// hardening-check on the packaged program, where devscripts is installed.
// Two of its checks cannot pass here and are left out: fortified calls (see
// dist/tarvo.lintian-overrides; the fortify test in the unit tests shows they
// are checked), and control flow marking, which every object of a link must
// carry while Debian 12's C start files do not.
TEST(Package, HardeningCheckPasses) {
    if (capture("command -v hardening-check").exit_code != 0)
        GTEST_SKIP() << "hardening-check (Debian package devscripts) is not installed";
    TempDir root;
    const Captured unpack = capture("dpkg-deb -x " + sh_quoted(TARVO_PACKAGE) + " " + sh_quoted(root.str()));
    ASSERT_EQ(unpack.exit_code, 0) << unpack.output;
    const Captured check = capture("hardening-check --nofortify --nocfprotection " + sh_quoted(root / "usr/bin/tarvo"));
    EXPECT_EQ(check.exit_code, 0) << check.output;
}

}  // namespace
