#include "app/unit1.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <utility>

#include "app/error_output.h"
#include "app/notice.h"
#include "app/progress_text.h"
#include "app/stepper.h"
#include "backup/destination.h"
#include "backup/folder_pair.h"
#include "backup/run.h"
#include "messages/messages.h"
#include "platform/path.h"
#include "settings/convert.h"
#include "settings/format.h"

settings::Settings BackupSettings;
std::string ExeDir;
int FileCount = 0;

TForm1::TForm1(platform::WindowHost& host, const platform::Clock& clock, const platform::LocaleFormats& locale,
               std::string program_file)
    : Edit1(host.edit(1)),
      Edit2(host.edit(2)),
      Edit3(host.edit(3)),
      Edit4(host.edit(4)),
      CheckBox1(host.check_box()),
      host_(host),
      clock_(clock),
      locale_(locale),
      program_file_(std::move(program_file)),
      layout_(platform::current_layout(program_file_)) {
    // The layout's initial values.
    Edit1.set_text("");
    Edit2.set_text("");
    Edit3.set_text("07");
    Edit4.set_text("32");
    CheckBox1.set_checked(true);
}

void TForm1::FormCreate() { host_.set_title(kTitle); }

void TForm1::FormActivate() {
    ExeDir = platform::folder_part(program_file_);
    waiting_reason_.clear();
    destination_refused_ = false;
    pair_refused_ = false;
    const settings::SettingsFile found = settings::find_settings_file(layout_.settings_folder, layout_.installed);
    // Said once per start, where cron and timers collect it too.
    if (found.from_current_directory)
        app::ErrorOutput::instance().line(
            "tarvo: " + messages::text(messages::Text::SettingsFromCurrentDirectory, {layout_.settings_folder}));
    if (found.current_directory_ignored)
        app::ErrorOutput::instance().line(
            "tarvo: " + messages::text(messages::Text::CurrentDirectorySettingsIgnored, {found.path}));
    if (const std::string& path = found.path; !path.empty()) {
        settings::load(BackupSettings, path);
        Edit1.set_text(BackupSettings.FromDir);
        Edit2.set_text(BackupSettings.ToDir);
        Edit3.set_text(settings::format_int(BackupSettings.History, 0, 2));
        Edit4.set_text(settings::format_int(BackupSettings.Day, 2));
        CheckBox1.set_checked(BackupSettings.BackUpLog == 1);

        if (open_for_settings_) {
            waiting_reason_ = messages::text(messages::Text::SettingsWithoutDisplay);
        } else if (host_.shift_down()) {
            waiting_reason_ = messages::text(messages::Text::ShiftHeld);
        } else if (const auto refusal = backup::pair_refusal(BackupSettings.FromDir, BackupSettings.ToDir)) {
            waiting_reason_ = *refusal;
            pair_refused_ = !BackupSettings.FromDir.empty() && !BackupSettings.ToDir.empty();
        } else if (const auto disk_refusal = backup::destination_refusal(Edit2.text())) {
            waiting_reason_ = *disk_refusal;
            destination_refused_ = true;
        } else {
            const int show = host_.startup_show_value();
            if (show == platform::kShowMinimized || show == platform::kShowMinimizedNoActivate)
                host_.minimize_application();
            Button1Click();
        }
    } else {
        waiting_reason_ = messages::text(messages::Text::NoSettingsFile);
    }
    if (BackupSettings.ToDir.empty()) {
        BackupSettings.ToDir = layout_.default_destination;
        Edit2.set_text(BackupSettings.ToDir);
    }
}

namespace {

constexpr std::size_t kFailuresShown = 20;


}  // namespace

