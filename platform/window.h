#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The main window's controls and the services of the window toolkit and the
// system that the window's logic asks for. The Qt window is one binding, the
// headless one (no display: cron, timers) another.

class EditBox {
public:
    virtual ~EditBox() = default;
    virtual std::string text() const = 0;
    virtual void set_text(const std::string& text) = 0;
};

class CheckBox {
public:
    virtual ~CheckBox() = default;
    virtual bool checked() const = 0;
    virtual void set_checked(bool checked) = 0;
};

// The start-up show values a program can be started with.
enum ShowValue : int {
    kShowNormal = 1,
    kShowMinimized = 2,
    kShowMaximized = 3,
    kShowMinimizedNoActivate = 7,
    kShowDefault = 10,
};

class WindowHost {
public:
    virtual ~WindowHost() = default;

    virtual EditBox& edit(int number) = 0;  // Edit1 ... Edit4
    virtual CheckBox& check_box() = 0;      // CheckBox1

    virtual void set_title(const std::string& title) = 0;
    // Asks for the end of the program once control is back in the event loop;
    // the caller runs on to its end.
    virtual void request_close() = 0;
    virtual void minimize_application() = 0;
    // The error box: stop icon, one OK button; returns when it is dismissed.
    virtual void show_error(const std::string& caption, const std::string& text) = 0;
    // The boxes go to a window a person may see, not to standard error.
    virtual bool shows_boxes() const { return true; }
    // The Shift key is down at this moment.
    virtual bool shift_down() const = 0;
    // The show value the program was started with.
    virtual int startup_show_value() const = 0;
    // The folder-selection dialog: the confirmed text of its path field, or
    // nullopt when the user cancelled.
    virtual std::optional<std::string> select_directory(const std::string& start) = 0;

    // Runs `work` on a thread of its own, then `done` on the window's thread,
    // while the window goes on answering. Where there is no event loop (no
    // display) both run at once, one after the other.
    virtual void run_in_background(std::function<void()> work, std::function<void()> done) {
        work();
        done();
    }
    // Every control that edits the settings or starts a run, on or off.
    virtual void set_controls_enabled(bool) {}
    // While on, WindowEvents::on_tick comes about twice a second.
    virtual void set_ticking(bool) {}
    // The warning box: the caption, a warning icon, one OK button; returns
    // when it is dismissed. Nothing where no person can see a box.
    virtual void show_warning(const std::string&, const std::string&) {}
    // At the end of each run: all its failure lines ("tarvo: cannot copy
    // ..."), none when it had none; `log_folder` is the run log's. Where there
    // is no standard error the host keeps them in a file there.
    virtual void record_failures(const std::string&, const std::vector<std::string>&) {}
    // The first activation backed up nothing and the window waits for a
    // person, for the reason `line` gives. Where no person can see the
    // window, the host ends the program instead (exit 2) and keeps the line
    // where it keeps failures.
    virtual void wait_for_person(const std::string&, const std::string&) {}
    // An error box is about to be shown for the error `line` says. Where no
    // person can see the box, the host keeps the line where it keeps
    // failures.
    virtual void keep_unseen_error(const std::string&, const std::string&) {}
};

// What the window reports to its logic.
class WindowEvents {
public:
    virtual ~WindowEvents() = default;
    // The input focus entered the window for the first time in this run.
    virtual void on_first_activation() = 0;
    virtual void on_click(int button) = 0;  // Button2 ... Button9
    virtual void on_tick() {}
    // The user or the system asks to close the window: false keeps it open
    // for the moment (a run is stopping; it closes it when it has).
    virtual bool on_close_request() { return true; }
};

}  // namespace platform
