// The copy of one file on Windows: a source changed while it was read, a copy
// held by another program, the time of a copy of a file just modified, and
// sparse files.

#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "helpers.h"
#include "messages/messages.h"
#include "support/scoped_language.h"
#include "platform/folder.h"
#include "platform/os_error.h"
#include "temp_folder.h"

namespace {

using namespace win32_testing;
using platform::Folder;

constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kLongAgo = 133'000'000'000'000'000;  // in 2022

Folder opened(const std::string& path) {
    Folder folder;
    EXPECT_EQ(folder.open(path), 0) << path;
    return folder;
}

std::int64_t now_ticks() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(now.dwHighDateTime) << 32 | now.dwLowDateTime);
}

void set_written_time(const std::string& path, std::int64_t ticks) {
    const HANDLE file = CreateFileW(system_path(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const FILETIME time = {static_cast<DWORD>(ticks), static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32)};
    EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &time));
    CloseHandle(file);
}

std::int64_t written_time(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    EXPECT_TRUE(GetFileAttributesExW(system_path(path).c_str(), GetFileExInfoStandard, &data)) << path;
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32 |
                                     data.ftLastWriteTime.dwLowDateTime);
}

// Runs `action` with the name of the file at the moment each copy has copied
// its data, while this lives.
class OnDataCopied {
public:
    explicit OnDataCopied(std::function<void(const std::string&)> action) {
        current() = std::move(action);
        platform::set_data_copied_hook(&call);
    }
    OnDataCopied(const OnDataCopied&) = delete;
    OnDataCopied& operator=(const OnDataCopied&) = delete;
    ~OnDataCopied() {
        platform::set_data_copied_hook(nullptr);
        current() = nullptr;
    }

private:
    static std::function<void(const std::string&)>& current() {
        static std::function<void(const std::string&)> action;
        return action;
    }
    static void call(const std::string& name) { current()(name); }
};

// A source "src\f.txt" and an earlier copy "dst\f.txt" of it.
class Win32Copy : public testing::Test {
protected:
    void SetUp() override {
        make_folder(tmp / "src");
        make_folder(tmp / "dst");
        write_file(source(), "new content");
        set_written_time(source(), kLongAgo);
        write_file(tmp / "dst\\f.txt", "old content");
    }
    std::string source() const { return tmp / "src\\f.txt"; }

    TempFolder tmp;
};

// ---------------------------------------------------------------------------
// A source changed after its data were read: the copy is dropped.

struct ChangeRow {
    const char* name;
    std::function<void(const std::string& path)> change;
};

void PrintTo(const ChangeRow& row, std::ostream* out) { *out << row.name; }

const ChangeRow kChangeRows[] = {
    {"RewrittenInItsSizeAtANewTime",
     [](const std::string& path) {
         write_file(path, "NEW CONTENT");
         set_written_time(path, kLongAgo + kTicksPerSecond);
     }},
    // Only its change time tells.
    {"RewrittenInItsSizeWithItsTimeSetBack",
     [](const std::string& path) {
         write_file(path, "NEW CONTENT");
         set_written_time(path, kLongAgo);
     }},
    {"ReplacedByAnotherFile",
     [](const std::string& path) {
         write_file(path + ".other", "NEW CONTENT");
         set_written_time(path + ".other", kLongAgo);
         ASSERT_TRUE(MoveFileExW(system_path(path + ".other").c_str(), system_path(path).c_str(),
                                 MOVEFILE_REPLACE_EXISTING));
     }},
};

// Copied into an existing folder through a staging folder, or in place into
// an unplaced one.
enum class Into { Staged, InPlace };

class Win32CopyChanged : public Win32Copy, public testing::WithParamInterface<std::tuple<ChangeRow, Into>> {};

INSTANTIATE_TEST_SUITE_P(Rows, Win32CopyChanged, testing::Combine(testing::ValuesIn(kChangeRows),
                                                                  testing::Values(Into::Staged, Into::InPlace)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == Into::Staged ? "Staged" : "InPlace");
                         });

