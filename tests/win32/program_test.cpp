// The built tarvo.exe end to end: started as Windows starts a program, in a
// folder of its own on Wine's Z: drive, under code page 932.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "backup/schedule.h"
#include "messages/messages.h"
#include "platform/clock.h"
#include "platform/locale.h"
#include "platform/os_error.h"
#include "platform/stored_text.h"
#include "platform/win32/wide.h"
#include "win32/drives.h"
#include "win32/temp_folder.h"
#include "win32/window_text.h"

namespace {

namespace fs = std::filesystem;
using platform::win32::to_wide;

using win32_testing::class_of;
using win32_testing::exists;
using win32_testing::read_file;
using win32_testing::text_of;
using messages::Text;

// What a text says before its first value: the start of every line made
// from it, in the language the program and this test both take.
std::string leading(Text id) {
    const std::string text = messages::text(id, {"\x1f", "\x1f", "\x1f"});
    return text.substr(0, text.find('\x1f'));
}

// The window's title while it fills a history folder, up to the folder.
std::string history_title() { return "Tarvo: " + leading(Text::HistoryFolderProgress); }

// A file by its UTF-8 name, with the folders it goes in.
void put_file(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(to_wide(path)).parent_path());
    win32_testing::write_file(path, bytes);
}

// The built program, by its host name seen through the Z: drive.
std::string built_program() {
    std::string path = "Z:" TARVO_EXE;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

struct WindowSearch {
    DWORD process;
    HWND found;
};

BOOL CALLBACK take_main_window(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<WindowSearch*>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != search->process || class_of(window) != "TForm1") return TRUE;
    search->found = window;
    return FALSE;
}

// The main window of the process `id`, once it has one.
HWND main_window_of(DWORD id) {
    for (int tries = 0; tries < 600; ++tries) {
        WindowSearch search{id, nullptr};
        EnumWindows(&take_main_window, reinterpret_cast<LPARAM>(&search));
        if (search.found) return search.found;
        Sleep(50);
    }
    return nullptr;
}

// The message box `owner` shows, if any.
HWND box_of(HWND owner) {
    for (HWND box = nullptr; (box = FindWindowExW(nullptr, box, L"#32770", nullptr)) != nullptr;)
        if (GetWindow(box, GW_OWNER) == owner) return box;
    return nullptr;
}

// Waits for the box `owner` shows, presses its OK and returns its text; empty
// when none came within ten seconds.
std::string answer_box(HWND owner) {
    for (int tries = 0; tries < 500; ++tries, Sleep(20)) {
        // A box found while it is still being made may have no text yet.
        std::string text;
        if (HWND box = box_of(owner); box && !(text = text_of(GetDlgItem(box, 0xFFFF))).empty()) {
            PostMessageW(box, WM_COMMAND, IDOK, 0);
            return text;
        }
    }
    return {};
}

// A variable of this process, and so of the programs it starts, while it lives.
class ScopedVariable {
public:
    ScopedVariable(const wchar_t* name, const wchar_t* value) : name_(name) { SetEnvironmentVariableW(name, value); }
    ~ScopedVariable() { SetEnvironmentVariableW(name_, nullptr); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const wchar_t* name_;
};

// The program's temporaries anywhere below `folder`.
std::vector<std::string> temporaries_below(const std::string& folder) {
    std::vector<std::string> found;
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(to_wide(folder), ignored))
        if (const std::string name = platform::win32::to_utf8(entry.path().filename().wstring());
            name.starts_with(".tarvo-part-"))
            found.push_back(name);
    return found;
}

// tarvo.exe copied into a folder of its own below Z:\tmp, with a source tree
// beside it; started from another current directory, as a scheduler would.
class Program : public testing::Test {
protected:
    Program() {
        static std::atomic<int> made{0};
        folder = "Z:\\tmp\\tarvo-exe-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(made++);
        fs::create_directories(to_wide(folder + "\\cwd"));
        fs::create_directories(to_wide(folder + "\\prog"));
        fs::copy_file(to_wide(built_program()), to_wide(exe()));
    }
    ~Program() override {
        std::error_code ignored;
        fs::remove_all(to_wide(folder), ignored);
    }

    std::string exe() const { return folder + "\\prog\\tarvo.exe"; }

