#include "app/unit1.h"

#include <iostream>
#include <stdexcept>

#include "app/stepper.h"
#include "backup/destination.h"
#include "backup/folder_pair.h"
#include "backup/run.h"
#include "platform/os_error.h"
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
    if (const std::string path = settings::find_settings_file(layout_.settings_folder); !path.empty()) {
        settings::load(BackupSettings, path);
        Edit1.set_text(BackupSettings.FromDir);
        Edit2.set_text(BackupSettings.ToDir);
        Edit3.set_text(settings::format_int(BackupSettings.History, 0, 2));
        Edit4.set_text(settings::format_int(BackupSettings.Day, 2));
        CheckBox1.set_checked(BackupSettings.BackUpLog == 1);

        if (open_for_settings_) {
            waiting_reason_ = "--settings opens the window, and there is no display";
        } else if (host_.shift_down()) {
            waiting_reason_ = "Shift is held down";
        } else if (const char* refusal = backup::pair_refusal(BackupSettings.FromDir, BackupSettings.ToDir)) {
            waiting_reason_ = refusal;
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
        waiting_reason_ = "no settings file";
    }
    if (BackupSettings.ToDir.empty()) {
        BackupSettings.ToDir = layout_.default_destination;
        Edit2.set_text(BackupSettings.ToDir);
    }
}

void TForm1::Button1Click() {
    // Failures go to standard error, where cron and timers collect them; the
    // window shows no box for them, so that it still ends by itself.
    const auto report = [this](const std::string& source, int os_error) {
        ++copy_failures_;
        std::cerr << "tarvo: cannot copy " << source << ": " << platform::error_text(os_error) << '\n';
    };
    // Before anything is made, so that nothing lands on the disk below a
    // missing one. A refused pair is left to the run, which logs it.
    if (backup::is_valid_pair(BackupSettings.FromDir, BackupSettings.ToDir))
        if (const auto refusal = backup::destination_refusal(Edit2.text())) throw std::runtime_error(*refusal);
    backup::run({BackupSettings, Edit1.text(), Edit2.text(), clock_, locale_, layout_.log_folder, FileCount,
                 [this] { host_.request_close(); }, report});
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
        host_.show_error(application_title(program_file_), error_box_text(e.what()));
    }
}

void TForm1::on_first_activation() { handle(&TForm1::FormActivate); }

void TForm1::on_click(int button) {
    static constexpr void (TForm1::*kHandlers[])() = {
        &TForm1::Button2Click, &TForm1::Button3Click, &TForm1::Button4Click, &TForm1::Button5Click,
        &TForm1::Button6Click, &TForm1::Button7Click, &TForm1::Button8Click, &TForm1::Button9Click,
    };
    if (button >= 2 && button <= 9) handle(kHandlers[button - 2]);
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