TEST_P(Win32CopyChanged, DropsTheCopyAndKeepsTheEarlierOne) {
    const auto& [row, into] = GetParam();
    const Folder src = opened(tmp / "src");
    const Folder dst = opened(tmp / "dst");
    Folder unplaced;
    if (into == Into::InPlace) {
        ASSERT_EQ(unplaced.make_unplaced_in(dst), 0);
    }
    std::vector<std::string> copied;
    const OnDataCopied hook([&](const std::string& name) {
        copied.push_back(name);
        row.change(source());
    });

    EXPECT_EQ(copy_into(src, "f.txt", into == Into::InPlace ? unplaced : dst), platform::kChangedWhileCopied);
    EXPECT_EQ(copied, std::vector<std::string>{"f.txt"});
    EXPECT_EQ(read_file(tmp / "dst\\f.txt"), "old content");
    if (into == Into::InPlace) {
        EXPECT_EQ(names_in(tmp / ("dst\\" + temporaries_in(tmp / "dst").at(0))), std::vector<std::string>{});
        EXPECT_EQ(unplaced.discard(dst), 0);
    }
    EXPECT_EQ(names_in(tmp / "dst"), std::vector<std::string>{"f.txt"});
}

TEST(Win32CopyError, ChangedWhileCopiedHasItsOwnText) {
    const ScopedLanguage english("en");
    EXPECT_EQ(messages::error_text(platform::kChangedWhileCopied), "it changed while it was copied");
}

// ---------------------------------------------------------------------------
// Another program holds the new copy, or the earlier one, right after the
// data are written: the copy waits a moment for it, not longer.

struct HoldRow {
    const char* name;
    bool earlier;  // the earlier copy held, else the new one in the staging folder
    DWORD milliseconds;
    int error;
};

void PrintTo(const HoldRow& row, std::ostream* out) { *out << row.name; }

const HoldRow kHoldRows[] = {
    {"NewCopyForAMoment", false, 200, 0},
    {"EarlierCopyForAMoment", true, 200, 0},
    {"EarlierCopyForLong", true, 3000, ERROR_ACCESS_DENIED},
};

class Win32CopyHeld : public Win32Copy, public testing::WithParamInterface<HoldRow> {};

