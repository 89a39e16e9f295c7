#pragma once

#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/headless/headless_window.h"

namespace testing_support {

// The headless window played by a test: it holds Shift when told, answers the
// folder dialog from a script (cancel when none is left) and records what the
// form asked of it.
class ScriptedWindow : public platform::HeadlessWindow {
public:
    using HeadlessWindow::HeadlessWindow;

    void set_title(const std::string& title) override { title_ = title; }
    void minimize_application() override { ++minimize_calls_; }
    void show_error(const std::string& caption, const std::string& text) override {
        ++error_count_;
        HeadlessWindow::show_error(caption, text);
    }
    bool shift_down() const override { return shift_down_; }
    std::optional<std::string> select_directory(const std::string& start) override {
        dialog_starts_.push_back(start);
        if (dialog_answers_.empty()) return std::nullopt;
        auto answer = std::move(dialog_answers_.front());
        dialog_answers_.pop_front();
        return answer;
    }

    void set_shift_down(bool down) { shift_down_ = down; }
    void answer_next_dialog(std::optional<std::string> answer) { dialog_answers_.push_back(std::move(answer)); }

    const std::string& title() const { return title_; }
    int minimize_calls() const { return minimize_calls_; }
    int error_count() const { return error_count_; }
    // The start of every folder dialog opened, in turn.
    const std::vector<std::string>& dialog_starts() const { return dialog_starts_; }

private:
    std::string title_;
    int minimize_calls_ = 0;
    int error_count_ = 0;
    bool shift_down_ = false;
    std::deque<std::optional<std::string>> dialog_answers_;
    std::vector<std::string> dialog_starts_;
};

}  // namespace testing_support
