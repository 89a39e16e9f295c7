// The folder-selection dialog, shown for real and driven through its controls
// as a user would: typing, double clicks, the drive list, keys and buttons.
// Every test also checks that the dialog left the current directory where it
// was and made nothing on disk.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/win32/folder_dialog.h"
#include "temp_folder.h"
#include "window_text.h"

namespace {

using namespace win32_testing;
using namespace platform::win32;

// ---- Reading the controls.

std::string item_text(HWND dialog, int id) { return text_of(GetDlgItem(dialog, id)); }

// The rows of a list box or a combo box, asked with its own three messages.
std::vector<std::string> rows_of(HWND control, UINT count_message, UINT length_message, UINT text_message) {
    std::vector<std::string> rows;
    const auto count = SendMessageW(control, count_message, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        std::wstring row(static_cast<std::size_t>(SendMessageW(control, length_message, i, 0)), L'\0');
        SendMessageW(control, text_message, i, reinterpret_cast<LPARAM>(row.data()));
        rows.push_back(to_utf8(row));
    }
    return rows;
}

std::vector<std::string> list_rows(HWND dialog, int id) {
    return rows_of(GetDlgItem(dialog, id), LB_GETCOUNT, LB_GETTEXTLEN, LB_GETTEXT);
}

std::vector<LRESULT> folder_indents(HWND dialog) {
    const HWND list = GetDlgItem(dialog, kFolderList);
    std::vector<LRESULT> indents;
    const auto count = SendMessageW(list, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) indents.push_back(SendMessageW(list, LB_GETITEMDATA, i, 0));
    return indents;
}

std::vector<std::string> drive_rows(HWND dialog) {
    return rows_of(GetDlgItem(dialog, kDriveList), CB_GETCOUNT, CB_GETLBTEXTLEN, CB_GETLBTEXT);
}

// ---- The user's hand.

void type_path(HWND dialog, const std::string& text) {
    SetFocus(GetDlgItem(dialog, kFolderPath));
    SetDlgItemTextW(dialog, kFolderPath, to_wide(text).c_str());
}

// A double click on the folder list's row, at the row, as the mouse sends it.
void double_click_row(HWND dialog, LRESULT row) {
    const HWND list = GetDlgItem(dialog, kFolderList);
    SendMessageW(list, LB_SETTOPINDEX, row, 0);
    RECT area{};
    SendMessageW(list, LB_GETITEMRECT, row, reinterpret_cast<LPARAM>(&area));
    const LPARAM at = MAKELPARAM((area.left + area.right) / 2, (area.top + area.bottom) / 2);
    for (const UINT message : {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP})
        SendMessageW(list, message, message == WM_LBUTTONUP ? 0 : MK_LBUTTON, at);
}

void double_click(HWND dialog, const std::string& row_text) {
    const std::vector<std::string> rows = list_rows(dialog, kFolderList);
    const auto found = std::find(rows.begin(), rows.end(), row_text);
    ASSERT_NE(found, rows.end()) << row_text;
    double_click_row(dialog, found - rows.begin());
}

// Chooses a row of the closed drive list with the arrow keys' notification.
void choose_drive(HWND dialog, const std::string& drive) {
    const HWND combo = GetDlgItem(dialog, kDriveList);
    const auto row = SendMessageW(combo, CB_FINDSTRINGEXACT, -1, reinterpret_cast<LPARAM>(to_wide(drive).c_str()));
    ASSERT_GE(row, 0) << drive;
    SendMessageW(combo, CB_SETCURSEL, row, 0);
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(kDriveList, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
}

void press_key(HWND window, WPARAM key) {
    PostMessageW(window, WM_KEYDOWN, key, 1);
    PostMessageW(window, WM_KEYUP, key, 0xC0000001);
}

void cancel(HWND dialog) { PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0); }

// ---- Showing the dialog.

// The dialog up on this thread: found by a thread timer, whose message its
// modal loop dispatches.
struct Session {
    HWND owner = nullptr;
    std::function<void(HWND)> act;
    HWND dialog = nullptr;
    bool acted = false;
    bool left_open = false;
    int waits = 0;
};
Session* session = nullptr;

BOOL CALLBACK find_dialog(HWND window, LPARAM found) {
    wchar_t name[16]{};
    if (GetClassNameW(window, name, 16) && std::wstring_view(name) == L"#32770") {
        *reinterpret_cast<HWND*>(found) = window;
        return FALSE;
    }
    return TRUE;
}

void CALLBACK tick(HWND, UINT, UINT_PTR, DWORD) {
    if (!session) return;
    if (session->acted) {
        // Input posted by the action is handled before any timer: a dialog
        // still here was not ended by it.
        if (!session->left_open) cancel(session->dialog);
        session->left_open = true;
        return;
    }
    HWND dialog = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), find_dialog, reinterpret_cast<LPARAM>(&dialog));
    if (!dialog) return;
    if (!IsWindowVisible(dialog) && ++session->waits < 500) return;
    session->dialog = dialog;
    session->acted = true;
    EXPECT_TRUE(IsWindowVisible(dialog));
    EXPECT_EQ(GetWindow(dialog, GW_OWNER), session->owner);
    EXPECT_FALSE(IsWindowEnabled(session->owner)) << "the owner takes input under the dialog";
    session->act(dialog);
}

