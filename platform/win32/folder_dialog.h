#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace platform::win32 {

// The folder-selection dialog's controls; its buttons are IDOK and IDCANCEL.
enum FolderDialogItem : int {
    kFolderPathLabel = 100,
    kFolderPath,  // the path field
    kFolderListLabel,
    kFolderList,  // the current folder's ancestors, then its subfolders; item data: indent level
    kFileListLabel,
    kFileList,  // the current folder's files, greyed
    kDriveListLabel,
    kDriveList,
};

// The folder-selection dialog, modal over `owner`: the confirmed text of its
// path field, or nullopt when cancelled (or when the dialog cannot be shown).
// It starts at `start`; when that has no drive letter, at the current
// directory; when it cannot be opened, at the current directory of its drive.
// The process's current directory is never moved and nothing is created.
std::optional<std::string> select_folder(HWND owner, const std::string& start);

}  // namespace platform::win32
