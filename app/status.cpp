/*
 * Prints what --status reports and returns its exit code. print_status loads the settings found
 * through the layout and reads the run record. It then picks one destination and reports, in
 * order, its disk, the last run and its passes, and the last good backup. After those come the
 * pass folders on disk, each with its fill time, and then the daily timer. The exit code starts at
 * 1; only a readable record whose run for that destination ended with 0 lowers it to 0, and
 * --max-age can raise it back.
 */
#include "app/status.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

#include "app/progress_text.h"
#include "backup/run_log.h"
#include "backup/run_record.h"
#include "messages/messages.h"
#include "platform/layout.h"
#include "platform/mounts.h"
#include "platform/path.h"
#include "platform/user_timer.h"
#include "settings/settings.h"

namespace app {
namespace {

using messages::Text;
using messages::text;

// A history folder ("0003", "-0002") or a day folder ("20260314"): digits,
// four or more, after an optional minus sign.
bool is_pass_folder(const std::string& name) {
    // The minus sign is dropped before the check: "-0002" and "20260314" pass, while "123", "00a1"
    // and "-" fail.
    const std::string digits = name.starts_with('-') ? name.substr(1) : name;
    return digits.size() >= 4 && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string> pass_folders(const std::string& destination) {
    std::vector<std::string> names;
    std::error_code error;
    // Any error, on opening or on stepping, ends the listing quietly, so an unreadable destination
    // lists no folders. An entry whose kind cannot be read is skipped.
    for (std::filesystem::directory_iterator it(destination, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        std::error_code kind_error;
        if (is_pass_folder(name) && it->is_directory(kind_error)) names.push_back(name);
    }
    // This is plain string order, so "-0002" comes before "0003" because '-' sorts below the
    // digits.
    std::sort(names.begin(), names.end());
    return names;
}

// The time of the newest log line of a pass into `destination`/`folder`:
// the line's first 19 characters are "yyyy/mm/dd  hh:nn:ss" with the
// locale's separators, whatever they are, and it ends in the pass folder.
std::optional<platform::DateTime> logged_fill(const std::string& log_path, const std::string& destination,
                                              const std::string& folder) {
    std::ifstream in(log_path, std::ios::binary);
    const std::string tail = "  " + platform::join_path(destination, folder);
    std::optional<platform::DateTime> newest;
    for (std::string line; std::getline(in, line);) {
        // A carriage return from CRLF line ends is removed, or no line would end with the folder's
        // path.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() < 20 || !line.ends_with(tail)) continue;
        // Only fixed positions are read, so any one-character separators work. Characters 0-3, 5-6
        // and 8-9 give the date, and 12-13, 15-16 and 18-19 the time, rebuilt as "yyyy-mm-dd
        // hh:nn:ss".
        const std::string stamp = line.substr(0, 4) + "-" + line.substr(5, 2) + "-" + line.substr(8, 2) + " " +
                                  line.substr(12, 2) + ":" + line.substr(15, 2) + ":" + line.substr(18, 2);
        // The last line in file order that parses wins; a line that fails to parse leaves the
        // earlier time.
        if (const auto time = backup::parse_record_time(stamp)) newest = *time;
    }
    return newest;
}

// "2 days 3 hours", rounded down to the hour.
std::string how_long(platform::DateTime from, platform::DateTime to) {
    // 2.2 days is 52.8 hours, floored to 52, giving "2 days 4 hours". Under a day, the days part
    // still reads 0, and a negative span counts as none.
    const auto hours = static_cast<std::int64_t>(std::floor(std::max(0.0, to - from) * 24.0 + 1e-6));
    const std::int64_t days = hours / 24;
    const std::int64_t rest = hours % 24;
    return (days == 1 ? text(Text::OneDay) : text(Text::Days, {std::to_string(days)})) + " " +
           (rest == 1 ? text(Text::OneHour) : text(Text::Hours, {std::to_string(rest)}));
}

std::string outcome(const backup::DestinationRecord& run) {
    std::string said;
    switch (run.exit_code) {
    case 0: said = text(Text::OutcomeClean); break;
    case 1: said = text(Text::OutcomeFailed); break;
    case 2: said = text(Text::OutcomeRefused); break;
    case 3: {
        std::int64_t not_copied = 0;
        // Exit code 3 sums the files not copied over every pass of that run.
        for (const backup::PassRecord& pass : run.passes) not_copied += pass.not_copied;
        said = not_copied == 1 ? text(Text::OutcomeOneNotCopied)
                               : text(Text::OutcomeNotCopied, {with_commas(not_copied)});
        break;
    }
    // Codes above 128 read as a stop; the rest, such as 4 or 64, read as some other end.
    default: said = text(run.exit_code > 128 ? Text::OutcomeStopped : Text::OutcomeOther); break;
    }
    if (!run.reason.empty()) said += ": " + run.reason;
    return said;
}

void print_timer(std::ostream& out) {
    const platform::DailyTimer timer = platform::daily_timer();
    switch (timer.state) {
    case platform::DailyTimer::State::Unknown: out << text(Text::StatusTimerUnknown) << "\n"; break;
    case platform::DailyTimer::State::NotInstalled: out << text(Text::StatusTimerMissing) << "\n"; break;
    case platform::DailyTimer::State::Off: out << text(Text::StatusTimerOff) << "\n"; break;
    case platform::DailyTimer::State::On:
        out << (timer.next_run.empty() ? text(Text::StatusTimerOnNoNext) : text(Text::StatusTimerOn, {timer.next_run}))
            << "\n";
        break;
    }
}

}  // namespace

int print_status(const std::string& program_file, std::optional<int> max_age_days, const platform::Clock& clock,
                 std::ostream& out) {
    const platform::Layout layout = platform::current_layout(program_file);
    const platform::DateTime now = clock.now();

    const settings::SettingsFile found = settings::find_settings_file(layout.settings_folder, layout.installed);
    settings::Settings stored;
    std::string settings_line = text(Text::NoSettingsFile);
    if (!found.path.empty()) {
        settings_line = std::filesystem::absolute(found.path).string();
        // A settings file that fails to load does not end the report: its error joins the settings
        // line, and the report goes on with whatever stored holds.
        try {
            settings::load(stored, found.path);
        } catch (const std::exception& e) {
            settings_line += ": " + std::string(e.what());
        }
    }
    out << text(Text::StatusSettings, {settings_line}) << "\n";
    if (found.from_current_directory)
        out << "  " << text(Text::SettingsFromCurrentDirectory, {layout.settings_folder}) << "\n";
    if (found.current_directory_ignored)
        out << "  " << text(Text::CurrentDirectorySettingsIgnored, {found.path}) << "\n";

    backup::RunRecord record;
    const int unreadable = backup::read_record(layout.log_folder, record);
    if (unreadable)
        out << text(Text::StatusRecordUnreadable,
                    {layout.log_folder + backup::kRecordFileName, messages::error_text(unreadable)})
            << "\n";
    std::string destination = stored.ToDir;
    // Without ToDir in the settings, the first recorded destination is used, so a missing settings
    // file still reports on the last backup.
    if (destination.empty() && !record.destinations.empty()) destination = record.destinations.front().destination;
    if (!stored.FromDir.empty()) out << text(Text::StatusSource, {stored.FromDir}) << "\n";
    if (!destination.empty()) {
        out << text(Text::StatusDestination, {destination}) << "\n";
        if (const auto disk = platform::missing_disk_of(destination))
            out << text(Text::StatusDiskMissing, {*disk}) << "\n";
        else
            out << text(Text::StatusDiskThere) << "\n";
    }

    const backup::DestinationRecord* run = record.find(destination);
    int exit_code = 1;
    if (run == nullptr) {
        out << text(Text::StatusNoRun) << "\n";
    } else {
        out << text(Text::StatusLastRun, {backup::record_time(run->last_run), std::to_string(run->exit_code), outcome(*run)})
            << "\n";
        for (const backup::PassRecord& pass : run->passes)
            out << text(pass.day_pass ? Text::StatusDayPass : Text::StatusHistoryPass,
                        {pass.folder, with_commas(pass.files), with_commas(pass.copied), with_commas(pass.not_copied),
                         with_commas(pass.bytes)})
                << "\n";
        // An unreadable record keeps the exit code at 1 even when a clean run was found.
        if (run->exit_code == 0 && !unreadable) exit_code = 0;
    }
    if (run != nullptr && run->last_clean)
        out << text(Text::StatusLastGood, {backup::record_time(*run->last_clean), how_long(*run->last_clean, now)})
            << "\n";
    else
        out << text(Text::StatusNoGoodBackup) << "\n";

    if (!destination.empty()) {
        const std::vector<std::string> folders = pass_folders(destination);
        out << text(folders.empty() ? Text::StatusNoFolders : Text::StatusFolders) << "\n";
        for (const std::string& folder : folders) {
            std::optional<platform::DateTime> filled;
            // The end time stored in the record's filled list comes first; the log file is
            // searched only for a folder the record does not name.
            if (run != nullptr)
                for (const backup::PassRecord& pass : run->filled)
                    if (pass.folder == folder) {
                        filled = pass.ended;
                        break;
                    }
            if (!filled) filled = logged_fill(layout.log_folder + backup::kLogFileName, destination, folder);
            out << (filled ? text(Text::StatusFolderFilled, {folder, backup::record_time(*filled)})
                           : text(Text::StatusFolderUnknown, {folder}))
                << "\n";
        }
    }
    print_timer(out);

    // A clean run more than a day ahead of now was timed by a wrong clock:
    // no age can be told from it.
    if (max_age_days && (run == nullptr || !run->last_clean || now - *run->last_clean > *max_age_days ||
                         *run->last_clean - now > 1.0)) {
        // With --max-age=3, a last good backup 3.5 days old, or one stamped 1.5 days ahead of now,
        // prints this line and ends with 1 even after a clean run. --max-age=0 accepts no age
        // above zero.
        out << text(Text::StatusTooOld, {std::to_string(*max_age_days)}) << "\n";
        exit_code = 1;
    }
    return exit_code;
}

}  // namespace app