    // Today's history folder below `to` with History 32: the day of the month.
    static std::string history_folder(const std::string& to) {
        const int number = backup::history_number(
            {32, 0, "2004/05/03", platform::system_clock(), platform::current_locale_formats()});
        const std::string digits = std::to_string(number);
        return to + "\\" + std::string(4 - digits.size(), '0') + digits;
    }

    // Starts the copy, shown as `show` says; its process handle.
    PROCESS_INFORMATION start(int show = SW_SHOWDEFAULT) {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = static_cast<WORD>(show);
        PROCESS_INFORMATION process{};
        std::wstring command = L"\"" + to_wide(exe()) + L"\"";
        EXPECT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                   to_wide(folder + "\\cwd").c_str(), &startup, &process));
        CloseHandle(process.hThread);
        return process;
    }

    // The exit code; a program still running after `milliseconds` is ended.
    static DWORD wait_for_exit(HANDLE process, DWORD milliseconds = 60000) {
        DWORD code = STILL_ACTIVE;
        if (WaitForSingleObject(process, milliseconds) == WAIT_OBJECT_0) GetExitCodeProcess(process, &code);
        else TerminateProcess(process, 99);
        CloseHandle(process);
        return code;
    }

    std::string folder;
};

TEST_F(Program, UnattendedStartBacksUpLogsAndEnds) {
    ASSERT_EQ(GetACP(), 932u);
    // データ in code page 932 bytes, written by hand as the settings file holds it.
    const std::string from_932 = folder + "\\\x83" "f\x81[\x83^";
    const std::string from = folder + "\\データ";
    const std::string to = folder + "\\bk";
    for (const auto& [name, content] :
         {std::pair{"\\a.txt", "a"}, {"\\表\\b.txt", "b"}, {"\\café.txt", "c"}, {"\\sub\\deep\\d.txt", "d"}})
        put_file(from + name, content);
    put_file(folder + "\\prog\\Tarvo.txt", from_932 + "\r\n" + to + "\r\n2004/05/03\r\n32\r\n0\r\n1\r\n");

    EXPECT_EQ(wait_for_exit(start().hProcess), 0u);

    const std::string history = history_folder(to);
    for (const auto& [name, content] :
         {std::pair{"\\a.txt", "a"}, {"\\表\\b.txt", "b"}, {"\\café.txt", "c"}, {"\\sub\\deep\\d.txt", "d"}}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(read_file(history + name), content);
    }
    // The log line after its time stamp, in code page 932 bytes.
    const std::string log = read_file(folder + "\\prog\\Tarvo.log");
    ASSERT_EQ(log.size() > 22, true) << log;
    EXPECT_EQ(log.substr(4, 1) + log.substr(7, 1) + log.substr(10, 2) + log.substr(14, 1), "//  :");
    EXPECT_EQ(log.substr(20), "         4  " + from_932 + "  " + history + "\r\n");
    EXPECT_FALSE(exists(folder + "\\cwd\\Tarvo.log"));
    // The run's outcome is kept beside the log, in UTF-8.
    const std::string record = read_file(folder + "\\prog\\Tarvo.status");
    EXPECT_NE(record.find("\ndestination: " + to + "\nlast run: "), std::string::npos) << record;
    EXPECT_NE(record.find("\nexit code: 0\npass: history " + history.substr(history.size() - 4) + ", ended "),
              std::string::npos)
        << record;
    EXPECT_NE(record.find(", files 4, copied 4, not copied 0, bytes 4\n"), std::string::npos) << record;
    EXPECT_FALSE(exists(folder + "\\cwd\\Tarvo.status"));
}

