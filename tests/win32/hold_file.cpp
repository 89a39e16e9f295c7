// Holds a file open without sharing it for a while, as a virus scanner or an
// indexer may just after the file is written:
//   win32_hold_file PATH MILLISECONDS EVENT
// sets the named event once the file is held. Exits 1 if it cannot be held.

#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) return 2;
    const HANDLE file = CreateFileW(argv[1], GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    const HANDLE held = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[3]);
    if (!held || !SetEvent(held)) return 1;
    Sleep(static_cast<DWORD>(std::stoul(argv[2])));
    CloseHandle(file);
    return 0;
}
