// Where a destination's disk is missing, on real mounts made in a temporary
// folder that stands for "/" for the mount tables and the removable-disk
// folders (the service's TARVO_MOUNTS_ROOT).
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/mounts.h"
#include "support/program.h"
#include "support/scoped_variable.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Mount;
using testing_support::TempDir;
using testing_support::write_file;

struct Row {
    const char* name;
    bool stick_plugged;  // a tmpfs mounted at media/alice/STICK, with Backup in it
    const char* to;      // below the stand-in root, unless it is relative
    const char* disk;    // below the stand-in root; empty when accepted
    // When set, `to` is used as given rather than placed under the root, so missing_disk_of sees a
    // relative path.
    bool relative = false;
    const char* disk_at = nullptr;  // below the stand-in root: a tmpfs mounted there too
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class MissingDisk : public testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        // Skipped unless running as root, because the real mounts below need it.
        if (geteuid() != 0) GTEST_SKIP() << "the mounts need root";
        // Folders such as media/alice/STICK, disks/never-made and the systemd units' mount points
        // are deliberately left uncreated, so missing folders are covered too.
        for (const char* folder : {"media/alice/OLD/Backup", "media/usb0", "media/usb1", "media/usb2", "run/media/bob",
                                   "mnt/usbstick", "mnt/backup", "home/u/Backup", "disks/on line", "disks/off line",
                                   "disks/listed-absent", "disks/outer/inner", "elsewhere"})
            fs::create_directories(at(folder));
        // The users of this machine, besides those the system knows.
        write_file(at("etc/passwd"), "alice:x:1000:1000::/home/alice:/bin/sh\nbob:x:1001:1001::/home/bob:/bin/sh\n");
        // Lets a row reach the stick's place through a link into media/alice.
        fs::create_directory_symlink(at("media/alice"), at("home/u/removable"));
        // The swap and proc lines have mount points that are not paths. Two entries write their
        // space as \040, as fstab requires, one entry is tab separated, one names a folder never
        // made, and OUTER gets a disk bound inside it later.
        write_file(at("etc/fstab"), "# <file system> <mount point> <type> <options> <dump> <pass>\n"
                                    "UUID=1234 none swap sw 0 0\n"
                                    "proc /proc proc defaults 0 0\n"
                                    "LABEL=ON " + escaped(at("disks/on line")) + " ext4 defaults 0 2\n"
                                    "LABEL=OFF " + escaped(at("disks/off line")) + " ext4 defaults 0 2\n"
                                    "LABEL=ABSENT\t" + at("disks/listed-absent") + "\text4\tnoauto,user 0 0\n"
                                    "LABEL=NEVER " + at("disks/never-made") + " vfat noauto 0 0\n"
                                    "LABEL=OUTER " + at("disks/outer") + " ext4 nofail 0 2\n");
        // A mount unit in etc whose Where= names a folder that is never created.
        write_file(at("etc/systemd/system/disks-unit.mount"),
                   "[Unit]\nDescription=A disk\n\n[Mount]\nWhat=/dev/sdz1\nWhere=" + at("disks/unit-absent") +
                       "\nType=ext4\n");
        // An automount unit in run with spaces around '=', to cover loose spelling of the key.
        write_file(at("run/systemd/system/disks-auto.automount"),
                   "[Automount]\nWhere = " + at("disks/auto-absent") + "\n");
        // Units shipped by packages count only where enabled, linked into a
        // *.wants folder: a vendor tmp.mount is often there unused.
        write_file(at("usr/lib/systemd/system/disks-wanted.mount"), "[Mount]\nWhere=" + at("disks/wanted-absent") + "\n");
        // This unit has no link in any *.wants folder, so its folder must not count as a disk's
        // place.
        write_file(at("usr/lib/systemd/system/disks-vendor.mount"), "[Mount]\nWhere=" + at("disks/vendor-only") + "\n");
        fs::create_directories(at("etc/systemd/system/local-fs.target.wants"));
        fs::create_symlink(at("usr/lib/systemd/system/disks-wanted.mount"),
                           at("etc/systemd/system/local-fs.target.wants/disks-wanted.mount"));

        // Of the fstab entries only "disks/on line" is actually mounted. usb2 and outer/inner are
        // bind mounts of a folder on the root's own disk; the rows expect media/usb2 still
        // reported missing, yet outer/inner accepted.
        mount("-t tmpfs tarvo-listed", at("disks/on line"));
        mount("-t tmpfs tarvo-usb0", at("media/usb0"));
        mount("--bind " + testing_support::sh_quoted(at("elsewhere")), at("media/usb2"));
        mount("--bind " + testing_support::sh_quoted(at("elsewhere")), at("disks/outer/inner"));
        // disk_at rows mount a tmpfs at that place for this case only.
        if (GetParam().disk_at) mount("-t tmpfs tarvo-disk", at(GetParam().disk_at));
        if (GetParam().stick_plugged) {
            fs::create_directory(at("media/alice/STICK"));
            mount("-t tmpfs tarvo-stick", at("media/alice/STICK"));
            fs::create_directory(at("media/alice/STICK/Backup"));
        }
    }

    // Each Mount is kept in mounts_ so it lasts until teardown. If mounting is refused here, the
    // test is skipped rather than failed.
    void mount(const std::string& arguments, const std::string& target) {
        mounts_.push_back(std::make_unique<Mount>(arguments, target));
        if (!mounts_.back()->mounted()) GTEST_SKIP() << "mounting is refused here (mount " << arguments << ")";
    }

    std::string at(const std::string& below) const { return root_ + "/" + below; }

    // Turns each space into \040, the fstab escape. For example, ".../disks/on line" becomes
    // ".../disks/on\040line".
    static std::string escaped(const std::string& path) {
        std::string out;
        for (char c : path) out += c == ' ' ? std::string("\\040") : std::string(1, c);
        return out;
    }

    // root_ reads dir_ and seam_ reads root_, so these three must stay declared in this order,
    // since members are made in declaration order.
    TempDir dir_;
    // canonical resolves any links and dots in the temporary path, so the paths built with at()
    // match the ones the code under test works out.
    const std::string root_ = fs::canonical(dir_.str()).string();
    const testing_support::ScopedVariable seam_{"TARVO_MOUNTS_ROOT", root_};