// Shows the dialog over a window of this thread and calls `act` once it is
// up; act ends the dialog as the user would.
std::optional<std::string> run_dialog(const std::string& start, std::function<void(HWND dialog)> act) {
    Session run;
    // Never shown: under X with no window manager, Wine waits seconds for a shown window to go.
    run.owner = CreateWindowExW(0, L"STATIC", L"owner", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                                nullptr, nullptr);
    run.act = std::move(act);
    session = &run;
    const UINT_PTR timer = SetTimer(nullptr, 0, 20, tick);
    std::optional<std::string> result = select_folder(run.owner, start);
    KillTimer(nullptr, timer);
    session = nullptr;
    EXPECT_TRUE(run.acted) << "the dialog never showed";
    EXPECT_FALSE(run.left_open) << "the dialog stayed open after the user's last action";
    EXPECT_TRUE(IsWindowEnabled(run.owner)) << "the owner stays disabled";
    DestroyWindow(run.owner);
    return result;
}

// ---- The folder tree every test works in.

std::string current_directory() {
    wchar_t buffer[MAX_PATH + 1];
    const DWORD size = GetCurrentDirectoryW(MAX_PATH + 1, buffer);
    return to_utf8(std::wstring(buffer, size));
}

// Every name below `folder`, folders with a trailing "\".
void collect(const std::string& folder, const std::string& prefix, std::vector<std::string>& names) {
    for (const std::string& name : names_in(folder)) {
        const bool is_folder = attributes(folder + "\\" + name) & FILE_ATTRIBUTE_DIRECTORY;
        names.push_back(prefix + name + (is_folder ? "\\" : ""));
        if (is_folder) collect(folder + "\\" + name, prefix + name + "\\", names);
    }
}

std::vector<std::string> everything_below(const std::string& folder) {
    std::vector<std::string> names;
    collect(folder, "", names);
    std::sort(names.begin(), names.end());
    return names;
}

