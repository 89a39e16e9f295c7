#include "app/startup.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "app/error_output.h"
#include "app/notice.h"
#include "app/progress_text.h"
#include "backup/test_hook.h"
#include "messages/messages.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/filesystem.h"
#include "platform/folder.h"
#include "platform/headless/headless_window.h"
#include "platform/notify.h"
#include "platform/stop_signals.h"

namespace app {
namespace {

// The run asked to stop by a signal, and which.
backup::Progress* stopping = nullptr;
std::atomic<int> stop_signal{0};

// A second stop ends the program at once: what the run leaves, the next run
// removes or resumes.
void stop_on_signal(int signal) {
    if (stop_signal.exchange(signal) != 0) std::_Exit(128 + signal);
    if (stopping) stopping->request_stop();
}

// The terminal's progress line: the pass, the files and bytes so far, the
// rate, the folder being copied.
std::string progress_line(const backup::Progress::Snapshot& now) {
    std::string text = "tarvo: " + progress_text(now);
    if (!now.pass.empty() && now.seconds > 0.5)
        text += ", " + mebibytes(static_cast<double>(now.bytes) / now.seconds) + "/s";
    if (!now.folder.empty()) text += "  " + now.folder;
    constexpr std::size_t kWidth = 100;  // no wrap on a usual terminal: a wrapped line is not rewritten in place
    if (text.size() > kWidth) {
        std::size_t cut = kWidth - 3;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
        text = text.substr(0, cut) + "...";
    }
    return text;
}

// Keeps the progress line up to date on a thread of its own while it lives.
class ProgressTicker {
public:
    explicit ProgressTicker(const backup::Progress& progress) : progress_(progress) {
        if (platform::standard_error_is_terminal()) {
            ErrorOutput::instance().show_progress(true);
            thread_ = std::thread([this] { tick(); });
        }
    }
    ~ProgressTicker() {
        if (!thread_.joinable()) return;
        {
            const std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_one();
        thread_.join();
        ErrorOutput::instance().show_progress(false);
    }

private:
    void tick() {
        std::unique_lock lock(mutex_);
        while (!wake_.wait_for(lock, std::chrono::milliseconds(250), [this] { return done_; }))
            ErrorOutput::instance().progress(progress_line(progress_.snapshot()));
    }

    const backup::Progress& progress_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;
};

// Test seams for the end-to-end tests of a run that is stopped, killed or
// watched: each file's copy takes at least TARVO_TEST_COPY_DELAY_MS, each
// chunk of its data TARVO_TEST_CHUNK_DELAY_MS; at the
// point of a pass named by TARVO_TEST_HOLD_AT, the run makes the file
// TARVO_TEST_HOLD_FILE and waits there until the test removes it.
void seams_for_tests() {
    static int delay_ms = 0;
    if (const char* text = std::getenv("TARVO_TEST_COPY_DELAY_MS")) delay_ms = std::atoi(text);
    if (delay_ms > 0)
        platform::set_data_copied_hook(
            [](const std::string&) { std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms)); });
    // Each chunk of a large file's data takes at least TARVO_TEST_CHUNK_DELAY_MS.
    static int chunk_delay_ms = 0;
    if (const char* text = std::getenv("TARVO_TEST_CHUNK_DELAY_MS")) chunk_delay_ms = std::atoi(text);
    if (chunk_delay_ms > 0)
        platform::set_chunk_copied_hook([] { std::this_thread::sleep_for(std::chrono::milliseconds(chunk_delay_ms)); });
    static const char* hold_at = std::getenv("TARVO_TEST_HOLD_AT");
    static const char* hold_file = std::getenv("TARVO_TEST_HOLD_FILE");
    if (hold_at && hold_file) {
        backup::set_test_hook([](const char* point) {
            if (std::string(point) != hold_at) return;
            static std::mutex once;  // one thread holds; the others wait behind it
            const std::lock_guard lock(once);
            platform::File mark;
            if (mark.open(hold_file, platform::File::Mode::Rewrite) != 0) return;
            mark.close();
            while (platform::file_exists(hold_file)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        });
    }
}

// The exit code of the unattended start, and why it ended with 1 or 2; what
// it says of its end is on standard error.
std::pair<int, std::string> end_of_run(const platform::HeadlessWindow& window, TForm1& form) {
    // A run that did all its work earned its outcome, whatever came after.
    if (window.close_requests() > 0) return {form.copy_failures() > 0 ? 3 : 0, {}};
    if (const int signal = stop_signal.load()) {
        form.record_run(128 + signal);
        // The pass it cut is not logged; every earlier copy stays as it was.
        ErrorOutput::instance().line(
            "tarvo: " + messages::text(messages::Text::StoppedBySignal,
                                       {platform::signal_name(signal), with_commas(form.progress().snapshot().copied)}));
        return {128 + signal, {}};
    }
    if (window.last_error()) {
        ErrorOutput::instance().line("tarvo: " + *window.last_error());
        return {1, *window.last_error()};
    }
    ErrorOutput::instance().line(form.waiting_line());
    return {2, form.waiting_reason()};
}

// Nobody watches an unattended run: one that did not end well says how long
// ago the last good backup was when that is long, and tells the desktop
// (a stop is someone's doing, and is not told).
void tell_of_end(TForm1& form, int exit_code, const std::string& reason) {
    RunEnd end;
    end.exit_code = exit_code;
    end.disk_missing = form.disk_missing();
    end.not_copied = form.copy_failures();
    end.failure_lines = form.failure_lines();
    end.reason = reason;
    end.destination = form.run_destination();
    end.last_clean = form.last_clean();
    end.now = platform::system_clock().now();
    if (const auto missed = missed_days_line(end)) ErrorOutput::instance().line("tarvo: " + *missed);
    if (const auto notice = notice_for(end)) platform::notify_desktop(notice->title, notice->body);
}

}  // namespace

Program::Program(platform::WindowHost& window, bool settings_only)
    : locale_(platform::current_locale_formats()),
      form_(window, platform::system_clock(), locale_, platform::program_file()) {
    seams_for_tests();
    if (settings_only) form_.open_for_settings();
    form_.handle(&TForm1::FormCreate);
}

int run_without_display(const Options& options) {
    platform::HeadlessWindow window(options.show_value);
    Program program(window, options.settings);
    TForm1& form = program.form();
    stopping = &form.progress();
    platform::catch_stop_signals(stop_on_signal);
    {
        const ProgressTicker ticker(form.progress());
        form.on_first_activation();
    }
    const auto [exit_code, reason] = end_of_run(window, form);
    tell_of_end(form, exit_code, reason);
    return exit_code;
}

}  // namespace app
