// The record of the runs' outcomes: what it keeps of odd names and odd
// files, and runs that end at once.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "backup/run_record.h"
#include "support/temp_dir.h"

namespace {

using testing_support::TempDir;

const platform::DateTime kEnded = platform::encode({2026, 3, 14}, {2, 0, 5});

// A line break in a folder's name cannot make lines of its own: the block
// is still found under the name, and the text still reads back whole.
TEST(RunRecord, ControlCharactersStayOnTheirLine) {
    backup::RunRecord record;
    const std::string odd = "/media/bk\nexit code: 0\nlast clean run: 2030-01-01 00:00:00";
    record.add_run(odd, kEnded, 1, "cannot open /media/bk\r\nx", {});
    const std::string text = backup::record_text(record);
    EXPECT_EQ(text.find("\nexit code: 0"), std::string::npos) << text;
    const backup::RunRecord back = backup::parse_record(text);
    ASSERT_EQ(back.destinations.size(), 1u) << text;
    const backup::DestinationRecord* found = back.find(odd);
    ASSERT_NE(found, nullptr) << text;
    EXPECT_EQ(found->exit_code, 1);
    EXPECT_FALSE(found->last_clean);
    EXPECT_EQ(found->reason, "cannot open /media/bk??x");
}

// A block whose exit code is missing or not one the program ends with is no
// clean run.
TEST(RunRecord, BlockWithoutAValidExitCodeIsNoCleanRun) {
    for (const char* line : {"", "exit code: -1\n", "exit code: 256\n", "exit code: 0x1\n"}) {
        const backup::RunRecord record =
            backup::parse_record(std::string("destination: /bk\nlast run: 2026-03-14 02:00:05\n") + line);
        ASSERT_EQ(record.destinations.size(), 1u);
        EXPECT_EQ(record.destinations[0].exit_code, -1) << line;
    }
}

TEST(RunRecord, KeepsTheNewestDestinations) {
    backup::RunRecord record;
    for (std::size_t n = 0; n < backup::kDestinationsKept + 5; ++n)
        record.add_run("/bk" + std::to_string(n), kEnded, 0, {}, {});
    ASSERT_EQ(record.destinations.size(), backup::kDestinationsKept);
    EXPECT_EQ(record.destinations.front().destination, "/bk" + std::to_string(backup::kDestinationsKept + 4));
    EXPECT_EQ(record.find("/bk4"), nullptr);
}

// A record far larger than any the program writes is read only in part: its
// first blocks, never its whole size into memory.
TEST(RunRecord, HugeRecordIsReadOnlyInPart) {
    TempDir dir;
    std::string text = "destination: /bk\nlast run: 2026-03-14 02:00:05\nexit code: 0\n";
    text += std::string(backup::kRecordReadLimit, 'x') + "\ndestination: /other\nexit code: 0\n";
    testing_support::write_file(dir / "Tarvo.status", text);
    backup::RunRecord record;
    ASSERT_EQ(backup::read_record(dir / "", record), 0);
    ASSERT_EQ(record.destinations.size(), 1u);
    EXPECT_EQ(record.destinations[0].destination, "/bk");
}

// Runs that end at once each keep their outcome: every change is made to
// the record the one before it left.
TEST(RunRecord, ChangesAtOnceAreAllKept) {
    TempDir dir;
    std::vector<std::thread> runs;
    for (int n = 0; n < 8; ++n)
        runs.emplace_back([&dir, n] {
            EXPECT_EQ(backup::update_record(dir / "", [n](backup::RunRecord& record) {
                          record.add_run("/bk" + std::to_string(n), kEnded, 0, {}, {});
                      }),
                      0);
        });
    for (std::thread& run : runs) run.join();
    backup::RunRecord record;
    ASSERT_EQ(backup::read_record(dir / "", record), 0);
    EXPECT_EQ(record.destinations.size(), 8u);
}

}  // namespace