INSTANTIATE_TEST_SUITE_P(Rows, Win32CopyHeld, testing::ValuesIn(kHoldRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(Win32CopyHeld, LandsWhenLetGoInAMoment) {
    const HoldRow& row = GetParam();
    const Folder src = opened(tmp / "src");
    const Folder dst = opened(tmp / "dst");
    std::unique_ptr<Holder> holder;
    const OnDataCopied hook([&](const std::string& name) {
        const std::string held = row.earlier ? "dst\\" + name : "dst\\" + temporaries_in(tmp / "dst").at(0) + "\\" + name;
        holder = std::make_unique<Holder>(tmp / held, row.milliseconds);
        ASSERT_TRUE(holder->held());
    });

    EXPECT_EQ(copy_into(src, "f.txt", dst), row.error);
    holder.reset();
    EXPECT_EQ(read_file(tmp / "dst\\f.txt"), row.error ? "old content" : "new content");
    EXPECT_EQ(names_in(tmp / "dst"), std::vector<std::string>{"f.txt"});
}

// ---------------------------------------------------------------------------
// A source modified within its disk's time step, plus the settle time, before
// it was read gets a copy that never looks equal to it; one whose time lies
// further ahead (a wrong clock) gets its time as it is.

struct TimeRow {
    const char* name;
    bool whole_seconds;  // as a disk that keeps 2 s gives them
    std::int64_t settle_ns;
    bool unsettled;
    std::int64_t ahead_seconds = 0;  // a wrong clock's time ahead of now
};

void PrintTo(const TimeRow& row, std::ostream* out) { *out << row.name; }

const TimeRow kTimeRows[] = {
    {"WholeSecondsASecondAgo", true, 0, true},
    {"FractionASecondAgo", false, 0, false},
    {"FractionASecondAgoWithinTheSettleTime", false, 5'000'000'000, true},
    {"WholeSecondsAMinuteAhead", true, 0, false, 60},
    {"FractionYearsAheadBeyondTheSettleTime", false, 5'000'000'000, false, 5 * 365 * 86400},
};

class Win32CopyTime : public Win32Copy, public testing::WithParamInterface<TimeRow> {};

INSTANTIATE_TEST_SUITE_P(Rows, Win32CopyTime, testing::ValuesIn(kTimeRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(Win32CopyTime, OnlyARecentSourceGivesAnOlderCopy) {
    const TimeRow& row = GetParam();
    // Between half a second and a second and a half ago.
    std::int64_t modified = now_ticks() - kTicksPerSecond / 2 + row.ahead_seconds * kTicksPerSecond;
    if (row.whole_seconds)
        modified -= modified % kTicksPerSecond;
    else
        modified -= kTicksPerSecond / 2 - 1'234'567;
    set_written_time(source(), modified);

    ASSERT_EQ(copy_into(opened(tmp / "src"), "f.txt", opened(tmp / "dst"), row.settle_ns), 0);
    EXPECT_EQ(written_time(tmp / "dst\\f.txt"),
              row.unsettled ? modified - platform::kUnsettledOffsetNs / 100 : modified);
    EXPECT_EQ(written_time(source()), modified);
}

// ---------------------------------------------------------------------------
// A sparse file: its copy holds the same data, and is sparse where the
// destination allows it.

struct SparseRow {
    const char* name;
    const char* disk;  // the test disk it is copied to; the temporary folder where null
    bool allows_sparse;
};

void PrintTo(const SparseRow& row, std::ostream* out) { *out << row.name; }

const SparseRow kSparseRows[] = {
    {"ToTheTemporaryFolder", nullptr, true},
    {"ToFat", "fat", false},
};

class Win32CopySparse : public testing::TestWithParam<SparseRow> {};

INSTANTIATE_TEST_SUITE_P(Rows, Win32CopySparse, testing::ValuesIn(kSparseRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(Win32CopySparse, CopyHoldsTheSameData) {
    const SparseRow& row = GetParam();
    std::string why;
    const std::string disk = row.disk ? test_disk(row.disk, why) : system_temp_folder();
    if (disk.empty()) GTEST_SKIP() << why;
    TempFolder tmp;
    TempFolder to(disk);
    make_folder(tmp / "src");
    // Data at the start, at 3 MiB and at 8 MiB, holes between.
    const std::string source = tmp / "src\\sparse.bin";
    const HANDLE file = CreateFileW(system_path(source).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD bytes = 0;
    DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &bytes, nullptr);
    for (const LONGLONG at : {0LL, 3LL << 20, 8LL << 20}) {
        LARGE_INTEGER offset;
        offset.QuadPart = at;
        ASSERT_TRUE(SetFilePointerEx(file, offset, nullptr, FILE_BEGIN));
        ASSERT_TRUE(WriteFile(file, "data", 4, &bytes, nullptr));
    }
    CloseHandle(file);

    ASSERT_EQ(copy_into(opened(tmp / "src"), "sparse.bin", opened(to.str())), 0);
    const std::string copy = to / "sparse.bin";
    EXPECT_TRUE(read_file(copy) == read_file(source)) << "the copy's data differ";
    // Wine tells no file sparse: its copies are whole.
    if (attributes(source) & FILE_ATTRIBUTE_SPARSE_FILE) {
        EXPECT_EQ((attributes(copy) & FILE_ATTRIBUTE_SPARSE_FILE) != 0, row.allows_sparse);
    }
}

}  // namespace
