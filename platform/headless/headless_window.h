#pragma once

#include <array>
#include <optional>
#include <string>

#include "platform/window.h"

namespace platform {

// A window with no display: controls are plain values, the title and
// minimising go nowhere, the error box and close requests are recorded for
// the caller, Shift is never down and the folder dialog is cancelled.
class HeadlessWindow : public WindowHost {
public:
    explicit HeadlessWindow(int show_value = kShowDefault) : show_value_(show_value) {}

    EditBox& edit(int number) override { return edits_.at(static_cast<std::size_t>(number - 1)); }
    CheckBox& check_box() override { return check_box_; }
    void set_title(const std::string&) override {}
    void request_close() override { ++close_requests_; }
    void minimize_application() override {}
    void show_error(const std::string& caption, const std::string& text) override;
    bool shows_boxes() const override { return false; }
    bool shift_down() const override { return false; }
    int startup_show_value() const override { return show_value_; }
    std::optional<std::string> select_directory(const std::string& start) override;

    int close_requests() const { return close_requests_; }
    const std::optional<std::string>& last_error() const { return last_error_; }

private:
    class Edit final : public EditBox {
    public:
        std::string text() const override { return text_; }
        void set_text(const std::string& text) override { text_ = text; }

    private:
        std::string text_;
    };
    class Check final : public CheckBox {
    public:
        bool checked() const override { return checked_; }
        void set_checked(bool checked) override { checked_ = checked; }

    private:
        bool checked_ = false;
    };

    std::array<Edit, 4> edits_;
    Check check_box_;
    int show_value_;
    int close_requests_ = 0;
    std::optional<std::string> last_error_;
};

}  // namespace platform