void TForm1::Button1Click() {
    if (running_) return;
    // Failures go to standard error, where cron and timers collect them; a
    // window that a person sees also shows them in a box at the end.
    const auto report = [this](const backup::Failure& failure) {
        const std::string line = "tarvo: " + backup::failure_text(failure);
        const int files = failure.source.empty() ? failure.unlisted : 1;
        copy_failures_ += files;
        // Told while its pass goes on: the pass in the progress is its own.
        const backup::Progress::Snapshot now = progress_.snapshot();
        {
            const std::lock_guard lock(failure_lines_mutex_);
            auto pass = std::find_if(pass_failures_.begin(), pass_failures_.end(), [&](const PassFailures& p) {
                return p.folder == now.pass && p.day_pass == now.day_pass;
            });
            if (pass == pass_failures_.end()) pass = pass_failures_.insert(pass_failures_.end(), PassFailures{now.pass, now.day_pass, 0, {}, {}});
            pass->count += files;
            if (failure.source.empty()) {
                pass->summary.push_back(line);  // shown whatever came before
            } else if (lines_listed_ < kFailuresShown) {
                pass->lines.push_back(line);
                ++lines_listed_;
            }
            run_failure_lines_.push_back(line);
        }
        app::ErrorOutput::instance().line(line);
    };
    // Said once, on standard error, while another run holds the destination.
    const auto waiting = [](const std::string& destination) {
        app::ErrorOutput::instance().line("tarvo: " + messages::text(messages::Text::WaitingForRun, {destination}));
    };
    const auto notice = [](const std::string& text) { app::ErrorOutput::instance().line("tarvo: " + text); };
    // Before anything is made, so that nothing lands on the disk below a
    // missing one. A refused pair is left to the run, which logs it.
    if (backup::is_valid_pair(BackupSettings.FromDir, BackupSettings.ToDir))
        if (const auto refusal = backup::destination_refusal(Edit2.text())) {
            run_destination_ = Edit2.text();
            run_passes_.clear();
            record_run(2, *refusal);
            throw std::runtime_error(*refusal);
        }
    // The run works on its own thread with what the window holds now; the
    // controls that could change that or start another run wait for its end.
    // The share done and the time left come from the same passes' last totals.
    {
        const backup::RunRecord record = backup::read_record(layout_.log_folder);
        std::int64_t expected[2] = {0, 0};
        if (const backup::DestinationRecord* found = record.find(Edit2.text()))
            for (auto pass = found->filled.rbegin(); pass != found->filled.rend(); ++pass)  // the newest last
                expected[pass->day_pass ? 1 : 0] = pass->files;
        progress_.expect(expected[0], expected[1]);
    }
    auto context = std::make_shared<backup::RunContext>(backup::RunContext{
        BackupSettings, Edit1.text(), Edit2.text(), clock_, locale_, layout_.log_folder, FileCount,
        [this] { close_requested_by_run_ = true; }, report, waiting, notice, &progress_, &run_passes_});
    run_destination_ = Edit2.text();
    run_passes_.clear();
    running_ = true;
    close_requested_by_run_ = false;
    {
        const std::lock_guard lock(failure_lines_mutex_);
        run_failure_lines_.clear();
    }
    host_.set_controls_enabled(false);
    host_.set_ticking(true);
    host_.run_in_background(
        [this, context] {
            try {
                backup::run(*context);
            } catch (...) {
                run_error_ = std::current_exception();  // read on the window's thread after this one ends
            }
        },
        [this] { finish_run(); });
}

void TForm1::finish_run() {
    running_ = false;
    host_.set_ticking(false);
    host_.set_title(kTitle);
    {
        const std::lock_guard lock(failure_lines_mutex_);
        host_.record_failures(layout_.log_folder, std::exchange(run_failure_lines_, {}));
    }
    if (close_after_stop_ && !close_requested_by_run_) {
        exit_code_ = 1;  // closed before the run was done
        record_run(exit_code_);
        host_.request_close();
        return;
    }
    if (const std::exception_ptr error = std::exchange(run_error_, nullptr)) {
        host_.set_controls_enabled(true);
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            record_run(1, e.what());
            // Where a person reads the box; the standard error of a run
            // without one says it on a line of its own.
            show_error(e.what(), host_.shows_boxes() ? last_good_line() : std::string());
        }
        return;
    }
    if (!close_requested_by_run_) {  // stopped from outside: its stopper records it
        host_.set_controls_enabled(true);
        return;
    }
    record_run(copy_failures_.load() > 0 ? 3 : 0);
    if (const int failures = copy_failures_.load(); failures > 0) {
        exit_code_ = 3;
        // Closed by a person once the work was done: no box to answer.
        if (close_after_stop_) return host_.request_close();
        host_.show_warning(application_title(program_file_), failure_box_text());
    }
    host_.request_close();
}

std::string TForm1::failure_box_text() {
    using messages::Text;
    const int failures = copy_failures_.load();
    std::string text = failures == 1 ? messages::text(Text::OneFileNotCopied)
                                     : messages::text(Text::FilesNotCopied, {app::with_commas(failures)});
    const auto without_prefix = [](const std::string& line) { return line.substr(std::string("tarvo: ").size()); };
    const std::lock_guard lock(failure_lines_mutex_);
    // Each pass under its folder: the history and the day pass often fail on
    // the same files.
    for (const PassFailures& pass : pass_failures_) {
        text += "\n\n" + messages::text(pass.day_pass ? Text::DayFolderFailures : Text::HistoryFolderFailures,
                                        {pass.folder, app::with_commas(pass.count)});
        for (const std::string& line : pass.lines) text += "\n" + without_prefix(line);
        if (static_cast<std::size_t>(pass.count) > pass.lines.size()) text += "\n...";
        for (const std::string& line : pass.summary) text += "\n" + without_prefix(line);
    }
    if (const std::string last_good = last_good_line(); !last_good.empty()) text += "\n\n" + last_good;
    return text;
}

std::string TForm1::last_good_line() const {
    const auto last = last_clean();
    const double age = clock_.now() - last.value_or(0);
    if (!last || age <= app::kMissedDaysLimit) return {};
    return messages::text(messages::Text::LastGoodInBox, {backup::record_time(*last), app::days_or_hours(age)});
}


