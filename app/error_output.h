#pragma once

#include <mutex>
#include <string>

namespace app {

// Standard error, shared by the program's lines and, where a person watches
// it on a terminal, one line of progress kept up to date in place: the
// progress line is cleared before any other line is written. Safe from any
// thread.
class ErrorOutput {
public:
    static ErrorOutput& instance();

    // Writes `text` and a line end.
    void line(const std::string& text);
    // Replaces the progress line; nothing unless progress is shown.
    void progress(const std::string& text);
    void clear_progress();
    void show_progress(bool shown);

private:
    void clear_locked();

    std::mutex mutex_;
    bool shown_ = false;       // progress is shown at all
    bool on_screen_ = false;   // a progress line stands on the terminal now
};

}  // namespace app
