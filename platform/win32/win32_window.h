#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <functional>
#include <string>
#include <vector>

#include "platform/window.h"

namespace platform::win32 {

// Whether a person can see this process's boxes: its window station is the
// visible one. Not so for a task set to run whether the user is logged on or
// not. Test seam: the variable TARVO_TEST_HIDDEN_STATION, set, says not.
bool person_can_see_boxes();

// The main window on the system's own controls: a top-level window of class
// "TForm1" with every control of the layout at its place, scaled by the
// running window font's text height over 12. Created hidden.
class Win32Window final : public WindowHost {
public:
    Win32Window(HINSTANCE instance, int show_value);
    ~Win32Window() override;
    Win32Window(const Win32Window&) = delete;
    Win32Window& operator=(const Win32Window&) = delete;

    // The logic that hears the window's first activation and clicks.
    void attach(WindowEvents& events);
    // Shows the window by the start-up show value: 3 maximised, 7 minimised
    // and not activated (nothing runs until the user restores it, unless no
    // person can see it), any other value normally.
    void start();
    // The message loop, until the window is closed; Tab and Shift+Tab move
    // the focus in the layout's order.
    void run();

    HWND handle() const { return window_; }
    // The control of a designer name ("Edit1", "Button9", ...).
    HWND control(const char* name) const;

    EditBox& edit(int number) override;
    CheckBox& check_box() override;
    void set_title(const std::string& title) override;
    void request_close() override;
    void minimize_application() override;
    void show_error(const std::string& caption, const std::string& text) override;
    bool shift_down() const override;
    int startup_show_value() const override { return show_value_; }
    std::optional<std::string> select_directory(const std::string& start) override;
    // The work on a thread of its own; `done` on the window's thread, from
    // the message the work's thread posts when it ends.
    void run_in_background(std::function<void()> work, std::function<void()> done) override;
    void set_controls_enabled(bool enabled) override;
    void set_ticking(bool on) override;
    void show_warning(const std::string& caption, const std::string& text) override;
    // Writes the lines to Tarvo.err beside the log, in the stored files' code
    // page, or removes it when there are none.
    void record_failures(const std::string& log_folder, const std::vector<std::string>& lines) override;

    // Where no person can see the window, it closes at once and the line
    // goes to Tarvo.err.
    void wait_for_person(const std::string& log_folder, const std::string& line) override;
    // Where no person can see the window, the line goes to Tarvo.err.
    void keep_unseen_error(const std::string& log_folder, const std::string& line) override;

    // An error box was due where no person could see it: the window closed
    // instead, and the program ends with 1.
    bool error_unseen() const { return error_unseen_; }
    // The window would have waited for a person where none could see it: it
    // closed instead, and the program ends with 2.
    bool wait_unseen() const { return wait_unseen_; }

    // The show value the process was started with: the start-up information's
    // when its flag says it is set, else 10.
    static int process_show_value();

private:
    struct Controls;
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT handle_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    // Runs the logic's first activation, once; false when it ran before.
    bool first_activation();
    void create_controls();
    static DWORD WINAPI run_work(void* self);
    // Waits up to `milliseconds` for the run's thread; true once it has ended
    // (or there is none), its handle closed.
    bool wait_for_work(DWORD milliseconds);

    int show_value_;
    HWND window_ = nullptr;
    WindowEvents* events_ = nullptr;
    bool activated_ = false;
    std::unique_ptr<Controls> controls_;
    bool error_unseen_ = false;
    bool wait_unseen_ = false;
    HWND focus_before_run_ = nullptr;  // given back when the controls come on again
    // The run on its thread; `done` waits for its message.
    HANDLE worker_ = nullptr;
    HWND worker_window_ = nullptr;
    std::function<void()> work_;
    std::function<void()> done_;
};

}  // namespace platform::win32
