/*
 * Runs a modal folder picker whose dialog template is built in memory and returns the text of its
 * path field when OK is pressed. select_folder passes a FolderDialog through the dialog's init
 * parameter; procedure stores that pointer in DWLP_USER and routes commands and owner-draw
 * requests to it. Every move to a folder goes through show. show lists the folder with
 * list_folder, rebuilds the folder list as root, ancestors, then subfolders, and refills the file
 * list, path field and drive choice. Paths are kept full and backslash-separated, with trailing
 * separators stripped except in a root.
 */
#include "platform/win32/folder_dialog.h"

#include <algorithm>
#include <cwctype>
#include <string_view>
#include <vector>

#include "messages/messages.h"
#include "platform/win32/wide.h"

namespace platform::win32 {
namespace {

// ---- Paths: full, in the system's form, no trailing separator but a root's.

std::wstring full_path(const std::wstring& path) {
    // GetFullPathNameW returns the length without terminator when the buffer fits, else the size
    // needed with terminator, so the loop grows to that and retries. Example: a 300-character
    // result first returns 301, then 300 < 301. A zero return hands back the input unchanged.
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD needed = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (needed == 0) return path;
        if (needed < full.size()) {
            full.resize(needed);
            return full;
        }
        full.resize(needed);
    }
}

std::wstring current_directory() {
    std::wstring current(MAX_PATH, L'\0');
    for (;;) {
        // Same grow-and-retry scheme; a zero (failed) return also passes the check and yields an
        // empty string.
        const DWORD needed = GetCurrentDirectoryW(static_cast<DWORD>(current.size()), current.data());
        if (needed < current.size()) {
            current.resize(needed);
            return current;
        }
        current.resize(needed);
    }
}

// Only an ASCII letter followed by a colon counts, so "1:" or a non-ASCII letter is no drive.
bool has_drive(std::wstring_view path) {
    return path.size() >= 2 && path[1] == L':' &&
           ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z'));
}

// "C:\" or "\\server\share\": the part of a full path no ancestor lies above.
std::size_t root_length(std::wstring_view path) {
    // "C:\foo" gives 3, while the drive-relative "C:foo" gives 2.
    if (has_drive(path)) return path.size() > 2 && path[2] == L'\\' ? 3 : 2;
    // For "\\server\share\dir" server_end is 8 and share_end is 14, so 15 covers
    // "\\server\share\"; without the share's separator the whole path is root.
    if (path.starts_with(L"\\\\")) {
        const std::size_t server_end = path.find(L'\\', 2);
        if (server_end == path.npos) return path.size();
        const std::size_t share_end = path.find(L'\\', server_end + 1);
        return share_end == path.npos ? path.size() : share_end + 1;
    }
    return path.starts_with(L'\\') ? 1 : 0;
}

// Stripping stops at the root, so "C:\" stays "C:\" while "C:\foo\\" becomes "C:\foo".
std::wstring folder_form(std::wstring path) {
    const std::size_t root = root_length(path);
    while (path.size() > root && path.back() == L'\\') path.pop_back();
    return path;
}

bool same_drive(std::wstring_view a, std::wstring_view b) {
    // UNC or drive-less paths never match anything, even each other.
    return has_drive(a) && has_drive(b) && std::towupper(a[0]) == std::towupper(b[0]);
}

// ---- Listing, on the full path through system_path: the current directory is never used.

struct Listing {
    // Names only, not full paths; show joins them to the parent.
    std::vector<std::wstring> folders;
    std::vector<std::wstring> files;
};

// lstrcmpiW's case-insensitive order serves as the sort's strict weak ordering.
bool less_ignoring_case(const std::wstring& a, const std::wstring& b) { return lstrcmpiW(a.c_str(), b.c_str()) < 0; }

// The folder's entries sorted, or nullopt when it is no folder or cannot be read.
std::optional<Listing> list_folder(const std::wstring& folder) {
    const std::wstring name = system_path(to_utf8(folder));
    const DWORD found = GetFileAttributesW(name.c_str());
    // A missing path and a plain file both give nullopt, which show treats as unreadable.
    if (found == INVALID_FILE_ATTRIBUTES || !(found & FILE_ATTRIBUTE_DIRECTORY)) return std::nullopt;
    Listing listing;
    WIN32_FIND_DATAW entry;
    // "C:\" becomes "C:\*" and "C:\foo" becomes "C:\foo\*".
    const std::wstring pattern = name + (name.ends_with(L'\\') ? L"*" : L"\\*");
    const HANDLE search =
        FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        // An empty drive root has not even "." and "..".
        if (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_NO_MORE_FILES) return listing;
        return std::nullopt;
    }
    // The first entry comes from FindFirstFileExW, hence do-while; any FindNextFileW failure ends
    // the loop and keeps what was read.
    do {
        const std::wstring entry_name = entry.cFileName;
        // Skipped because going up is done through the ancestor rows show adds.
        if (entry_name == L"." || entry_name == L"..") continue;
        (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? listing.folders : listing.files).push_back(entry_name);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    std::sort(listing.folders.begin(), listing.folders.end(), less_ignoring_case);
    std::sort(listing.files.begin(), listing.files.end(), less_ignoring_case);
    return listing;
}

// The folder the dialog starts in.
std::wstring start_folder(const std::string& start) {
    // Only a start with a drive letter is tried; empty, UNC or relative starts fall back to the
    // process's current directory. Example: "D:\work\" becomes "D:\work" if it lists, otherwise
    // drive D's current directory.
    const std::wstring wide = to_wide(start);
    if (has_drive(wide)) {
        const std::wstring stored = folder_form(full_path(wide));
        if (list_folder(stored)) return stored;
        // "X:" alone names the current directory of drive X.
        const std::wstring drive_current = folder_form(full_path(wide.substr(0, 2)));
        if (list_folder(drive_current)) return drive_current;
    }
    return folder_form(current_directory());
}

std::vector<std::wstring> logical_drives() {
    // The call returns the length without the final terminator when it fits, else the size needed,
    // hence needed + 1 on growth.
    std::wstring buffer(128, L'\0');
    for (;;) {
        const DWORD needed = GetLogicalDriveStringsW(static_cast<DWORD>(buffer.size()), buffer.data());
        if (needed == 0) return {};
        if (needed < buffer.size()) break;
        buffer.resize(needed + 1);
    }
    std::vector<std::wstring> drives;
    // Each entry such as "C:\" ends with its own null; the empty string after the last entry stops
    // the walk.
    for (const wchar_t* drive = buffer.c_str(); *drive; drive += wcslen(drive) + 1) drives.emplace_back(drive);
    return drives;
}

std::wstring window_text(HWND window) {
    // One extra character holds the terminator; trimming to the copied count drops it and any
    // shortfall if the text shrank.
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

// ---- The dialog template, built in memory.

class DialogTemplate {
public:
    // "MS Shell Dlg": the system maps it to its dialog face, one that shows
    // Japanese on a Japanese system (under Wine, an installed Japanese font).
    DialogTemplate(const std::string& caption, short width, short height) {
        // Header words in DLGTEMPLATE order: style, extended style, item count, x, y, cx, cy; the
        // count's position is kept so add can bump it.
        add_dword(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_CENTER | DS_3DLOOK);
        add_dword(0);
        count_at_ = words_.size();
        // The position stays 0,0 because DS_CENTER places the dialog.
        words_.insert(words_.end(), {0, 0, 0, static_cast<WORD>(width), static_cast<WORD>(height)});
        words_.insert(words_.end(), {0, 0});  // no menu, the dialog class
        add_text(caption);
        // The point size must precede the face name because DS_SETFONT is set.
        words_.push_back(9);  // points
        add_text("MS Shell Dlg");
    }

    // Predefined class atoms, written after a 0xFFFF marker instead of a class name.
    enum Class : WORD { kButton = 0x80, kEdit = 0x81, kStatic = 0x82, kListBox = 0x83, kComboBox = 0x85 };

    void add(Class kind, DWORD style, short x, short y, short width, short height, int id, const std::string& text) {
        // The WORD vector's data comes from operator new, so an even index lies on a 4-byte
        // boundary.
        if (words_.size() % 2) words_.push_back(0);  // items start on a DWORD
        add_dword(style | WS_CHILD | WS_VISIBLE);
        add_dword(0);
        words_.insert(words_.end(), {static_cast<WORD>(x), static_cast<WORD>(y), static_cast<WORD>(width),
                                     static_cast<WORD>(height), static_cast<WORD>(id), 0xFFFF, kind});
        add_text(text);
        words_.push_back(0);  // no creation data
        // Keeps the header's count equal to the controls added.
        ++words_[count_at_];
    }

    // The pointer is valid only while this object lives unchanged; select_folder keeps it alive
    // across the modal call.
    const DLGTEMPLATE* get() const { return reinterpret_cast<const DLGTEMPLATE*>(words_.data()); }

private:
    void add_dword(DWORD value) { words_.insert(words_.end(), {LOWORD(value), HIWORD(value)}); }
    void add_text(const std::string& text) {
        const std::wstring wide = to_wide(text);
        words_.insert(words_.end(), wide.begin(), wide.end());
        words_.push_back(0);
    }

    std::vector<WORD> words_;
    std::size_t count_at_ = 0;
};

DialogTemplate folder_dialog_template() {
    using messages::Text;
    // Sizes and positions are in dialog units, scaled by the 9-point font.
    DialogTemplate dialog(messages::text(Text::DialogCaption), 264, 170);
    using enum DialogTemplate::Class;
    dialog.add(kStatic, SS_LEFT, 7, 7, 250, 9, kFolderPathLabel, messages::text(Text::DialogPathLabel));
    dialog.add(kEdit, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 7, 17, 250, 12, kFolderPath, "");
    dialog.add(kStatic, SS_LEFT, 7, 35, 122, 9, kFolderListLabel, messages::text(Text::DialogFolderListLabel));
    // Owner-drawn so draw_folder can indent rows; LBS_HASSTRINGS keeps LB_GETTEXT working,
    // LBS_NOTIFY delivers LBN_DBLCLK, and there is no LBS_SORT, so rows stay in targets_ order.
    dialog.add(kListBox,
               LBS_NOTIFY | LBS_OWNERDRAWFIXED | LBS_HASSTRINGS | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_BORDER |
                   WS_TABSTOP,
               7, 45, 122, 90, kFolderList, "");
    dialog.add(kStatic, SS_LEFT, 135, 35, 122, 9, kFileListLabel, messages::text(Text::DialogFileListLabel));
    // Disabled: files are shown for reference only and cannot be chosen.
    dialog.add(kListBox, LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_BORDER | WS_DISABLED, 135, 45, 122, 90, kFileList, "");
    dialog.add(kStatic, SS_LEFT, 7, 140, 122, 9, kDriveListLabel, messages::text(Text::DialogDriveListLabel));
    // The height of 100 includes the dropped list.
    dialog.add(kComboBox, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 7, 150, 122, 100, kDriveList, "");
    dialog.add(kButton, BS_DEFPUSHBUTTON | WS_TABSTOP, 147, 149, 52, 14, IDOK, messages::text(Text::DialogOk));
    dialog.add(kButton, BS_PUSHBUTTON | WS_TABSTOP, 205, 149, 52, 14, IDCANCEL, messages::text(Text::DialogCancel));
    return dialog;
}

// ---- The running dialog.

class FolderDialog {
public:
    explicit FolderDialog(const std::string& start) : start_(start) {}

    static INT_PTR CALLBACK procedure(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == WM_INITDIALOG) {
            // Stored first so every later message finds the object; messages before WM_INITDIALOG
            // find zero and return FALSE below.
            SetWindowLongPtrW(dialog, DWLP_USER, lparam);
            reinterpret_cast<FolderDialog*>(lparam)->initialize(dialog);
            // TRUE lets the system focus the first tab-stop control.
            return TRUE;  // the focus to the path field
        }
        auto* self = reinterpret_cast<FolderDialog*>(GetWindowLongPtrW(dialog, DWLP_USER));
        if (!self) return FALSE;
        switch (message) {
        case WM_COMMAND:
            return self->command(LOWORD(wparam), HIWORD(wparam));
        case WM_DRAWITEM:
            if (wparam != kFolderList) return FALSE;
            self->draw_folder(*reinterpret_cast<const DRAWITEMSTRUCT*>(lparam));
            // A dialog procedure reports a message's result through DWLP_MSGRESULT.
            SetWindowLongPtrW(dialog, DWLP_MSGRESULT, TRUE);
            return TRUE;
        default:
            return FALSE;
        }
    }

    const std::string& confirmed() const { return confirmed_; }

private:
    HWND item(int id) const { return GetDlgItem(dialog_, id); }

    void initialize(HWND dialog) {
        dialog_ = dialog;
        // The folder list's rows and indent follow the dialog's font.
        RECT indent{0, 0, 8, 0};
        // Eight horizontal dialog units in pixels form one indent step per depth.
        MapDialogRect(dialog_, &indent);
        indent_ = indent.right;
        const HDC context = GetDC(dialog_);
        // The dialog's font is selected only to measure it, then restored before the context is
        // released; rows get its height plus 2.
        const HGDIOBJ before = SelectObject(context, reinterpret_cast<HFONT>(SendMessageW(dialog_, WM_GETFONT, 0, 0)));
        TEXTMETRICW metrics{};
        GetTextMetricsW(context, &metrics);
        SelectObject(context, before);
        ReleaseDC(dialog_, context);
        SendMessageW(item(kFolderList), LB_SETITEMHEIGHT, 0, metrics.tmHeight + 2);

        for (const std::wstring& drive : logical_drives())
            SendMessageW(item(kDriveList), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(drive.c_str()));
        // folder_ is still empty here, so show accepts even an unreadable start folder.
        show(start_folder(start_));
    }

    BOOL command(int id, int code) {
        switch (id) {
        case IDOK:
            // The field's text is returned as typed, which may differ from the folder shown.
            confirmed_ = to_utf8(window_text(item(kFolderPath)));
            EndDialog(dialog_, IDOK);
            return TRUE;
        case IDCANCEL:
            EndDialog(dialog_, IDCANCEL);
            return TRUE;
        case kFolderList:
            if (code != LBN_DBLCLK) return FALSE;
            // LB_GETCURSEL gives -1 when nothing is selected; rows and targets_ share indexes. On
            // a failed show nothing changes, so the beep is the only response.
            if (const auto index = SendMessageW(item(kFolderList), LB_GETCURSEL, 0, 0);
                index >= 0 && static_cast<std::size_t>(index) < targets_.size() && !show(targets_[index]))
                MessageBeep(MB_ICONWARNING);
            return TRUE;
        case kDriveList: {
            // A drop-down list reports its choice when it closes, arrow keys at once.
            if (code == CBN_SELCHANGE && SendMessageW(item(kDriveList), CB_GETDROPPEDSTATE, 0, 0)) return TRUE;
            if (code != CBN_SELCHANGE && code != CBN_CLOSEUP) return FALSE;
            const auto index = SendMessageW(item(kDriveList), CB_GETCURSEL, 0, 0);
            if (index < 0) return TRUE;
            // The length excludes the terminator; std::wstring keeps room for one past its size,
            // so CB_GETLBTEXT can write it.
            std::wstring drive(static_cast<std::size_t>(SendMessageW(item(kDriveList), CB_GETLBTEXTLEN, index, 0)),
                               L'\0');
            SendMessageW(item(kDriveList), CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(drive.data()));
            // Picking the current drive keeps the current folder instead of jumping to the root.
            if (same_drive(drive, folder_)) return TRUE;
            if (!show(folder_form(drive))) {
                MessageBeep(MB_ICONWARNING);
                // Puts the combo back on folder_'s drive after a failed switch.
                select_drive();
            }
            return TRUE;
        }
        default:
            return FALSE;
        }
    }

    // Opens `folder`: both lists refilled, the path field set; false when it
    // cannot be read. A copy: it may be one of the rows' targets, refilled here.
    bool show(std::wstring folder) {
        const std::optional<Listing> listing = list_folder(folder);
        // An unreadable folder is accepted only when nothing is shown yet, leaving empty child
        // lists.
        if (!listing && !folder_.empty()) return false;
        folder_ = folder;
        targets_.clear();

        const HWND folders = item(kFolderList);
        // Redrawing is held off while refilling; the invalidate below repaints afterwards.
        SendMessageW(folders, WM_SETREDRAW, FALSE, 0);
        SendMessageW(folders, LB_RESETCONTENT, 0, 0);
        // Each row stores its depth as item data for draw_folder and appends its target in
        // parallel.
        const auto add = [&](const std::wstring& text, std::size_t depth, const std::wstring& target) {
            const auto index = SendMessageW(folders, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
            SendMessageW(folders, LB_SETITEMDATA, index, static_cast<LPARAM>(depth));
            targets_.push_back(target);
        };
        // The root, then each ancestor down to the folder itself.
        const std::size_t root = root_length(folder);
        std::size_t depth = 0;
        // For "C:\a\b" the rows are "C:\" (depth 0), "a" (1, "C:\a") and "b" (2, "C:\a\b").
        add(folder.substr(0, root), depth, folder.substr(0, root));
        for (std::size_t start = root; start < folder.size();) {
            std::size_t end = folder.find(L'\\', start);
            if (end == folder.npos) end = folder.size();
            // end > start skips empty segments from doubled separators.
            if (end > start) add(folder.substr(start, end - start), ++depth, folder.substr(0, end));
            start = end + 1;
        }
        // The last row added so far is the folder itself.
        SendMessageW(folders, LB_SETCURSEL, targets_.size() - 1, 0);
        // A root like "C:\" already ends with a separator.
        const std::wstring parent = folder.ends_with(L'\\') ? folder : folder + L'\\';
        if (listing)
            for (const std::wstring& name : listing->folders) add(name, depth + 1, parent + name);
        SendMessageW(folders, WM_SETREDRAW, TRUE, 0);
        InvalidateRect(folders, nullptr, TRUE);

        const HWND files = item(kFileList);
        SendMessageW(files, LB_RESETCONTENT, 0, 0);
        if (listing)
            for (const std::wstring& name : listing->files)
                SendMessageW(files, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));

        SetWindowTextW(item(kFolderPath), folder_.c_str());
        select_drive();
        return true;
    }

    void select_drive() {
        const HWND drives = item(kDriveList);
        const auto count = SendMessageW(drives, CB_GETCOUNT, 0, 0);
        LRESULT chosen = -1;
        for (LRESULT i = 0; i < count && chosen < 0; ++i) {
            wchar_t letter[4]{};
            // Only texts shorter than 4 characters, like "C:\", fit the buffer with its
            // terminator.
            if (SendMessageW(drives, CB_GETLBTEXTLEN, i, 0) < 4 &&
                SendMessageW(drives, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(letter)) > 0 &&
                same_drive(letter, folder_))
                chosen = i;
        }
        // -1 clears the selection when folder_ has no drive letter.
        SendMessageW(drives, CB_SETCURSEL, chosen, 0);
    }

    void draw_folder(const DRAWITEMSTRUCT& draw) const {
        // itemID is -1 for an empty list, where only focus is drawn.
        if (draw.itemID == static_cast<UINT>(-1)) {
            if (draw.itemState & ODS_FOCUS) DrawFocusRect(draw.hDC, &draw.rcItem);
            return;
        }
        const bool selected = draw.itemState & ODS_SELECTED;
        FillRect(draw.hDC, &draw.rcItem, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
        SetTextColor(draw.hDC, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
        SetBkMode(draw.hDC, TRANSPARENT);
        std::wstring text(static_cast<std::size_t>(SendMessageW(draw.hwndItem, LB_GETTEXTLEN, draw.itemID, 0)),
                          L'\0');
        SendMessageW(draw.hwndItem, LB_GETTEXT, draw.itemID, reinterpret_cast<LPARAM>(text.data()));
        RECT area = draw.rcItem;
        // Two pixels of margin plus one indent step per depth stored in the row's item data.
        area.left += 2 + indent_ * static_cast<LONG>(draw.itemData);
        DrawTextW(draw.hDC, text.c_str(), static_cast<int>(text.size()), &area,
                  DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
        if (draw.itemState & ODS_FOCUS) DrawFocusRect(draw.hDC, &draw.rcItem);
    }

    // The caller's start string, resolved by start_folder in initialize.
    std::string start_;
    HWND dialog_ = nullptr;
    std::wstring folder_;                // the folder shown
    std::vector<std::wstring> targets_;  // the folder each row of the folder list opens
    // Pixels per depth step, set in initialize.
    LONG indent_ = 0;
    // Set only when OK is pressed.
    std::string confirmed_;
};

}  // namespace

// The template comes from this module's handle; cancel, close and a failed dialog (-1) all yield
// nullopt.
std::optional<std::string> select_folder(HWND owner, const std::string& start) {
    const DialogTemplate layout = folder_dialog_template();
    FolderDialog dialog(start);
    const INT_PTR result = DialogBoxIndirectParamW(GetModuleHandleW(nullptr), layout.get(), owner,
                                                   &FolderDialog::procedure, reinterpret_cast<LPARAM>(&dialog));
    if (result != IDOK) return std::nullopt;
    return dialog.confirmed();
}

}  // namespace platform::win32
