#include <QApplication>

#include <cstdlib>
#include <iostream>

#include "app/command_line.h"
#include "app/unit1.h"
#include "platform/filesystem.h"
#include "platform/headless/headless_window.h"
#include "platform/locale.h"
#include "platform/qt/qt_window.h"

namespace {

// No display: the start-up runs at once. 0 where the window would end by
// itself, 3 when it would but files could not be copied (each is on standard
// error), 1 where it would show the error box, 2 where it would wait for the
// user; nothing is written in that case.
int run_headless(const app::Options& options, const platform::LocaleFormats& locale) {
    platform::HeadlessWindow window(options.show_value);
    TForm1 form(window, platform::system_clock(), locale, platform::program_file());
    if (options.settings) form.open_for_settings();
    form.handle(&TForm1::FormCreate);
    form.on_first_activation();
    if (window.last_error()) {
        std::cerr << "tarvo: " << *window.last_error() << '\n';
        return 1;
    }
    if (window.close_requests() > 0) return form.copy_failures() > 0 ? 3 : 0;
    std::cerr << "tarvo: no backup: " << form.waiting_reason() << '\n';
    return 2;
}

int run_window(int argc, char** argv, const app::Options& options, const platform::LocaleFormats& locale) {
    QApplication application(argc, argv);
    platform::qt::QtWindow window(options.show_value);
    TForm1 form(window, platform::system_clock(), locale, platform::program_file());
    if (options.settings) form.open_for_settings();
    window.attach(form);
    form.handle(&TForm1::FormCreate);
    window.start();
    application.exec();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = app::parse_options({argv + 1, argv + argc});
    if (!options) {
        std::cerr << app::kUsage;
        return 64;
    }
    if (options->help) {
        std::cout << app::kUsage;
        return 0;
    }
    const platform::LocaleFormats locale = platform::current_locale_formats();
    if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr)
        return run_headless(*options, locale);
    return run_window(argc, argv, *options, locale);
}
