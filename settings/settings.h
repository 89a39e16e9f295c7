#pragma once

#include <string>

#include "platform/clock.h"
#include "platform/locale.h"

namespace settings {

inline constexpr char kSettingsFileName[] = "Tarvo.txt";

// The six stored values, one per line of the settings file.
struct Settings {
    std::string FromDir;   // source folder
    std::string ToDir;     // destination root
    std::string BaseDate;  // origin of day counting: the date of the last Save
    int History = 0;       // history cycle; 7 and 32 are weekday and day of month
    int Day = 0;           // day-folder period; 0 or less for none
    int BackUpLog = 0;     // 1: log every copy pass
};

// What Save takes from the window.
struct SaveInput {
    std::string from_dir;  // Edit1
    std::string to_dir;    // Edit2
    std::string history;   // Edit3
    std::string day;       // Edit4
    bool log;              // CheckBox1
};

// Stores the input into `settings` (BaseDate becomes today) and writes the
// file into exe_dir, the layout's settings folder, made first when missing
// (platform/layout.h). A text that is not an integer raises ConvertError with the
// fields before it already set and nothing written; a failed write raises
// IoError and leaves any earlier file whole.
void save(Settings& settings, const SaveInput& input, const std::string& exe_dir,
          const platform::Clock& clock, const platform::LocaleFormats& locale);

// Where Load finds the settings file.
struct SettingsFile {
    std::string path;  // empty when there is none
    // The settings folder holds none, and the current directory's is read.
    bool from_current_directory = false;
    // The current directory holds one that the settings folder's overrides.
    bool current_directory_ignored = false;
};

// In a folder of its own the program reads the current directory's file
// first, then exe_dir's (the layout's settings folder). Installed
// (settings_folder_first) the settings folder's file wins, since Save writes
// it there: a file left in the current directory (the home folder, where
// the menu and the timer start the program) is read only when it has none.
SettingsFile find_settings_file(const std::string& exe_dir, bool settings_folder_first);

// Reads the file at `path` into `settings`. A line 4 to 6 without a number
// raises IoError 106, with the fields read before it already set.
void load(Settings& settings, const std::string& path);

}  // namespace settings
