// Another program that keeps a file open, as a running game client or a virus
// scanner does: `file_holder <file> <control folder>` opens the file for
// reading with read sharing only (no write, no delete sharing, the default of
// most Windows programs), creates `held` in the control folder to say so, and
// keeps the file open until `release` appears there, at most a minute; then it
// closes the file and creates `done`. The control folder is not the held
// file's, because a swap may move that folder while the file is held.

#include <windows.h>

#include <string>

namespace {

bool exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool create_empty(const std::wstring& path) {
    HANDLE created = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (created == INVALID_HANDLE_VALUE) return false;
    CloseHandle(created);
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) return 2;
    const std::wstring file = argv[1];
    const std::wstring control = argv[2];
    HANDLE held = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) return 1;
    if (!create_empty(control + L"\\held")) return 1;

    // A deadline by the clock, not by counted sleeps, which a busy machine stretches.
    const ULONGLONG deadline = GetTickCount64() + 60'000;
    while (!exists(control + L"\\release") && GetTickCount64() < deadline) Sleep(20);
    CloseHandle(held);
    return create_empty(control + L"\\done") ? 0 : 1;
}