// A file another program holds locked is not copied: the rest is, a warning
// box names it, its line is kept in Tarvo.err beside the log, and the run
// ends with 3. A later run that copies every file removes Tarvo.err.
TEST_F(Program, FileThatCannotBeReadIsShownKeptInTarvoErrAndEndsWith3) {
    const std::string from = folder + "\\src";
    put_file(from + "\\a.txt", "a");
    put_file(from + "\\locked.txt", "locked");
    put_file(folder + "\\prog\\Tarvo.txt", from + "\r\n" + folder + "\\bk\r\n2004/05/03\r\n32\r\n0\r\n0\r\n");
    HANDLE lock = CreateFileW(to_wide(from + "\\locked.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    PROCESS_INFORMATION process = start();
    HWND window = main_window_of(process.dwProcessId);
    ASSERT_NE(window, nullptr);
    const std::string line = messages::text(messages::Text::CannotCopy, {from + "\\locked.txt", messages::error_text(ERROR_SHARING_VIOLATION)});
    const std::string box = answer_box(window);
    EXPECT_EQ(wait_for_exit(process.hProcess), 3u);
    CloseHandle(lock);
    const std::string history = history_folder(folder + "\\bk");
    EXPECT_EQ(box, messages::text(messages::Text::OneFileNotCopied) + "\n\n" +
                       messages::text(messages::Text::HistoryFolderFailures,
                                      {history.substr(history.size() - 4), "1"}) +
                       "\n" + line);
    EXPECT_EQ(read_file(history + "\\a.txt"), "a");
    EXPECT_FALSE(exists(history + "\\locked.txt"));
    EXPECT_EQ(read_file(folder + "\\prog\\Tarvo.err"),
              platform::stored_bytes("tarvo: " + line, platform::Unstorable::Substitute) + "\r\n");
    std::string record = read_file(folder + "\\prog\\Tarvo.status");
    EXPECT_NE(record.find("\nexit code: 3\n"), std::string::npos) << record;
    EXPECT_NE(record.find(", files 2, copied 1, not copied 1, bytes 1\n"), std::string::npos) << record;

    EXPECT_EQ(wait_for_exit(start().hProcess), 0u);
    EXPECT_EQ(read_file(history + "\\locked.txt"), "locked");
    EXPECT_FALSE(exists(folder + "\\prog\\Tarvo.err"));
    // The clean run takes the last run's place; the one with failures stays named.
    record = read_file(folder + "\\prog\\Tarvo.status");
    EXPECT_NE(record.find("\nexit code: 0\n"), std::string::npos) << record;
    EXPECT_NE(record.find("\nlast clean run: "), std::string::npos) << record;
    EXPECT_NE(record.find("\nlast run with failures: "), std::string::npos) << record;
}

// Closed during a run: the window answers while it goes on, with its
// controls off; the close stops the run, the cut pass is neither placed nor
// logged (its new folder stays as the one partial tree the lock file names),
// and the program ends with 1.
TEST_F(Program, CloseDuringARunStopsItAndEndsWith1) {
    const ScopedVariable slow(L"TARVO_TEST_COPY_DELAY_MS", L"500");
    for (int file = 0; file < 40; ++file) put_file(folder + "\\src\\f" + std::to_string(file), "data");
    put_file(folder + "\\prog\\Tarvo.txt",
             folder + "\\src\r\n" + folder + "\\bk\r\n2004/05/03\r\n32\r\n0\r\n1\r\n");
    PROCESS_INFORMATION process = start();
    HWND window = main_window_of(process.dwProcessId);
    ASSERT_NE(window, nullptr);
    bool copying = false;
    for (int tries = 0; tries < 400 && !copying; ++tries, Sleep(25))
        copying = text_of(window).starts_with(history_title());
    EXPECT_TRUE(copying) << text_of(window);
    DWORD_PTR result = 0;
    EXPECT_NE(SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 1000, &result), 0);
    EXPECT_EQ(text_of(GetDlgItem(window, 102)), folder + "\\src");  // Edit1
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(window, 114)));          // BackUp

    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(wait_for_exit(process.hProcess), 1u);
    const std::vector<std::string> left = temporaries_below(folder + "\\bk");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(read_file(folder + "\\bk\\.tarvo-lock"), "ended cleanly\npartial " + left[0] + "\n");
    EXPECT_FALSE(exists(history_folder(folder + "\\bk")));
    EXPECT_FALSE(exists(folder + "\\prog\\Tarvo.log"));
    const std::string record = read_file(folder + "\\prog\\Tarvo.status");
    EXPECT_NE(record.find("\nexit code: 1\n"), std::string::npos) << record;
}

