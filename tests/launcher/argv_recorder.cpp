// A stand-in game for the launch tests: writes its working folder and its
// arguments, byte for byte, to the file named by KESTRIN_ARGV_RECORD.
// Record format, one item per line: "cwd <length>:<bytes>", on Windows
// "console <length>:<bytes>" (see console_state), then "arg <length>:<bytes>"
// for each argument after the program name.
// The record is written beside the target and renamed into place, so a
// reader never sees half of it.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

std::string item(const char* kind, const std::string& bytes) {
    return std::string(kind) + " " + std::to_string(bytes.size()) + ":" + bytes + "\n";
}

int write_record(const std::filesystem::path& target, const std::string& cwd,
                 const std::optional<std::string>& console,
                 const std::vector<std::string>& arguments) {
    std::string record = item("cwd", cwd);
    if (console) record += item("console", *console);
    for (const auto& argument : arguments) record += item("arg", argument);
    auto partial = target;
    partial += ".partial";
    {
#ifdef _WIN32
        std::FILE* out = _wfopen(partial.c_str(), L"wb");
#else
        std::FILE* out = std::fopen(partial.c_str(), "wb");
#endif
        if (out == nullptr) return 2;
        const bool written = std::fwrite(record.data(), 1, record.size(), out) == record.size();
        if (std::fclose(out) != 0 || !written) return 2;
    }
    std::error_code ec;
    std::filesystem::rename(partial, target, ec);
    return ec ? 2 : 0;
}

#ifdef _WIN32
// How Windows set up the program's console: "none", "shared" with another
// process, or a console of its own, "own, window" or "own, no window" (what
// CREATE_NO_WINDOW gives a console program).
std::string console_state() {
    DWORD processes[4];
    const DWORD attached = GetConsoleProcessList(processes, 4);
    if (attached == 0) return "none";
    if (attached > 1) return "shared";
    return GetConsoleWindow() == nullptr ? "own, no window" : "own, window";
}

std::string to_utf8(const wchar_t* text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    out.pop_back();  // the terminating NUL
    return out;
}
#endif

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    const wchar_t* target = _wgetenv(L"KESTRIN_ARGV_RECORD");
    if (target == nullptr) return 1;
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.push_back(to_utf8(argv[i]));
    wchar_t cwd[32768];
    const DWORD n = GetCurrentDirectoryW(32768, cwd);
    return write_record(std::filesystem::path(target), n == 0 ? std::string() : to_utf8(cwd),
                        console_state(), arguments);
}
#else
int main(int argc, char** argv) {
    const char* target = std::getenv("KESTRIN_ARGV_RECORD");
    if (target == nullptr) return 1;
    std::vector<std::string> arguments(argv + 1, argv + argc);
    std::error_code ec;
    const auto cwd = std::filesystem::current_path(ec);
    return write_record(target, ec ? std::string() : cwd.string(), std::nullopt, arguments);
}
#endif
