// What a destination's disk keeps of a file's facts, measured on Wine's own
// drive and on the FAT and exFAT disks of the test run.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "helpers.h"
#include "platform/folder.h"
#include "temp_folder.h"

namespace {

using namespace win32_testing;

struct DiskRow {
    const char* name;
    const char* disk;  // the test disk; the temporary folder where null
    std::int64_t time_step_ns;
    bool keeps_attributes;
};

void PrintTo(const DiskRow& row, std::ostream* out) { *out << row.name; }

const DiskRow kDiskRows[] = {
    {"WinesDrive", nullptr, 1, true},
    // Neither FUSE driver lets Wine keep read-only, hidden or system; the
    // exFAT one keeps whole seconds where Windows keeps 10 ms.
    {"Fat", "fat", 2'000'000'000, false},
    {"ExFat", "exfat", 1'000'000'000, false},
};

class Win32Disk : public testing::TestWithParam<DiskRow> {};

INSTANTIATE_TEST_SUITE_P(Rows, Win32Disk, testing::ValuesIn(kDiskRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(Win32Disk, MeasuresWhatItKeepsAndLeavesNothing) {
    const DiskRow& row = GetParam();
    std::string why;
    const std::string disk = row.disk ? test_disk(row.disk, why) : system_temp_folder();
    if (disk.empty()) GTEST_SKIP() << why;
    TempFolder tmp(disk);
    platform::Folder folder;
    ASSERT_EQ(folder.open(tmp.str()), 0);

    const platform::DiskTraits traits = folder.measure_disk();
    EXPECT_EQ(traits.time_step_ns, row.time_step_ns);
    EXPECT_EQ(traits.keeps_permissions, row.keeps_attributes);
    EXPECT_EQ(names_in(tmp.str()), std::vector<std::string>{});
}

}  // namespace
