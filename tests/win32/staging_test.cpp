// The built tarvo.exe end to end: the staging folder a changed file's new copy
// is written in, when another program holds that copy at the run's close.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/win32/wide.h"
#include "win32/temp_folder.h"
#include "win32/window_text.h"

namespace {

namespace fs = std::filesystem;
using platform::win32::to_wide;

using win32_testing::class_of;
using win32_testing::read_file;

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

HWND main_window_of(DWORD id) {
    for (int tries = 0; tries < 600; ++tries) {
        WindowSearch search{id, nullptr};
        EnumWindows(&take_main_window, reinterpret_cast<LPARAM>(&search));
        if (search.found) return search.found;
        Sleep(50);
    }
    return nullptr;
}

class ScopedVariable {
public:
    ScopedVariable(const wchar_t* name, const wchar_t* value) : name_(name) { SetEnvironmentVariableW(name, value); }
    ~ScopedVariable() { SetEnvironmentVariableW(name_, nullptr); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const wchar_t* name_;
};

// The program's temporaries anywhere below `folder`, by their paths.
std::vector<std::string> temporaries_below(const std::string& folder) {
    std::vector<std::string> found;
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(to_wide(folder), ignored))
        if (platform::win32::to_utf8(entry.path().filename().wstring()).starts_with(".tarvo-part-"))
            found.push_back(platform::win32::to_utf8(entry.path().wstring()));
    return found;
}

// A file held open by this process without any sharing, as a virus scanner
// may hold a file just written: it can be neither moved nor removed.
class Held {
public:
    Held() = default;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() { let_go(); }

    bool take(const std::string& path) {
        handle_ = CreateFileW(to_wide(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        return held();
    }
    bool held() const { return handle_ != INVALID_HANDLE_VALUE; }
    void let_go() {
        if (held()) CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// tarvo.exe in a folder of its own below Z:\tmp, backing up src into bk with
// History 1 (the history folder 0000), no day folder and no log.
class StagingHeld : public testing::Test {
protected:
    StagingHeld() {
        static std::atomic<int> made{0};
        folder = "Z:\\tmp\\tarvo-staging-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(made++);
        fs::create_directories(to_wide(folder + "\\cwd"));
        fs::create_directories(to_wide(folder + "\\prog"));
        fs::copy_file(to_wide(built_program()), to_wide(folder + "\\prog\\tarvo.exe"));
        put_file(folder + "\\prog\\Tarvo.txt",
                 folder + "\\src\r\n" + folder + "\\bk\r\n2004/05/03\r\n1\r\n0\r\n0\r\n");
    }
    ~StagingHeld() override {
        std::error_code ignored;
        fs::remove_all(to_wide(folder), ignored);
    }

    PROCESS_INFORMATION start() {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        std::wstring command = L"\"" + to_wide(folder + "\\prog\\tarvo.exe") + L"\"";
        EXPECT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                   to_wide(folder + "\\cwd").c_str(), &startup, &process));
        CloseHandle(process.hThread);
        return process;
    }

    // The exit code; a program still running after a minute is ended.
    static DWORD wait_for_exit(HANDLE process) {
        DWORD code = STILL_ACTIVE;
        if (WaitForSingleObject(process, 60000) == WAIT_OBJECT_0) GetExitCodeProcess(process, &code);
        else TerminateProcess(process, 99);
        CloseHandle(process);
        return code;
    }

    std::string folder;
};

// The new copy of a changed file is caught in its staging folder and held
// there, past every retry, while the run is closed: the folder stays, so the
// note keeps the history folder named for the next run instead of saying
// "ended cleanly", and the earlier copy stays as it was. The next run, with
// the copy let go, removes the staging folder and ends cleanly.
TEST_F(StagingHeld, ClosedRunLeavesTheNoteOpenAndTheNextRunRemovesTheFolder) {
    const std::string history = folder + "\\bk\\0000";
    put_file(folder + "\\src\\changed.txt", "old");
    ASSERT_EQ(wait_for_exit(start().hProcess), 0u);
    ASSERT_EQ(read_file(history + "\\changed.txt"), "old");
    put_file(folder + "\\src\\changed.txt", "new and longer");

    Held held;
    {
        // The copy's data are written, then it waits 3 s before it is moved.
        const ScopedVariable slow(L"TARVO_TEST_COPY_DELAY_MS", L"3000");
        PROCESS_INFORMATION process = start();
        const HWND window = main_window_of(process.dwProcessId);
        EXPECT_NE(window, nullptr);
        // Taken once the program has closed the copy it wrote.
        for (int tries = 0; tries < 400 && !held.held(); ++tries, Sleep(10))
            for (const std::string& staging : temporaries_below(history))
                if (held.take(staging + "\\changed.txt")) break;
        EXPECT_TRUE(held.held()) << "no staged copy was seen";
        PostMessageW(window, WM_CLOSE, 0, 0);
        // The close cut nothing: the one file was copied whole, and its copy
        // could not be put in place, a failure of that file.
        EXPECT_EQ(wait_for_exit(process.hProcess), 3u);
    }
    ASSERT_TRUE(held.held());
    EXPECT_EQ(temporaries_below(folder + "\\bk").size(), 1u);
    const std::string note = read_file(folder + "\\bk\\.tarvo-lock");
    EXPECT_TRUE(note.starts_with("filling\nfills 0000 ")) << note;
    EXPECT_EQ(read_file(history + "\\changed.txt"), "old");

    held.let_go();
    EXPECT_EQ(wait_for_exit(start().hProcess), 0u);
    EXPECT_EQ(temporaries_below(folder + "\\bk"), std::vector<std::string>{});
    EXPECT_EQ(read_file(folder + "\\bk\\.tarvo-lock"), "ended cleanly\n");
    EXPECT_EQ(read_file(history + "\\changed.txt"), "new and longer");
}

}  // namespace
