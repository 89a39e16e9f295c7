/*
 * Writes and finds the settings file and reads it back, six lines through TextFile. save fills the
 * Settings from the window and writes them through a temporary file renamed over the old one.
 * find_settings_file picks which copy load should read.
 */
#include "settings/settings.h"

#include "platform/filesystem.h"
#include "platform/layout.h"
#include "settings/convert.h"
#include "settings/errors.h"
#include "settings/format.h"
#include "settings/text_file.h"

namespace settings {

void save(Settings& settings, const SaveInput& input, const std::string& exe_dir,
          const platform::Clock& clock, const platform::LocaleFormats& locale) {
    settings.FromDir = input.from_dir;
    settings.ToDir = input.to_dir;
    settings.BaseDate = format_date_time("yyyy/mm/dd", clock.now(), locale);
    // History and Day are converted before anything touches the disk, so a bad number stops Save
    // with the fields above already changed.
    settings.History = str_to_int(input.history);
    settings.Day = str_to_int(input.day);
    settings.BackUpLog = input.log ? 1 : 0;

    const std::string target = exe_dir + kSettingsFileName;
    // A read-only settings file is the user's: refused like any file that cannot be written.
    if (platform::is_read_only_file(target)) throw IoError(5);
    // The folder is made before the temporary file, which must be created inside it.
    if (const int error = platform::create_folders(exe_dir)) throw IoError::from_os(error);
    // Written beside the old file and renamed over it once it is on the disk,
    // so that a failed Save never leaves the settings empty or torn.
    std::string temp;
    // The temporary name begins with ".Tarvo.txt-" in the same folder, so the rename stays on one
    // volume.
    if (const int error = platform::create_temp_file(exe_dir, std::string(".") + kSettingsFileName + "-", temp))
        throw IoError::from_os(error);
    try {
        TextFile file(temp, TextFile::Mode::Rewrite, platform::Unstorable::WholeAsUtf8);
        file.write_line(settings.FromDir);
        file.write_line(settings.ToDir);
        file.write_line(settings.BaseDate);
        file.write_line(format_int(settings.History));
        file.write_line(format_int(settings.Day));
        file.write_line(format_int(settings.BackUpLog));
        // Flushed and synced before the rename, so the renamed file already holds all six lines on
        // the disk.
        file.sync();
        file.close();
        if (const int error = platform::rename_file(temp, target))
            throw IoError::from_os(error);
    } catch (...) {
        // Any failure from opening to renaming removes the temporary file and passes the error on;
        // the earlier settings file is untouched.
        platform::remove_file(temp);
        throw;
    }
}

SettingsFile find_settings_file(const std::string& exe_dir, bool settings_folder_first) {
    const bool in_current = platform::file_exists(kSettingsFileName);
    const std::string in_folder = exe_dir + kSettingsFileName;
    if (settings_folder_first) {
        // The current directory's file, when there is one, is reported as ignored.
        if (platform::file_exists(in_folder)) return {in_folder, false, in_current};
        if (in_current) return {kSettingsFileName, true, false};
        return {};
    }
    // Both flags stay false in this order, and the current directory's file is named by its bare
    // name, relative to the working directory.
    if (in_current) return {kSettingsFileName};
    if (platform::file_exists(in_folder)) return {in_folder};
    return {};
}

void load(Settings& settings, const std::string& path) {
    // A missing line reads as an empty string, and a missing number as 0, since read_integer gives
    // 0 at the end of the text.
    TextFile file(path, TextFile::Mode::Read);
    settings.FromDir = file.read_line();
    file.read_line_end();
    settings.ToDir = file.read_line();
    file.read_line_end();
    settings.BaseDate = file.read_line();
    file.read_line_end();
    settings.History = file.read_integer();
    file.read_line_end();
    settings.Day = file.read_integer();
    file.read_line_end();
    settings.BackUpLog = file.read_integer();
    file.read_line_end();
    file.close();
}

}  // namespace settings
