/*
 * Writes standard error under one lock and keeps at most one in-place progress line. progress
 * draws only after show_progress(true), and both line and show_progress(false) erase a drawn
 * progress line first.
 */
#include "app/error_output.h"

#include <iostream>

namespace app {

ErrorOutput& ErrorOutput::instance() {
    static ErrorOutput output;
    return output;
}

void ErrorOutput::line(const std::string& text) {
    const std::lock_guard lock(mutex_);
    clear_locked();
    std::cerr << text << '\n';
}

void ErrorOutput::progress(const std::string& text) {
    const std::lock_guard lock(mutex_);
    if (!shown_) return;
    // Back to the line's start, the text, the rest of the line cleared.
    std::cerr << '\r' << text << "\033[K" << std::flush;
    on_screen_ = true;
}

void ErrorOutput::clear_progress() {
    const std::lock_guard lock(mutex_);
    clear_locked();
}

void ErrorOutput::show_progress(bool shown) {
    const std::lock_guard lock(mutex_);
    if (!shown) clear_locked();
    shown_ = shown;
}

// Callers hold mutex_; on_screen_ makes a second clear do nothing.
void ErrorOutput::clear_locked() {
    if (!on_screen_) return;
    std::cerr << "\r\033[K" << std::flush;
    on_screen_ = false;
}

}  // namespace app