// The rows of the folder list for `folder`: its drive root, each ancestor, itself.
std::vector<std::string> ancestors_of(const std::string& folder) {
    std::vector<std::string> rows{folder.substr(0, 3)};
    for (std::size_t start = 3; start < folder.size();) {
        const std::size_t end = std::min(folder.find('\\', start), folder.size());
        rows.push_back(folder.substr(start, end - start));
        start = end + 1;
    }
    return rows;
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// here (the current directory while a test runs), a\a.txt, a\b\alpha\deep,
// a\b\Zeta, a\b\日本語 ﾌｫﾙﾀﾞ, a\b\read me.txt, a\b\ﾒﾓ.txt
class FolderDialogTest : public testing::Test {
protected:
    void SetUp() override {
        try {
            for (const char* folder : {"here", "a", "a\\b", "a\\b\\alpha", "a\\b\\alpha\\deep", "a\\b\\Zeta",
                                       "a\\b\\日本語 ﾌｫﾙﾀﾞ"})
                make_folder(tree / folder);
            for (const char* file : {"a\\a.txt", "a\\b\\read me.txt", "a\\b\\ﾒﾓ.txt"}) write_file(tree / file, "x");
        } catch (const std::exception& error) {
            // Wine stores such names only under a UTF-8 host locale.
            GTEST_FAIL() << error.what() << ": is the host locale named by LC_ALL installed (locale -a)?";
        }
        before_ = everything_below(tree.str());
        saved_directory_ = current_directory();
        ASSERT_TRUE(SetCurrentDirectoryW(to_wide(here).c_str()));
        ready_ = true;
    }

    void TearDown() override {
        if (!ready_) return;
        EXPECT_EQ(current_directory(), here) << "the dialog moved the current directory";
        SetCurrentDirectoryW(to_wide(saved_directory_).c_str());
        EXPECT_EQ(everything_below(tree.str()), before_) << "the dialog changed the disk";
    }

    TempFolder tree;
    const std::string here = tree / "here";
    const std::string b = tree / "a\\b";

private:
    std::vector<std::string> before_;
    std::string saved_directory_;
    bool ready_ = false;
};

// The folder shown first, by start folder. The drive is the current one, so
// its current directory is `here`.
TEST_F(FolderDialogTest, StartsAtTheStoredFolderOrTheCurrentDirectory) {
    struct Case {
        std::string start;
        std::string shown;
    };
    std::vector<Case> cases = {
        {b, b},                           // the stored folder
        {tree / "a\\.\\b\\", b},          // as the system reads it
        {"", here},                       // none stored
        {"a\\b", here},                   // relative: no drive letter
        {b.substr(2), here},              // "\..." names no drive either
        {tree / "gone\\deeper", here},    // missing: the drive's current directory
        {tree / "a\\a.txt", here},        // a file, no folder
    };
    // Under Wine, the tree is also on drive Z: (the host's root), whose own
    // current directory is set apart from the process's.
    const std::string host = host_path(tree.str());
    if (!host.empty()) {
        std::string on_z = "Z:" + host;
        std::replace(on_z.begin(), on_z.end(), '/', '\\');
        if (exists(on_z + "\\a\\b")) {
            ASSERT_TRUE(SetEnvironmentVariableW(L"=Z:", to_wide(on_z + "\\a").c_str()));
            cases.push_back({on_z + "\\a\\b", on_z + "\\a\\b"});
            cases.push_back({on_z + "\\gone\\deeper", on_z + "\\a"});
            cases.push_back({"Z:b", on_z + "\\a\\b"});
        }
    }
    for (const Case& c : cases) {
        SCOPED_TRACE("start: \"" + c.start + "\"");
        std::string shown;
        const auto result = run_dialog(c.start, [&](HWND dialog) {
            shown = item_text(dialog, kFolderPath);
            cancel(dialog);
        });
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(result, std::nullopt);
    }
    SetEnvironmentVariableW(L"=Z:", nullptr);
}

TEST_F(FolderDialogTest, ShowsItsCaptionsTheFolderTreeFilesAndDrives) {
    wchar_t buffer[512]{};
    ASSERT_GT(GetLogicalDriveStringsW(512, buffer), 0u);
    std::vector<std::string> drives;
    for (const wchar_t* drive = buffer; *drive; drive += wcslen(drive) + 1) drives.push_back(to_utf8(drive));

    run_dialog(b, [&](HWND dialog) {
        EXPECT_EQ(text_of(dialog), "ﾃﾞｨﾚｸﾄﾘの選択");
        EXPECT_EQ(item_text(dialog, kFolderPathLabel), "ﾃﾞｨﾚｸﾄﾘ名(&N):");
        EXPECT_EQ(item_text(dialog, kFolderListLabel), "ﾃﾞｨﾚｸﾄﾘ(&D):");
        EXPECT_EQ(item_text(dialog, kFileListLabel), "ﾌｧｲﾙ(&F): (*.*)");
        EXPECT_EQ(item_text(dialog, kDriveListLabel), "ﾄﾞﾗｲﾌﾞ(&R):");
        EXPECT_EQ(item_text(dialog, IDOK), "OK");
        EXPECT_EQ(item_text(dialog, IDCANCEL), "ｷｬﾝｾﾙ");

        EXPECT_EQ(item_text(dialog, kFolderPath), b);
        // Root to the folder itself, each one step further in, then its subfolders one more.
        const std::vector<std::string> ancestors = ancestors_of(b);
        EXPECT_EQ(list_rows(dialog, kFolderList), joined(ancestors, {"alpha", "Zeta", "日本語 ﾌｫﾙﾀﾞ"}));
        std::vector<LRESULT> indents;
        for (std::size_t i = 0; i < ancestors.size(); ++i) indents.push_back(static_cast<LRESULT>(i));
        indents.insert(indents.end(), 3, static_cast<LRESULT>(ancestors.size()));
        EXPECT_EQ(folder_indents(dialog), indents);
        EXPECT_EQ(SendDlgItemMessageW(dialog, kFolderList, LB_GETCURSEL, 0, 0),
                  static_cast<LRESULT>(ancestors.size() - 1));

        EXPECT_EQ(list_rows(dialog, kFileList), (std::vector<std::string>{"read me.txt", "ﾒﾓ.txt"}));
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, kFileList)));
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, kFolderList)));

        EXPECT_EQ(drive_rows(dialog), drives);
        EXPECT_EQ(text_of(GetDlgItem(dialog, kDriveList)), b.substr(0, 3));
        cancel(dialog);
    });
}

