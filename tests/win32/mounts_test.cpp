// A destination on a drive that does not exist names the drive's root.

#include <gtest/gtest.h>

#include <string>

#include "drives.h"
#include "platform/mounts.h"

namespace {

// One destination and the drive root it is expected to be reported missing.
struct Row {
    const char* name;
    const char* to;    // "?" stands for a free drive letter, "!" for it in lower case
    const char* disk;  // empty when accepted
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class Win32MissingDisk : public testing::TestWithParam<Row> {};

TEST_P(Win32MissingDisk, NamesTheMissingDrive) {
    // The letter is found at run time, so the rows need not depend on which drives a machine has.
    const auto letter = win32_testing::free_drive_letter();
    if (!letter) GTEST_SKIP() << "every drive letter from Q: on is taken";
    // With letter Q, "!:\\Backup" becomes "q:\\Backup" while the expected "?:\\" becomes "Q:\\".
    // The root is always upper case with a backslash.
    const auto filled = [&](std::string text) {
        for (char& c : text) {
            if (c == '?') c = *letter;
            if (c == '!') c = static_cast<char>(*letter - 'A' + 'a');
        }
        return text;
    };
    const Row& row = GetParam();
    const auto disk = platform::missing_disk_of(filled(row.to));
    // An empty `disk` means the destination is accepted, so nullopt is expected.
    if (*row.disk)
        EXPECT_EQ(disk, filled(row.disk));
    else
        EXPECT_EQ(disk, std::nullopt);
}

// Slashes, trailing separators and lower case still name the missing root. An existing drive, a
// relative folder and a network share name none.
const Row kRows[] = {
    {"MissingDrive", "?:\\Backup", "?:\\"},
    {"MissingDriveWithSlashes", "?:/Backup/new/", "?:\\"},
    {"MissingDriveInLowerCase", "!:\\Backup", "?:\\"},
    {"MissingDriveRoot", "?:\\", "?:\\"},
    {"SystemDrive", "C:\\Backup\\new", ""},
    {"HostDrive", "Z:\\tmp\\Backup", ""},
    {"RelativeFolder", "Backup\\new", ""},
    {"NetworkShare", "\\\\server\\share\\Backup", ""},
};

INSTANTIATE_TEST_SUITE_P(Rows, Win32MissingDisk, testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
