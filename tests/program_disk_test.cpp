// The built program with a destination whose disk is missing: it refuses
// before it makes anything, without a display and in its window.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "support/program.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Mount;
using testing_support::sh_quoted;
using testing_support::write_file;

// Unplugged leaves no folder at the stick path; ListedEmptyFolder sends the copy to the fstab
// folder disks/backup, which exists but has nothing mounted on it; Plugged mounts a tmpfs at the
// stick path, so the run is expected to succeed.
enum class Disk { Unplugged, ListedEmptyFolder, Plugged };

// One test instance; name becomes the gtest name through the instantiation lambda and through
// PrintTo.
struct Row {
    const char* name;
    bool as_nobody;
    bool window;  // the Qt window on the offscreen platform, else no display
    Disk disk;
};

// Lets gtest print a failing row by its name rather than as raw bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// The mount tables and removable-disk folders are read below <tmp>/sys
// (TARVO_MOUNTS_ROOT): a stick of user alice at media/alice/STICK and a disk listed in its
// fstab at disks/backup, whose empty folder is there.
class ProgramMissingDisk : public testing_support::ProgramTest, public testing::WithParamInterface<Row> {
protected:
    // Rows that cannot run as nobody or cannot mount are skipped, not failed, so the other rows
    // still report.
    void SetUp() override {
        fs::create_directories(root + "/media/alice");
        write_file(root + "/etc/passwd", "alice:x:1000:1000::/home/alice:/bin/sh\n");
        fs::create_directories(root + "/disks/backup");
        write_file(root + "/etc/fstab", "LABEL=BACKUP " + root + "/disks/backup ext4 noauto 0 0\n");
        if (GetParam().as_nobody) {
            if (!testing_support::can_run_as_nobody()) GTEST_SKIP() << "cannot run as user nobody here";
            testing_support::hand_to_nobody(dir);
        }
        if (GetParam().disk == Disk::Plugged) {
            fs::create_directory(stick);
            stick_ = std::make_unique<Mount>("-t tmpfs -o mode=0777 tarvo-stick", stick);
            if (!stick_->mounted()) GTEST_SKIP() << "mounting is refused here";
        }
    }

    // weakly_canonical is used because sys does not exist yet when members are initialised, and
    // the fstab line and the expected error both use this same form of the path.
    const std::string root = fs::weakly_canonical(dir / "sys").string();
    const std::string stick = root + "/media/alice/STICK";

private:
    // Owned by the fixture so that the mount lives for the whole test body.
    std::unique_ptr<Mount> stick_;
};

TEST_P(ProgramMissingDisk, RefusesBeforeMakingAnything) {
    const Row& row = GetParam();
    // For the listed disk the destination is the fstab folder itself; otherwise it is a Backup
    // folder inside the stick, so an unplugged row names root/media/alice/STICK/Backup.
    const std::string to = row.disk == Disk::ListedEmptyFolder ? root + "/disks/backup" : stick + "/Backup";
    // The path the refusal message should name: the listed folder, or the stick's mount point
    // rather than the destination inside it.
    const std::string disk = row.disk == Disk::ListedEmptyFolder ? root + "/disks/backup" : stick;
    store_settings(src, to);

    // Environment assignments go in front of the command; sh_quoted keeps a root with spaces in
    // one word.
    std::string prefix = "TARVO_MOUNTS_ROOT=" + sh_quoted(root) + " ";
    if (row.window) prefix += "DISPLAY=:tarvo-none QT_QPA_PLATFORM=offscreen ";
    if (row.as_nobody) prefix += testing_support::kAsNobody;
    // Window rows get a limit of 5, headless rows a limit of 60.
    const testing_support::Outcome outcome = run(prefix, row.window ? 5 : 60);

    // A mounted stick must not be refused, and the checks below cannot hold once the stick folder
    // exists, so this case returns early.
    if (row.disk == Disk::Plugged) {
        EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
        EXPECT_EQ(testing_support::read_file(to + "/0000/sub/b.txt"), "b");
        EXPECT_EQ(log_entries(), pass_entry(2, src, to));
        return;
    }
    if (row.window) {
        // Exit code 124 is taken as the window still waiting when the short limit stopped it.
        EXPECT_EQ(outcome.exit_code, 124) << "the window should still wait when stopped: " << outcome.err;
    } else {
        EXPECT_EQ(outcome.exit_code, 2);
        EXPECT_EQ(outcome.err, "tarvo: the destination's disk is not mounted: " + disk + "\n");
    }
    // Nothing may be made: no folder at the stick path, nothing in the listed folder, and no log
    // file.
    EXPECT_FALSE(fs::exists(stick));
    EXPECT_TRUE(fs::is_empty(root + "/disks/backup"));
    EXPECT_FALSE(fs::exists(prog + "/Tarvo.log"));
}

// Window rows exist only for the unplugged stick; the nobody rows cover both the unplugged and the
// plugged stick.
const Row kRows[] = {
    {"HeadlessStickUnplugged", false, false, Disk::Unplugged},
    {"HeadlessStickUnpluggedAsNobody", true, false, Disk::Unplugged},
    {"HeadlessListedDiskNotMounted", false, false, Disk::ListedEmptyFolder},
    {"WindowStickUnplugged", false, true, Disk::Unplugged},
    {"WindowStickUnpluggedAsNobody", true, true, Disk::Unplugged},
    {"HeadlessStickPlugged", false, false, Disk::Plugged},
    {"HeadlessStickPluggedAsNobody", true, false, Disk::Plugged},
};

INSTANTIATE_TEST_SUITE_P(Rows, ProgramMissingDisk, testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
