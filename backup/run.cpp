#include "backup/run.h"

#include "backup/folder_pair.h"
#include "backup/run_log.h"
#include "backup/schedule.h"
#include "backup/tree_copy.h"
#include "platform/filesystem.h"
#include "platform/lock.h"
#include "platform/path.h"
#include "settings/errors.h"
#include "settings/format.h"

namespace backup {
namespace {

// Takes the destination's lock before anything is written there; the root is
// made for it. A root that cannot be made here is left to the copy, which
// reports it at its first file as always; a lock the disk cannot give is
// passed over, so that such a disk is still backed up to.
void lock_destination(const RunContext& context, platform::Lock& lock) {
    const std::string& root = context.copy_to;
    if (!platform::directory_exists(root)) {
        try {
            force_directories(root);
        } catch (const settings::CreateDirectoryError&) {
            return;
        }
        if (!platform::directory_exists(root)) return;
    }
    lock.take(platform::join_path(root, kLockFileName), [&] {
        if (context.report_waiting) context.report_waiting(root);
    });
}

// One copy pass into `folder` of the destination; false when it was stopped.
// The lock file's note: the last run on the destination ended with nothing
// of its own left there, so the next one need not search its folders.
constexpr char kEndedCleanly[] = "ended cleanly\n";
constexpr char kRunning[] = "running\n";

bool copy_pass(const RunContext& context, const std::string& folder, bool day_pass, bool sweep) {
    if (context.progress) {
        if (context.progress->stop_requested()) return false;
        context.progress->begin_pass(folder, day_pass);
    }
    return copy_sub(context.copy_from, platform::join_path(context.copy_to, folder), context.file_count,
                    context.report_failure, kCopyThreads, context.progress, sweep);
}

}  // namespace

void run(const RunContext& context) {
    const settings::Settings& s = context.settings;
    const std::string log_path = context.log_dir + kLogFileName;

    if (!is_valid_pair(s.FromDir, s.ToDir)) {
        append_log_line(log_path, refused_pair_entry(s.FromDir, s.ToDir), context.clock, context.locale);
        context.request_close();
        return;
    }

    const ScheduleInput schedule{s.History, s.Day, s.BaseDate, context.clock, context.locale};
    const int history = history_number(schedule);  // raises before anything is made
    platform::Lock lock;
    lock_destination(context, lock);
    if (context.progress && context.progress->stop_requested()) return;  // also while waiting for the lock
    // A run cut short (killed, or stopped by an error) leaves "running".
    const bool sweep = lock.note() != kEndedCleanly;
    lock.set_note(kRunning);
    context.file_count = 0;
    const std::string history_folder = settings::format_int(history, 0, 4);
    if (!copy_pass(context, history_folder, false, sweep)) return (void)lock.set_note(kEndedCleanly);
    if (s.BackUpLog > 0)
        append_log_line(log_path, history_pass_entry(context.file_count, s.FromDir, s.ToDir, history),
                        context.clock, context.locale);

    if (s.Day > 0) {
        context.file_count = 0;
        if (day_folder_due(schedule)) {
            const std::string day_folder = settings::format_date_time("yyyymmdd", context.clock.now(), context.locale);
            if (!copy_pass(context, day_folder, true, sweep)) return (void)lock.set_note(kEndedCleanly);
            if (s.BackUpLog > 0)
                append_log_line(log_path, day_pass_entry(context.file_count, s.FromDir, s.ToDir, day_folder),
                                context.clock, context.locale);
        }
    }
    lock.set_note(kEndedCleanly);
    context.request_close();
}

}  // namespace backup