private:
    std::vector<std::unique_ptr<Mount>> mounts_;  // taken away before the folder
};

TEST_P(MissingDisk, RefusedWithTheDiskOrAccepted) {
    const Row& row = GetParam();
    // Relative rows pass `to` as written, and every other row is placed under the root.
    const std::string to = row.relative ? row.to : at(row.to);
    const bool existed = fs::exists(to);
    const auto disk = platform::missing_disk_of(to);
    // An expected disk is a path below the root. An empty one means the destination is accepted
    // and nullopt is expected.
    if (*row.disk)
        EXPECT_EQ(disk, at(row.disk));
    else
        EXPECT_EQ(disk, std::nullopt);
    // missing_disk_of must neither create nor remove the destination it looks at.
    EXPECT_EQ(fs::exists(to), existed);
}

// StickUnpluggedSpelledLoosely shows that "//", "." and ".." and a trailing slash all lead to the
// same stick. NameThatOnlyStartsLikeAListedOne shows that a listed mount point matches whole path
// parts only. VendorUnitNotEnabled is accepted because its unit has no wants link.
const Row kRows[] = {
    {"StickPluggedNewFolders", true, "media/alice/STICK/New/Deeper", ""},
    {"StickPluggedExistingFolder", true, "media/alice/STICK/Backup", ""},
    {"StickUnplugged", false, "media/alice/STICK/Backup", "media/alice/STICK"},
    {"StickUnpluggedSpelledLoosely", false, "media//alice/./STICK/../STICK/Backup/", "media/alice/STICK"},
    {"StickUnpluggedThroughALink", false, "home/u/removable/STICK/Backup", "media/alice/STICK"},
    {"StickRightInMedia", false, "media/STICK/Backup", "media/STICK"},
    {"UserFolderMissingInMedia", false, "media/carol/STICK/Backup", "media/carol"},
    {"StickUnpluggedInRunMedia", false, "run/media/bob/STICK/Backup", "run/media/bob/STICK"},
    {"DiskMissingInMnt", false, "mnt/usb/Backup", "mnt/usb"},
    {"DiskMountedRightInMedia", false, "media/usb0/Backup", ""},
    {"DiskMountedRightInMediaItself", false, "media/usb0", ""},
    {"EmptyFolderRightInMedia", false, "media/usb1/Backup", "media/usb1"},
    {"FolderOfTheSameDiskBoundRightInMedia", false, "media/usb2/Backup", "media/usb2"},
    {"EmptyMountPointInMnt", false, "mnt/usbstick/backup", "mnt/usbstick"},
    {"PlainFolderInMnt", false, "mnt/backup", "mnt/backup"},
    {"LeftoverStickFolderOfAUser", false, "media/alice/OLD/Backup", "media/alice/OLD"},
    {"TheUserFolderItself", false, "media/alice", ""},
    {"MntItself", false, "mnt", ""},
    {"DiskMountedOnMntItself", false, "mnt/Backup", "", false, "mnt"},
    {"DiskMountedOnAUsersPlaceItself", false, "media/alice/Tarvo", "", false, "media/alice"},
    {"NewFolderInHome", false, "home/u/Backup/new", ""},
    {"ExistingFolderInHome", false, "home/u/Backup", ""},
    {"RelativeFolder", false, "media/alice/STICK/Backup", "", true},
    {"ListedAndMounted", false, "disks/on line/Backup", ""},
    {"ListedNotMountedItsEmptyFolder", false, "disks/listed-absent", "disks/listed-absent"},
    {"ListedNotMountedBelow", false, "disks/listed-absent/Backup/new", "disks/listed-absent"},
    {"ListedNotMountedWithASpace", false, "disks/off line/Backup", "disks/off line"},
    {"ListedNeverMade", false, "disks/never-made/Backup", "disks/never-made"},
    {"ListedNotMountedButADiskMountedInside", false, "disks/outer/inner/Backup", ""},
    {"ListedNotMountedBesideADiskMountedInside", false, "disks/outer/Backup", "disks/outer"},
    {"NameThatOnlyStartsLikeAListedOne", false, "disks/listed-absent-2/Backup", ""},
    {"MountUnit", false, "disks/unit-absent/Backup", "disks/unit-absent"},
    {"AutomountUnitInRun", false, "disks/auto-absent/Backup", "disks/auto-absent"},
    {"VendorUnitEnabled", false, "disks/wanted-absent/Backup", "disks/wanted-absent"},
    {"VendorUnitNotEnabled", false, "disks/vendor-only/Backup", ""},
};

// Test names come from each row's name field.
INSTANTIATE_TEST_SUITE_P(Rows, MissingDisk, testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
