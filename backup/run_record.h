#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/datetime.h"

namespace backup {

// The record of the runs' outcomes, Tarvo.status beside the run log: one
// block per destination, the newest run's first. A small text a person can
// read, replaced whole after each run; the run log keeps its lines as they are.
inline constexpr char kRecordFileName[] = "Tarvo.status";

// One copy pass that ended: its folder in the destination and what it did.
struct PassRecord {
    bool day_pass = false;
    std::string folder;          // "0003", "20260314"
    platform::DateTime ended = 0;
    std::int64_t files = 0;      // handed to the copy
    std::int64_t copied = 0;     // copied anew, not found equal
    std::int64_t not_copied = 0; // could not be copied
    std::int64_t bytes = 0;      // of the files copied
};

// What one destination's runs left.
struct DestinationRecord {
    std::string destination;
    platform::DateTime last_run = 0;
    int exit_code = -1;  // -1: none recorded
    std::string reason;              // why a run ended with 1 or 2
    std::vector<PassRecord> passes;  // the passes the last run ended
    std::optional<platform::DateTime> last_clean;         // the last run that ended with 0
    std::optional<platform::DateTime> last_with_failures; // the last that ended with 3
    // The newest pass of each folder filled, newest first, at most kFilledKept.
    std::vector<PassRecord> filled;
};

inline constexpr std::size_t kFilledKept = 100;
// The destinations whose blocks are kept, those of the newest runs.
inline constexpr std::size_t kDestinationsKept = 50;
// A record larger than this is not the program's: only its beginning is read.
inline constexpr std::size_t kRecordReadLimit = std::size_t{4} << 20;

struct RunRecord {
    std::vector<DestinationRecord> destinations;  // newest run first

    // Destinations and reasons are kept with each control character (a
    // line break in a folder's name) as "?", so that each stays on its line.
    const DestinationRecord* find(const std::string& destination) const;
    // The outcome of a run that ended at `ended`: its destination's block
    // takes the run's place, its passes join the folders filled, and it
    // moves to the front; the blocks beyond kDestinationsKept go.
    void add_run(const std::string& destination, platform::DateTime ended, int exit_code, const std::string& reason,
                 const std::vector<PassRecord>& passes);
};

// The record's text, and the record read back from it; lines it does not
// know are passed over, so that an older program reads a newer record.
std::string record_text(const RunRecord& record);
RunRecord parse_record(const std::string& text);

// The record in `folder` (ending in a separator) into `record`: 0, with an
// empty record where there is none, or the operating system's error number
// when one is there but cannot be read.
int read_record(const std::string& folder, RunRecord& record);
// The same, empty also when the record cannot be read: for what is only shown.
RunRecord read_record(const std::string& folder);

// Writes the record into `folder`, made when missing, under a temporary name
// renamed over the old one once it is on the disk, so that a reader finds
// the old record or the new one, never a part. Returns 0 or the operating
// system's error number; the old record stays on any failure.
int write_record(const std::string& folder, const RunRecord& record);

// Reads the record in `folder`, changes it and writes it back, holding a lock
// (kRecordLockName beside it) meanwhile, so that runs ending at once each
// keep their outcome. A record that is there but cannot be read is left as
// it is: its error is returned. Waits at most kRecordLockWait seconds for
// another run's change. 0 or the operating system's error number.
inline constexpr char kRecordLockName[] = ".Tarvo.status.lock";
inline constexpr int kRecordLockWait = 10;
int update_record(const std::string& folder, const std::function<void(RunRecord&)>& change);

// "2026-03-14 02:00:05", and back; nullopt for anything else.
std::string record_time(platform::DateTime value);
std::optional<platform::DateTime> parse_record_time(const std::string& text);

}  // namespace backup
