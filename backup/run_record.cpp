/*
 * Keeps, per destination, a readable record of how runs ended, stored as "key: value" lines in one
 * file. add_run folds a run's outcome into the in-memory RunRecord, record_text writes the record
 * as text, and parse_record reads it back while skipping lines it does not know. update_record
 * strings these together under a lock with a deadline: it clears leftover temporaries, reads the
 * record, applies the caller's change and writes the result. write_record writes to a temporary
 * file, syncs it and renames it over the old file. Times use a fixed 19-character form, which
 * parse_record_time requires exactly.
 */
#include "backup/run_record.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>

#include "backup/test_hook.h"
#include "platform/file.h"
#include "platform/filesystem.h"
#include "platform/folder.h"
#include "platform/lock.h"
#include "platform/os_error.h"
#include "platform/layout.h"

namespace backup {
namespace {

// Each header line starts with '#', so parse_record passes over it.
constexpr char kHeader[] =
    "# Tarvo: how its runs ended, one block per destination, the newest first.\n"
    "# Written anew after every run; times are local.\n";

std::string pass_line(const PassRecord& pass) {
    // Fields are joined by ", " and each field ends with a blank and its value, which is the shape
    // parse_pass splits on.
    return std::string(pass.day_pass ? "day " : "history ") + pass.folder + ", ended " + record_time(pass.ended) +
           ", files " + std::to_string(pass.files) + ", copied " + std::to_string(pass.copied) + ", not copied " +
           std::to_string(pass.not_copied) + ", bytes " + std::to_string(pass.bytes);
}

std::optional<std::int64_t> parse_count(const std::string& text) {
    // Only plain digits are accepted, so signs, blanks and empty text are refused. The limit of 18
    // digits keeps any value below 10^18, which std::stoll can hold without overflow.
    if (text.empty() || text.size() > 18 || !std::all_of(text.begin(), text.end(), [](char c) {
            return c >= '0' && c <= '9';
        }))
        return std::nullopt;
    return std::stoll(text);
}

// "history 0003, ended ..., files 140, copied 12, not copied 1, bytes 52011";
// fields it does not know are passed over.
std::optional<PassRecord> parse_pass(const std::string& text) {
    std::vector<std::string> parts;
    // As an example, "history 0003, files 140, not copied 1" splits into "history 0003", "files
    // 140" and "not copied 1".
    for (std::size_t at = 0;;) {
        const std::size_t comma = text.find(", ", at);
        parts.push_back(text.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        if (comma == std::string::npos) break;
        at = comma + 2;
    }
    PassRecord pass;
    if (parts[0].starts_with("history ")) {
        pass.folder = parts[0].substr(8);
    } else if (parts[0].starts_with("day ")) {
        pass.day_pass = true;
        pass.folder = parts[0].substr(4);
    } else {
        return std::nullopt;
    }
    if (pass.folder.empty()) return std::nullopt;
    bool ended = false;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        if (parts[i].starts_with("ended ")) {  // the time holds a blank of its own
            if (const auto time = parse_record_time(parts[i].substr(6))) {
                pass.ended = *time;
                ended = true;
            }
            continue;
        }
        // The split is made at the last blank, so the two-word key in "not copied 1" becomes "not
        // copied" with the value "1".
        const std::size_t space = parts[i].rfind(' ');
        if (space == std::string::npos) continue;
        const std::string key = parts[i].substr(0, space);
        const std::string value = parts[i].substr(space + 1);
        const auto count = parse_count(value);
        if (!count) continue;
        if (key == "files") pass.files = *count;
        if (key == "copied") pass.copied = *count;
        if (key == "not copied") pass.not_copied = *count;
        if (key == "bytes") pass.bytes = *count;
    }
    // A pass whose end time is missing or unreadable is dropped whole, even when its counts were
    // read.
    if (!ended) return std::nullopt;
    return pass;
}

// Reads the file, up to kRecordReadLimit and its last whole line beyond
// that; not there is no error.
int file_text(const std::string& path, std::string& text) {
    text.clear();
    platform::File file;
    if (const int error = file.open(path, platform::File::Mode::Read))
        return platform::is_not_found(error) ? 0 : error;
    char buffer[8192];
    // Reading goes on in 8192-byte pieces until the limit is reached, so up to 8191 bytes beyond
    // it may be taken in.
    while (text.size() < kRecordReadLimit) {
        std::size_t got = 0;
        if (const int error = file.read(buffer, sizeof buffer, got)) return error;
        // Reaching the end of the file returns the whole text untrimmed; only a read stopped by
        // the limit is cut back to its last line break.
        if (got == 0) return 0;
        text.append(buffer, got);
    }
    text.resize(text.rfind('\n') + 1);  // npos + 1: nothing
    return 0;
}

// A control character would break the line it stands on.
std::string one_line(std::string text) {
    // The test is on the unsigned byte, so bytes of 0x80 and above, such as those of UTF-8 names,
    // are kept.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return text;
}

}  // namespace

const DestinationRecord* RunRecord::find(const std::string& destination) const {
    // The name is cleaned the same way add_run stores it, so a destination with a line break still
    // finds its block.
    const std::string key = one_line(destination);
    for (const DestinationRecord& block : destinations)
        if (block.destination == key) return &block;
    return nullptr;
}

void RunRecord::add_run(const std::string& given_destination, platform::DateTime ended, int exit_code,
                        const std::string& reason, const std::vector<PassRecord>& passes) {
    const std::string destination = one_line(given_destination);
    DestinationRecord block;
    if (const auto it = std::find_if(destinations.begin(), destinations.end(),
                                     [&](const DestinationRecord& d) { return d.destination == destination; });
        it != destinations.end()) {
        // An earlier block is taken over, so its last_clean, last_with_failures and filled values
        // carry on; the fields set below overwrite the rest.
        block = std::move(*it);
        destinations.erase(it);
    }
    block.destination = destination;
    block.last_run = ended;
    block.exit_code = exit_code;
    // A reason is kept only for exit codes 1 and 2; for any other code an old reason is cleared.
    block.reason = exit_code == 1 || exit_code == 2 ? one_line(reason) : std::string();
    block.passes = passes;
    if (exit_code == 0) block.last_clean = ended;
    if (exit_code == 3) block.last_with_failures = ended;
    for (const PassRecord& pass : passes) {
        // Removing any pass with the same folder first keeps one entry per folder.
        std::erase_if(block.filled, [&](const PassRecord& old) { return old.folder == pass.folder; });
        block.filled.insert(block.filled.begin(), pass);
    }
    // The sort is stable, so passes that ended at the same time keep their insertion order. Passes
    // A then B with equal ends come out as B, A.
    std::stable_sort(block.filled.begin(), block.filled.end(),
                     [](const PassRecord& a, const PassRecord& b) { return a.ended > b.ended; });
    if (block.filled.size() > kFilledKept) block.filled.resize(kFilledKept);
    destinations.insert(destinations.begin(), std::move(block));
    // When there are more than 50 blocks, the block of the least recent run is dropped, with all
    // of its history.
    if (destinations.size() > kDestinationsKept) destinations.resize(kDestinationsKept);
}

std::string record_text(const RunRecord& record) {
    std::string text = kHeader;
    for (const DestinationRecord& block : record.destinations) {
        // The blank line before each block has no ": ", so parse_record skips it.
        text += "\ndestination: " + block.destination + "\n";
        text += "last run: " + record_time(block.last_run) + "\n";
        text += "exit code: " + std::to_string(block.exit_code) + "\n";
        if (!block.reason.empty()) text += "reason: " + block.reason + "\n";
        for (const PassRecord& pass : block.passes) text += "pass: " + pass_line(pass) + "\n";
        if (block.last_clean) text += "last clean run: " + record_time(*block.last_clean) + "\n";
        if (block.last_with_failures) text += "last run with failures: " + record_time(*block.last_with_failures) + "\n";
        for (const PassRecord& pass : block.filled) text += "filled: " + pass_line(pass) + "\n";
    }
    return text;
}

RunRecord parse_record(const std::string& text) {
    RunRecord record;
    std::istringstream in(text);
    DestinationRecord* block = nullptr;
    for (std::string line; std::getline(in, line);) {
        // The carriage return is removed so that a file saved with CRLF line ends still reads.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t colon = line.find(": ");
        if (line.starts_with('#') || colon == std::string::npos) continue;
        const std::string key = line.substr(0, colon);
        const std::string value = line.substr(colon + 2);
        if (key == "destination") {
            record.destinations.push_back({});  // with no exit code until one is read
            block = &record.destinations.back();
            block->destination = value;
            continue;
        }
        // Lines before the first destination line belong to no block and are ignored.
        if (!block) continue;
        if (key == "last run") {
            if (const auto time = parse_record_time(value)) block->last_run = *time;
        } else if (key == "exit code") {
            // A stored -1 carries a minus sign, which parse_count refuses, so the block keeps its
            // default of -1.
            if (const auto code = parse_count(value); code && *code < 256) block->exit_code = static_cast<int>(*code);
        } else if (key == "reason") {
            block->reason = value;
        } else if (key == "pass") {
            if (const auto pass = parse_pass(value)) block->passes.push_back(*pass);
        } else if (key == "last clean run") {
            // An unreadable time sets the value to nullopt rather than leaving an earlier value in
            // place.
            block->last_clean = parse_record_time(value);
        } else if (key == "last run with failures") {
            block->last_with_failures = parse_record_time(value);
        } else if (key == "filled") {
            if (const auto pass = parse_pass(value)) block->filled.push_back(*pass);
        }
    }
    return record;
}

int read_record(const std::string& folder, RunRecord& record) {
    std::string text;
    // The path is joined without a separator, so `folder` has to end in one.
    const int error = file_text(folder + kRecordFileName, text);
    // When the read fails, the record is emptied but the error is still returned, so callers can
    // tell an empty record from one they could not read.
    record = parse_record(error ? std::string() : text);
    return error;
}

RunRecord read_record(const std::string& folder) {
    RunRecord record;
    // The error is dropped on purpose: an unreadable record shows as an empty one.
    read_record(folder, record);
    return record;
}

int update_record(const std::string& folder, const std::function<void(RunRecord&)>& change) {
    if (const int error = platform::create_folders(folder)) return error;
    platform::Folder dir;
    if (const int error = dir.open(folder)) return error;
    platform::Lock lock;
    // The deadline uses the steady clock, so changing the wall clock cannot stretch or cut the
    // 10-second wait.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(kRecordLockWait);
    if (const int error = lock.take(dir, kRecordLockName, {}, [give_up] { return std::chrono::steady_clock::now() > give_up; }))
        return error;
    // Under the lock no other run writes: a temporary there is one a killed
    // run left.
    std::vector<platform::FolderEntry> entries;
    if (dir.list(entries) == 0)
        for (const platform::FolderEntry& entry : entries)
            if (entry.name.starts_with(std::string(".") + kRecordFileName + "-")) dir.remove_file(entry.name);
    RunRecord record;
    // On a read error the function returns before `change` runs, so a record that exists but
    // cannot be read is never overwritten.
    if (const int error = read_record(folder, record)) return error;
    change(record);
    return write_record(folder, record);
}

int write_record(const std::string& folder, const RunRecord& record) {
    if (const int error = platform::create_folders(folder)) return error;
    std::string temp;
    // The leading dot and the "-" suffix make the prefix that update_record sweeps away.
    if (const int error = platform::create_temp_file(folder, std::string(".") + kRecordFileName + "-", temp))
        return error;
    const std::string text = record_text(record);
    platform::File file;
    int error = file.open(temp, platform::File::Mode::Rewrite);
    if (error == 0) error = file.write(text.data(), text.size());
    if (error == 0) error = file.sync();
    // Closing after a failure can only fail too; the first error is the one to tell.
    if (const int closed = file.close(); error == 0) error = closed;
    if (error == 0) {
        // The hook runs here while the new text is fully synced under its temporary name and the
        // old record is still in place.
        test_point("record written");
        // Renamed over the old record only once it is whole on the disk.
        error = platform::rename_file(temp, folder + kRecordFileName);
    }
    if (error != 0) platform::remove_file(temp);  // nothing to do if even this fails
    return error;
}

std::string record_time(platform::DateTime value) {
    const platform::CivilDate date = platform::date_part(value);
    const platform::CivilTime time = platform::time_part(value);
    char text[32];
    // Each field is zero-padded, so every time that is written is 19 characters long, the exact
    // length parse_record_time demands.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", date.year, date.month, date.day, time.hour,
                  time.minute, time.second);
    return text;
}

std::optional<platform::DateTime> parse_record_time(const std::string& text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    char end = 0;
    // The trailing %c catches any extra text. For example, a one-digit month followed by one extra
    // character still has 19 characters, but it reads seven values and is refused.
    if (text.size() != 19 || std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &year, &month, &day, &hour,
                                         &minute, &second, &end) != 6)
        return std::nullopt;
    // %d also accepts a sign, so negative hours, minutes and seconds are refused here;
    // is_valid_date checks the month and day.
    if (!platform::is_valid_date(year, month, day) || hour > 23 || minute > 59 || second > 59 || hour < 0 ||
        minute < 0 || second < 0)
        return std::nullopt;
    return platform::encode({year, month, day}, {hour, minute, second});
}

}  // namespace backup