void TForm1::on_tick() {
    if (running_) host_.set_title("Tarvo: " + app::progress_text(progress_.snapshot()));
}

bool TForm1::on_close_request() {
    if (!running_) return true;
    // The run stops at its next file and closes the window when it has.
    progress_.request_stop();
    close_after_stop_ = true;
    return false;
}

void TForm1::step(platform::EditBox& edit, int (*rule)(int), int width, int precision) {
    edit.set_text(settings::format_int(rule(settings::str_to_int(edit.text())), width, precision));
}

void TForm1::Button2Click() { step(Edit3, stepper::history_down, 0, 2); }
void TForm1::Button3Click() { step(Edit3, stepper::history_up, 0, 2); }
void TForm1::Button4Click() { step(Edit4, stepper::day_down, 2, 0); }
void TForm1::Button5Click() { step(Edit4, stepper::day_up, 2, 0); }

void TForm1::Button6Click() {
    settings::save(BackupSettings, {Edit1.text(), Edit2.text(), Edit3.text(), Edit4.text(), CheckBox1.checked()},
                   layout_.settings_folder, clock_, locale_);
}

void TForm1::Button7Click() {
    if (const auto picked = host_.select_directory(BackupSettings.FromDir)) {
        BackupSettings.FromDir = *picked;
        Edit1.set_text(*picked);
    }
}

void TForm1::Button8Click() {
    if (const auto picked = host_.select_directory(BackupSettings.ToDir)) {
        BackupSettings.ToDir = *picked;
        Edit2.set_text(*picked);
    }
}

void TForm1::Button9Click() {
    Button6Click();
    Button1Click();
}

void TForm1::handle(void (TForm1::*handler)()) {
    try {
        (this->*handler)();
    } catch (const std::exception& e) {
        show_error(e.what());
    }
}

void TForm1::on_first_activation() {
    handle(&TForm1::FormActivate);
    // A start refused for its folders or its disk is a run that did not
    // happen; one not set up yet, or held back on purpose, is none.
    if (!running_ && (destination_refused_ || pair_refused_)) {
        run_destination_ = BackupSettings.ToDir;
        run_passes_.clear();
        record_run(2, waiting_reason_);
    }
    if (!running_ && !waiting_reason_.empty()) host_.wait_for_person(layout_.log_folder, waiting_line());
}

void TForm1::record_run(int exit_code, const std::string& reason) {
    if (run_destination_.empty()) return;
    const platform::DateTime ended = clock_.now();
    // The run's outcome stands as it is whether or not it is kept.
    if (const int error = backup::update_record(layout_.log_folder, [&](backup::RunRecord& record) {
            record.add_run(run_destination_, ended, exit_code, reason, run_passes_);
        }))
        app::ErrorOutput::instance().line(
            "tarvo: " + messages::text(messages::Text::RecordNotWritten,
                                       {layout_.log_folder + backup::kRecordFileName, messages::error_text(error)}));
}

std::vector<std::string> TForm1::failure_lines() {
    const std::lock_guard lock(failure_lines_mutex_);
    std::vector<std::string> lines;
    for (const PassFailures& pass : pass_failures_) lines.insert(lines.end(), pass.lines.begin(), pass.lines.end());
    for (const PassFailures& pass : pass_failures_)
        lines.insert(lines.end(), pass.summary.begin(), pass.summary.end());
    return lines;
}

std::optional<platform::DateTime> TForm1::last_clean() const {
    if (run_destination_.empty()) return std::nullopt;
    const backup::RunRecord record = backup::read_record(layout_.log_folder);
    const backup::DestinationRecord* found = record.find(run_destination_);
    return found ? found->last_clean : std::nullopt;
}

std::string TForm1::waiting_line() const {
    return destination_refused_ ? "tarvo: " + waiting_reason_
                                : "tarvo: " + messages::text(messages::Text::NoBackup, {waiting_reason_});
}

void TForm1::on_click(int button) {
    static constexpr void (TForm1::*kHandlers[])() = {
        &TForm1::Button2Click, &TForm1::Button3Click, &TForm1::Button4Click, &TForm1::Button5Click,
        &TForm1::Button6Click, &TForm1::Button7Click, &TForm1::Button8Click, &TForm1::Button9Click,
    };
    if (button >= 2 && button <= 9) handle(kHandlers[button - 2]);
}

void TForm1::show_error(const std::string& message, const std::string& more) {
    host_.keep_unseen_error(layout_.log_folder, "tarvo: " + message);
    host_.show_error(application_title(program_file_), error_box_text(message) + (more.empty() ? "" : "\n\n" + more));
}

std::string application_title(const std::string& program_file) {
    std::string name = platform::name_part(program_file);
    if (const auto dot = name.find('.'); dot != std::string::npos) name.resize(dot);
    return name.empty() ? name : name.substr(0, 1) + backup::ascii_lower(name.substr(1));
}

std::string error_box_text(const std::string& message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > static_cast<unsigned char>('.'))
        return message + ".";
    return message;
}
