#include "backup/run_log.h"

#include <chrono>
#include <optional>
#include <thread>

#include "messages/messages.h"
#include "platform/filesystem.h"
#include "platform/layout.h"
#include "platform/path.h"
#include "settings/errors.h"
#include "settings/format.h"
#include "settings/text_file.h"

namespace backup {
namespace {

constexpr std::size_t kFormatLimit = 4096;
constexpr int kSharingViolation = 32;  // the I/O code of a file another program holds
constexpr auto kLogWait = std::chrono::seconds(30);

LogEntry checked(std::string text, std::string_view message = {}) {
    if (text.size() + message.size() > kFormatLimit)
        throw settings::ConvertError(messages::text(messages::Text::ResultTooLong));
    return {std::move(text), message};
}

std::string count_field(int file_count) { return "  " + settings::format_int(file_count, 8) + "  "; }

}  // namespace

LogEntry history_pass_entry(int file_count, const std::string& from_dir, const std::string& to_dir,
                            int history_number) {
    return checked(count_field(file_count) + from_dir + "  " +
                   platform::join_path(to_dir, settings::format_int(history_number, 0, 4)));
}

LogEntry day_pass_entry(int file_count, const std::string& from_dir, const std::string& to_dir,
                        const std::string& day_folder) {
    LogEntry entry = checked(count_field(file_count) + from_dir + "  " + platform::join_path(to_dir, ""));
    entry.text += day_folder;
    return entry;
}

LogEntry refused_pair_entry(const std::string& from_dir, const std::string& to_dir) {
    return checked("         0  " + from_dir + "  " + to_dir + "  ", kRefusedPairMessage);
}

bool append_log_line(const std::string& log_path, const LogEntry& entry, const platform::Clock& clock,
                     const platform::LocaleFormats& locale, const std::function<bool()>& stopped) {
    using settings::TextFile;
    // The log's folder is made with the first line written to it.
    if (const int error = platform::create_folders(platform::folder_part(log_path)))
        throw settings::IoError::from_os(error);
    // Another instance holds the log only while it writes one line: wait for
    // it a while. Any other failure is raised at once.
    const auto deadline = std::chrono::steady_clock::now() + kLogWait;
    std::optional<TextFile> log;
    while (!log) {
        try {
            log.emplace(log_path, platform::file_exists(log_path) ? TextFile::Mode::Append : TextFile::Mode::Rewrite);
        } catch (const settings::IoError& e) {
            if (e.code() != kSharingViolation || std::chrono::steady_clock::now() >= deadline) throw;
            if (stopped && stopped()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    log->write(settings::format_date_time("yyyy/mm/dd  hh:nn:ss", clock.now(), locale));
    log->write(entry.text);
    log->write_message(entry.message);
    log->write_line("");
    log->sync();  // on the disk, like the pass it reports
    log->close();
    return true;
}

}  // namespace backup