// One walk through the tree: each step's folder in the path field, its
// ancestors and subfolders in the folder list and its files in the file list.
TEST_F(FolderDialogTest, DoubleClicksAndTheDriveListOpenFolders) {
    const std::string root = b.substr(0, 3);
    struct Step {
        std::function<void(HWND)> act;
        std::string folder;
        std::vector<std::string> subfolders;
        std::vector<std::string> files;
    };
    const std::vector<Step> steps = {
        {[](HWND d) { double_click(d, "alpha"); }, b + "\\alpha", {"deep"}, {}},
        {[](HWND d) { double_click(d, "deep"); }, b + "\\alpha\\deep", {}, {}},
        {[](HWND d) { double_click(d, "a"); }, tree / "a", {"b"}, {"a.txt"}},
        {[](HWND d) { double_click(d, "b"); }, b, {"alpha", "Zeta", "日本語 ﾌｫﾙﾀﾞ"},
         {"read me.txt", "ﾒﾓ.txt"}},
        {[](HWND d) { double_click(d, "日本語 ﾌｫﾙﾀﾞ"); }, b + "\\日本語 ﾌｫﾙﾀﾞ", {}, {}},
    };
    run_dialog(b, [&](HWND dialog) {
        for (const Step& step : steps) {
            step.act(dialog);
            SCOPED_TRACE(step.folder);
            EXPECT_EQ(item_text(dialog, kFolderPath), step.folder);
            EXPECT_EQ(list_rows(dialog, kFolderList), joined(ancestors_of(step.folder), step.subfolders));
            EXPECT_EQ(list_rows(dialog, kFileList), step.files);
        }

        // The drive root, by its row, then by choosing another drive.
        double_click_row(dialog, 0);
        EXPECT_EQ(item_text(dialog, kFolderPath), root);
        const std::vector<std::string> rows = list_rows(dialog, kFolderList);
        EXPECT_EQ(rows.at(0), root);
        EXPECT_NE(std::find(rows.begin(), rows.end(), ancestors_of(b).at(1)), rows.end());
        for (const std::string& drive : drive_rows(dialog)) {
            if (drive == root || GetDriveTypeW(to_wide(drive).c_str()) != DRIVE_FIXED) continue;
            choose_drive(dialog, drive);
            EXPECT_EQ(item_text(dialog, kFolderPath), drive);
            EXPECT_EQ(list_rows(dialog, kFolderList).at(0), drive);
            EXPECT_EQ(text_of(GetDlgItem(dialog, kDriveList)), drive);
            break;
        }
        cancel(dialog);
    });
}

// The path field's text comes back as typed, whatever it names; every way of
// cancelling gives nothing.
TEST_F(FolderDialogTest, EndsWithTheTypedTextOrNothing) {
    struct Case {
        const char* ending;
        std::function<void(HWND)> end;
        std::string typed;
        std::optional<std::string> result;
    };
    const auto click = [](int button) {
        return [button](HWND dialog) { SendMessageW(GetDlgItem(dialog, button), BM_CLICK, 0, 0); };
    };
    const auto key = [](WPARAM pressed) {
        return [pressed](HWND dialog) { press_key(GetDlgItem(dialog, kFolderPath), pressed); };
    };
    const auto close_box = [](HWND dialog) { PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0); };
    const std::vector<Case> cases = {
        {"OK", click(IDOK), "not\\there yet ", "not\\there yet "},
        {"OK", click(IDOK), "", ""},
        {"Enter", key(VK_RETURN), tree / "日本語 ﾒﾓ\\", tree / "日本語 ﾒﾓ\\"},
        {"Enter", key(VK_RETURN), "new", "new"},
        {"Cancel", click(IDCANCEL), "other", std::nullopt},
        {"Escape", key(VK_ESCAPE), "other", std::nullopt},
        {"close box", close_box, "other", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ending) + " on \"" + c.typed + "\"");
        const auto result = run_dialog(b, [&](HWND dialog) {
            double_click(dialog, "alpha");
            type_path(dialog, c.typed);
            c.end(dialog);
        });
        EXPECT_EQ(result, c.result);
    }
}

}  // namespace
