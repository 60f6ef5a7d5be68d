// Another program that keeps a file open, as a running game client or a virus
// scanner does: `file_holder <file>` opens the file for reading with read
// sharing only (no write, no delete sharing, the default of most Windows
// programs), creates `<file>.held` to say so, and keeps the file open until
// `<file>.release` exists, at most a minute. It removes the marker as it goes.

#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 2;
    const std::wstring file = argv[1];
    HANDLE held = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) return 1;

    const std::wstring marker = file + L".held";
    HANDLE created = CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (created == INVALID_HANDLE_VALUE) return 1;
    CloseHandle(created);

    const std::wstring release = file + L".release";
    for (int waited_ms = 0; waited_ms < 60'000; waited_ms += 20) {
        if (GetFileAttributesW(release.c_str()) != INVALID_FILE_ATTRIBUTES) break;
        Sleep(20);
    }
    CloseHandle(held);
    DeleteFileW(marker.c_str());
    return 0;
}
