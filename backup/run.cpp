/*
 * Drives one backup run: checks the folder pair, works out the history number, takes the
 * destination, then copies into the history folder and, when due, the day folder, logging each
 * pass. copy_pass brackets each copy with the destination's begin_pass and end_pass and records
 * the pass's counts. After the destination is taken, each return but the one on a stop during the
 * lock wait goes through end_run; only a refused pair or a finished run asks for the close.
 */
#include "backup/run.h"

#include <atomic>
#include <cstdint>

#include "backup/bookkeeping.h"
#include "backup/folder_pair.h"
#include "backup/run_log.h"
#include "backup/schedule.h"
#include "backup/test_hook.h"
#include "backup/tree_copy.h"
#include "platform/path.h"
#include "settings/errors.h"
#include "settings/format.h"

namespace backup {
namespace {

// One copy pass into `folder` of the destination; false when it was stopped.
bool copy_pass(const RunContext& context, Destination& destination, const std::string& folder, bool day_pass) {
    if (context.progress) {
        if (context.progress->stop_requested()) return false;
        context.progress->begin_pass(folder, day_pass);
    }
    // Read before the pass, so the pass's own copies are the difference with the snapshot taken
    // after it.
    const std::int64_t copied_before = context.progress ? context.progress->snapshot().copied : 0;
    std::atomic<std::int64_t> not_copied{0};
    const FailureSink report = [&](const Failure& failure) {
        // A failure with no source stands for `unlisted` files; any other counts as one.
        not_copied += failure.source.empty() ? failure.unlisted : 1;
        if (context.report_failure) context.report_failure(failure);
    };
    // Written down before anything is made in the pass folder; end_pass gets these same books back
    // with what the copy left.
    const PassBooks books = destination.begin_pass(folder);
    PassOutcome outcome;
    // The destination's bookkeeping has cleared what a run cut short left.
    const bool done = copy_sub(context.copy_from, platform::join_path(context.copy_to, folder), context.file_count,
                               report, kCopyThreads, context.progress, false, &books, &outcome);
    // Called whether the pass finished or was stopped, so the bookkeeping learns what a stopped
    // pass left behind.
    destination.end_pass(books, outcome);
    // Only a finished pass is recorded, and only when a record list is given.
    if (done && context.passes) {
        PassRecord pass{day_pass, folder, context.clock.now(), context.file_count, 0, not_copied.load(), 0};
        if (context.progress) {
            const Progress::Snapshot now = context.progress->snapshot();
            pass.copied = now.copied - copied_before;
            // Not a difference: begin_pass zeroes the byte count, so the snapshot already holds
            // this pass's bytes alone.
            pass.bytes = now.bytes;
        }
        context.passes->push_back(pass);
    }
    return done;
}

}  // namespace

void run(const RunContext& context) {
    const settings::Settings& s = context.settings;
    const std::string log_path = context.log_dir + kLogFileName;

    // A refused pair leaves only a log line, written whatever BackUpLog says, and asks for the
    // close.
    if (!is_valid_pair(s.FromDir, s.ToDir)) {
        append_log_line(log_path, refused_pair_entry(s.FromDir, s.ToDir), context.clock, context.locale);
        context.request_close();
        return;
    }

    const ScheduleInput schedule{s.History, s.Day, s.BaseDate, context.clock, context.locale};
    const int history = history_number(schedule);  // raises before anything is made
    const auto stop_requested = [&context] { return context.progress && context.progress->stop_requested(); };
    Destination destination(
        context.copy_to,
        [&context] {
            if (context.progress) context.progress->wait_for(context.copy_to);
            if (context.report_waiting) context.report_waiting(context.copy_to);
        },
        [&context](const std::string& text) {
            if (context.report_notice) context.report_notice(text);
        },
        stop_requested);
    // The lock wait ends early on a stop; nothing is copied then and end_run is not called.
    if (stop_requested()) return;  // also while waiting for the lock
    // file_count counts one pass, so it is zeroed before each; the pass's log line reads it after
    // the copy.
    context.file_count = 0;
    // Padded to four digits: history 3 makes the folder 0003.
    const std::string history_folder = settings::format_int(history, 0, 4);
    // A stopped pass ends the run with the note closed, but with no log line and no close request.
    if (!copy_pass(context, destination, history_folder, false)) return destination.end_run();
    // A stop while another instance holds the log ends the run unlogged.
    if (s.BackUpLog > 0 &&
        !append_log_line(log_path, history_pass_entry(context.file_count, s.FromDir, s.ToDir, history),
                         context.clock, context.locale, stop_requested))
        return destination.end_run();

    if (s.Day > 0) {
        context.file_count = 0;
        if (day_folder_due(schedule)) {
            // The day folder is named by today's date, yyyymmdd.
            const std::string day_folder = settings::format_date_time("yyyymmdd", context.clock.now(), context.locale);
            if (!copy_pass(context, destination, day_folder, true)) return destination.end_run();
            if (s.BackUpLog > 0 &&
                !append_log_line(log_path, day_pass_entry(context.file_count, s.FromDir, s.ToDir, day_folder),
                                 context.clock, context.locale, stop_requested))
                return destination.end_run();
        }
    }
    test_point("logged");
    // The note is settled before the program is asked to end.
    destination.end_run();
    context.request_close();
}

}  // namespace backup
