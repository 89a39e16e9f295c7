#pragma once

// What the copy tests share: copies made as the copy pass makes them, the
// helper program that holds a file, and the FAT and exFAT disks of the run.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/folder.h"
#include "temp_folder.h"

namespace win32_testing {

// copy_file as the copy pass calls it: in place into an unplaced folder, else
// through a staging folder made for it, which the copy leaves empty.
inline int copy_into(const platform::Folder& from, const std::string& name, const platform::Folder& to,
                     std::int64_t settle_ns = 0) {
    if (to.is_unplaced()) return platform::copy_file(from, name, to, nullptr, settle_ns);
    platform::Folder staging;
    if (const int error = staging.make_unplaced_in(to)) return error;
    const int error = platform::copy_file(from, name, to, &staging, settle_ns);
    std::vector<platform::FolderEntry> left;
    EXPECT_EQ(staging.list(left), 0);
    EXPECT_TRUE(left.empty()) << "the staging folder keeps " << left.front().name;
    EXPECT_EQ(staging.discard(to), 0);
    return error;
}

// Names the program left behind under its temporary prefix.
inline std::vector<std::string> temporaries_in(const std::string& folder) {
    std::vector<std::string> found;
    for (const std::string& name : names_in(folder))
        if (name.starts_with(".tarvo-part-")) found.push_back(name);
    return found;
}

// The helper program holding `path` without sharing it for `milliseconds`,
// from when it is made; waited for when it goes.
class Holder {
public:
    Holder(const std::string& path, DWORD milliseconds) {
        static int count = 0;
        const std::wstring event = L"tarvo-test-held-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                   std::to_wstring(++count);
        held_event_ = CreateEventW(nullptr, TRUE, FALSE, event.c_str());
        std::wstring line = L"\"" + to_wide(wine_path(TARVO_HOLD_FILE)) + L"\" \"" + system_path(path) + L"\" " +
                            std::to_wstring(milliseconds) + L" " + event;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (!held_event_ ||
            !CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
            return;
        CloseHandle(process.hThread);
        process_ = process.hProcess;
        // Held once the event is set; a helper that ends first could not hold it.
        const HANDLE either[] = {held_event_, process_};
        held_ = WaitForMultipleObjects(2, either, FALSE, 10'000) == WAIT_OBJECT_0;
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    ~Holder() {
        if (process_) {
            WaitForSingleObject(process_, 10'000);
            CloseHandle(process_);
        }
        if (held_event_) CloseHandle(held_event_);
    }
    bool held() const { return held_; }

private:
    HANDLE held_event_ = nullptr;
    HANDLE process_ = nullptr;
    bool held_ = false;
};

// A process id that no running process has: that of the helper program,
// ended at once, kept from being given again while this is held.
class EndedProcess {
public:
    EndedProcess() {
        std::wstring line = L"\"" + to_wide(wine_path(TARVO_HOLD_FILE)) + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
            throw std::runtime_error("cannot start the helper program");
        CloseHandle(process.hThread);
        process_ = process.hProcess;
        id_ = process.dwProcessId;
        WaitForSingleObject(process_, 10'000);
    }
    EndedProcess(const EndedProcess&) = delete;
    EndedProcess& operator=(const EndedProcess&) = delete;
    ~EndedProcess() { CloseHandle(process_); }
    DWORD id() const { return id_; }

private:
    HANDLE process_;
    DWORD id_;
};

// The FAT or exFAT disk ("fat", "exfat") that the test run mounted on the
// host, as Wine reaches it; empty, with `why`, where there is none.
inline std::string test_disk(const std::string& kind, std::string& why) {
    if (!under_wine()) {
        why = "the FAT and exFAT disks are mounted only for Wine";
        return {};
    }
    const std::string disks = wine_path(TARVO_TEST_DISKS);
    const std::string reason = read_file(disks + "\\" + kind + ".why");
    if (reason != "<missing>") {
        why = "no " + kind + " disk: " + reason;
        return {};
    }
    const DWORD found = attributes(disks + "\\" + kind);
    if (found == INVALID_FILE_ATTRIBUTES || !(found & FILE_ATTRIBUTE_DIRECTORY)) {
        why = "no " + kind + " disk: CTest mounts them before the tests";
        return {};
    }
    return disks + "\\" + kind;
}

}  // namespace win32_testing
