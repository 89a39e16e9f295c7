#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "backup/progress.h"
#include "backup/run_record.h"
#include "platform/clock.h"
#include "platform/layout.h"
#include "platform/locale.h"
#include "platform/window.h"
#include "settings/settings.h"

// The program-wide values: the stored settings, the program's folder (ending
// in a separator) and the files handed to the copy in the current pass.
extern settings::Settings BackupSettings;
extern std::string ExeDir;
extern int FileCount;

// The main window's logic, free of any toolkit: it reads and sets its
// controls and asks for services through the host.
class TForm1 final : public platform::WindowEvents {
public:
    static constexpr char kTitle[] = "Quillan BackUp(Tarvo)  Ver1.0  Since:2004/05/03  By:Orvendel";

    // program_file: the program's own full file name; it also decides where the
    // settings, the log and the default destination are (platform/layout.h).
    TForm1(platform::WindowHost& host, const platform::Clock& clock, const platform::LocaleFormats& locale,
           std::string program_file);

    void FormCreate();
    void FormActivate();
    void Button1Click();  // the backup run
    void Button2Click();  // History "<"
    void Button3Click();  // History ">"
    void Button4Click();  // Day "<"
    void Button5Click();  // Day ">"
    void Button6Click();  // Save
    void Button7Click();  // From:
    void Button8Click();  // To:
    void Button9Click();  // BackUp: Save, then the backup run

    // Runs a handler. An error it raises stops it and is shown in the error
    // box; it never reaches the toolkit's event loop.
    void handle(void (TForm1::*handler)());

    // The first activation shows the stored settings and runs nothing, as
    // with Shift held (the --settings option).
    void open_for_settings() { open_for_settings_ = true; }

    void on_first_activation() override;
    void on_click(int button) override;
    void on_tick() override;
    bool on_close_request() override;

    // Why the first activation left the window waiting instead of backing up;
    // empty when it did not.
    const std::string& waiting_reason() const { return waiting_reason_; }
    // The line that says so where no person sees the window: the
    // destination's refusal (its disk is missing) as it is, any other reason
    // after "no backup: ".
    std::string waiting_line() const;
    // The files the backup runs of this window could not copy.
    int copy_failures() const { return copy_failures_.load(); }
    // What the program ends with once the window is closed: 1 when a run was
    // stopped by closing it, 3 when a run could not copy some files, else 0.
    int exit_code() const { return exit_code_; }
    // Keeps the outcome of the last run, or of the start refused before it,
    // in the record beside the run log (backup/run_record.h): `exit_code` as
    // the program would end with it, `reason` why it ended with 1 or 2. The
    // window records the ends it sees itself; a run stopped from outside (a
    // signal) is recorded by the one that stopped it.
    void record_run(int exit_code, const std::string& reason = {});
    // The destination of the run recorded last (record_run); empty when none was.
    const std::string& run_destination() const { return run_destination_; }
    // The start was refused because the destination's disk is not mounted.
    bool disk_missing() const { return destination_refused_; }
    // The first failure lines of this window's runs, then the lines that
    // stand for files without one, as on standard error.
    std::vector<std::string> failure_lines();
    // The last run of `run_destination()` that ended with 0, from the record.
    std::optional<platform::DateTime> last_clean() const;
    // A backup run goes on, on a thread of its own.
    bool running() const { return running_; }
    // What the backup run has done so far; asking it to stop ends the run
    // early, with no log line for the pass it cut and no close requested.
    backup::Progress& progress() { return progress_; }

    platform::EditBox& Edit1;
    platform::EditBox& Edit2;
    platform::EditBox& Edit3;
    platform::EditBox& Edit4;
    platform::CheckBox& CheckBox1;

private:
    void step(platform::EditBox& edit, int (*rule)(int), int width, int precision);
    // Back on the window's thread once the run's thread is done.
    void finish_run();
    // The error box for `message`, then `more` below it; the message is
    // kept in the failures' file where no person sees it.
    void show_error(const std::string& message, const std::string& more = {});

    platform::WindowHost& host_;
    const platform::Clock& clock_;
    const platform::LocaleFormats& locale_;
    std::string program_file_;
    platform::Layout layout_;
    bool open_for_settings_ = false;
    std::string waiting_reason_;
    bool destination_refused_ = false;
    bool pair_refused_ = false;  // both folders set, and refused
    std::atomic<int> copy_failures_{0};
    backup::Progress progress_;
    // What the box says of one pass's failures.
    struct PassFailures {
        std::string folder;
        bool day_pass = false;
        int count = 0;                     // files not copied
        std::vector<std::string> lines;    // the first ones, "tarvo: ..."
        std::vector<std::string> summary;  // the lines that stand for files without one
    };
    // The error box's text for this window's failures, with the time of the
    // last good backup when that is long ago.
    std::string failure_box_text();
    // "The last good backup was made ..." when it is older than the limit of
    // the missed days; empty otherwise.
    std::string last_good_line() const;
    // Shared with the run's thread, under their lock: the failures of this
    // window's runs by pass, for the box, at most kFailuresShown lines in all;
    // and every line of the current run.
    std::mutex failure_lines_mutex_;
    std::vector<PassFailures> pass_failures_;
    std::size_t lines_listed_ = 0;
    std::vector<std::string> run_failure_lines_;
    std::atomic<bool> close_requested_by_run_{false};
    // The window's thread's own.
    bool running_ = false;
    bool close_after_stop_ = false;
    std::exception_ptr run_error_;  // handed over by the run's end
    std::string run_destination_;
    std::vector<backup::PassRecord> run_passes_;  // filled by the run's thread, read once it is done
    int exit_code_ = 0;
};

// The application title: the program file's name without its folder, cut at
// its first ".", every character after the first in lower case.
std::string application_title(const std::string& program_file);

// The error box's text: "." is added when the message's last byte is above ".".
std::string error_box_text(const std::string& message);