// A large file, copied a chunk at a time slowed by the seam: the title moves
// at least once a second while it is copied, and a close in its middle ends
// the program within a second with 1, its earlier copy as it was and nothing
// of the new one left.
TEST_F(Program, LargeFileShowsItsCourseAndACloseEndsWithinASecond) {
    const std::string big = folder + "\\src\\big.img";
    put_file(big, "");
    {
        std::ofstream out(fs::path(to_wide(big)), std::ios::binary);
        std::string block(1 << 20, '\0');
        for (int mib = 0; mib < 512; ++mib) {
            std::fill(block.begin(), block.end(), static_cast<char>('a' + mib % 26));
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    put_file(folder + "\\prog\\Tarvo.txt",
             folder + "\\src\r\n" + folder + "\\bk\r\n2004/05/03\r\n32\r\n0\r\n1\r\n");
    ASSERT_EQ(wait_for_exit(start().hProcess), 0u);
    {
        std::fstream change(fs::path(to_wide(big)), std::ios::binary | std::ios::in | std::ios::out);
        change.write("changed", 7);
    }

    const ScopedVariable slow(L"TARVO_TEST_CHUNK_DELAY_MS", L"100");
    PROCESS_INFORMATION process = start();
    HWND window = main_window_of(process.dwProcessId);
    ASSERT_NE(window, nullptr);
    // Each title of the copy, from the first time it was seen to the last.
    std::vector<std::pair<std::string, std::pair<ULONGLONG, ULONGLONG>>> seen;
    for (int looks = 0; looks < 80 && seen.size() < 6; ++looks, Sleep(100)) {
        const std::string title = text_of(window);
        if (!title.starts_with(history_title())) continue;
        const ULONGLONG at = GetTickCount64();
        if (!seen.empty() && seen.back().first == title) seen.back().second.second = at;
        else seen.push_back({title, {at, at}});
    }
    ASSERT_GE(seen.size(), 6u);
    for (const auto& [title, span] : seen) EXPECT_LT(span.second - span.first, 1000u) << title;

    const ULONGLONG closed = GetTickCount64();
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(wait_for_exit(process.hProcess), 1u);
    EXPECT_LT(GetTickCount64() - closed, 1000u);
    const std::string copy = history_folder(folder + "\\bk") + "\\big.img";
    std::ifstream earlier(fs::path(to_wide(copy)), std::ios::binary | std::ios::ate);
    EXPECT_EQ(static_cast<long long>(earlier.tellg()), 512ll << 20);
    std::string head(7, '\0');
    earlier.seekg(0);
    earlier.read(head.data(), 7);
    EXPECT_EQ(head, "aaaaaaa");
    EXPECT_EQ(temporaries_below(folder + "\\bk"), std::vector<std::string>{});
}

// Where no person can see a box (a task run whether the user is logged on or
// not), nothing waits for one: an error ends the program with 1, files that
// could not be copied with 3, and a start that would wait for a person (no
// settings, a refused pair, a missing drive) with 2, also when started
// minimised without activation. Tarvo.err says why each time.
TEST_F(Program, WhereNoPersonSeesBoxesNothingWaits) {
    const ScopedVariable hidden(L"TARVO_TEST_HIDDEN_STATION", L"1");
    put_file(folder + "\\src\\locked.txt", "locked");
    HANDLE lock = CreateFileW(to_wide(folder + "\\src\\locked.txt").c_str(), GENERIC_READ, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    const auto letter = win32_testing::free_drive_letter();
    const std::string missing = letter ? std::string(1, *letter) + ":\\Backup" : "";
    const struct {
        const char* name;
        std::string to;       // the settings file's ToDir; none without one
        const char* history;  // its History line
        DWORD exit_code;
        std::string err;  // Tarvo.err's first line, or what it begins with
    } rows[] = {
        {"an error", folder + "\\bk", "seven", 1, "tarvo: " + messages::text(Text::IoInvalidNumber)},
        {"a file not copied", folder + "\\bk", "32", 3, "tarvo: " + leading(Text::CannotCopy)},
        {"no settings", "", "32", 2, "tarvo: " + messages::text(Text::NoBackup, {messages::text(Text::NoSettingsFile)})},
        {"a refused pair", folder + "\\src\\bk", "32", 2,
         "tarvo: " + messages::text(Text::NoBackup, {messages::text(Text::SourceNameInDestination)})},
        {"a missing drive", missing, "32", 2,
         "tarvo: " + messages::text(Text::DiskNotMounted, {missing.substr(0, 3)})},
    };
    for (const auto& row : rows) {
        for (const int show : {SW_SHOWNORMAL, SW_SHOWMINNOACTIVE}) {
            SCOPED_TRACE(std::string(row.name) + (show == SW_SHOWNORMAL ? "" : ", minimised"));
            const bool no_settings = std::string(row.name) == "no settings";
            if (row.to.empty() && !no_settings) continue;  // every drive letter from Q: on is taken
            DeleteFileW(to_wide(folder + "\\prog\\Tarvo.txt").c_str());
            DeleteFileW(to_wide(folder + "\\prog\\Tarvo.err").c_str());
            if (!no_settings)
                put_file(folder + "\\prog\\Tarvo.txt", folder + "\\src\r\n" + row.to + "\r\n2004/05/03\r\n" +
                                                              row.history + "\r\n0\r\n0\r\n");
            EXPECT_EQ(wait_for_exit(start(show).hProcess, 20000), row.exit_code);
            const std::string err = read_file(folder + "\\prog\\Tarvo.err");
            EXPECT_TRUE(err.starts_with(platform::stored_bytes(row.err, platform::Unstorable::Substitute))) << err;
        }
    }
    CloseHandle(lock);
    EXPECT_FALSE(exists(missing));
}

// Its manifest has it run as its user, so that Windows never redirects its
// files to a virtual store.
TEST_F(Program, RunsAsItsUserByItsManifest) {
    const HMODULE image = LoadLibraryExW(to_wide(exe()).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(image, nullptr);
    const HRSRC found = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(found, nullptr);
    const auto* data = static_cast<const char*>(LockResource(LoadResource(image, found)));
    const std::string manifest(data, SizeofResource(image, found));
    FreeLibrary(image);
    EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos) << manifest;
}

// With nothing to back up the window waits for the user, who closes it.
TEST_F(Program, WithoutSettingsTheWindowStaysOpenUntilClosed) {
    PROCESS_INFORMATION process = start();
    HWND window = main_window_of(process.dwProcessId);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 300), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(text_of(window),
              "Quillan BackUp(Tarvo)  Ver1.0  Since:2004/05/03  By:Orvendel");
    // Edit2, the fourth control of the layout, shows the default destination
    // once the first activation has run.
    std::string edit2;
    for (int tries = 0; tries < 200 && edit2.empty(); ++tries, Sleep(50)) edit2 = text_of(GetDlgItem(window, 103));
    EXPECT_EQ(edit2, folder + "\\prog\\Backup");

    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(wait_for_exit(process.hProcess), 0u);
    EXPECT_FALSE(exists(folder + "\\prog\\Tarvo.txt"));
    EXPECT_FALSE(exists(folder + "\\prog\\Tarvo.log"));
    EXPECT_FALSE(exists(folder + "\\prog\\Backup"));
}

// A destination on a drive that does not exist: the window waits instead of
// backing up, and BackUp names the drive in the error box; nothing is made
// and nothing logged.
TEST_F(Program, MissingDriveLeavesTheWindowWaitingAndBackUpNamesIt) {
    const auto letter = win32_testing::free_drive_letter();
    if (!letter) GTEST_SKIP() << "every drive letter from Q: on is taken";
    const std::string drive = std::string(1, *letter) + ":\\";
    put_file(folder + "\\src\\a.txt", "a");
    put_file(folder + "\\prog\\Tarvo.txt",
             folder + "\\src\r\n" + drive + "Backup\r\n2004/05/03\r\n32\r\n0\r\n1\r\n");

    PROCESS_INFORMATION process = start();
    HWND window = main_window_of(process.dwProcessId);
    ASSERT_NE(window, nullptr);
    // Edit2 (control 103) shows the destination once the first activation has run.
    std::string edit2;
    for (int tries = 0; tries < 200 && edit2.empty(); ++tries, Sleep(50)) edit2 = text_of(GetDlgItem(window, 103));
    EXPECT_EQ(edit2, drive + "Backup");
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 500), static_cast<DWORD>(WAIT_TIMEOUT));
    ASSERT_EQ(box_of(window), nullptr) << "the start showed an error box: "
                                       << text_of(GetDlgItem(box_of(window), 0xFFFF));

    // BackUp is control 114: its click as the window gets it.
    PostMessageW(window, WM_COMMAND, MAKEWPARAM(114, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(window, 114)));
    std::string box_text;
    for (int tries = 0; tries < 500 && box_text.empty(); ++tries, Sleep(20)) {
        // A box found while it is still being made may have no text yet.
        if (HWND box = box_of(window); box && !(box_text = text_of(GetDlgItem(box, 0xFFFF))).empty())
            PostMessageW(box, WM_COMMAND, IDOK, 0);
    }
    EXPECT_EQ(box_text, messages::text(messages::Text::DiskNotMounted, {drive}) + ".");

    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(wait_for_exit(process.hProcess), 0u);
    EXPECT_FALSE(exists(folder + "\\prog\\Tarvo.log"));
    EXPECT_FALSE(exists(drive));
}

}  // namespace
