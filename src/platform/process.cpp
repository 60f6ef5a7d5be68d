/*
 * Starts programs, waits for processes and ends the current one, with separate implementations for
 * Windows and POSIX behind the same functions. On Windows the arguments are joined into one quoted
 * command line that the new program splits again; on POSIX they are passed as an array of
 * pointers. Both ways refuse an argument holding a NUL before anything is started. The id that
 * spawn_detached returns can be given to wait_for_process_exit, which needs no handle kept from
 * the start.
 */
#include "platform/process.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "platform/unicode.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

extern char** environ;
#endif

namespace kestrin::platform {
namespace {

// The system calls take NUL-terminated strings, so whatever followed an embedded NUL would be
// silently cut off.
bool contains_nul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

// Appends one argument so that the C runtime's parser reads it back unchanged. An empty argument
// must be quoted or it would vanish from the line. An argument without blanks or quotes goes in as
// it is, backslashes included, since those are special only before a double quote.
void append_quoted_argument(std::string& line, std::string_view argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
        line += argument;
        return;
    }
    // Backslashes are literal unless they precede a double quote; those, and
    // the ones before the closing quote, are doubled.
    line += '"';
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Doubling keeps the pending backslashes literal and the extra one escapes the quote:
            // a\"b c has one backslash before its quote, so three are written.
            line.append(backslashes * 2 + 1, '\\');
        } else {
            line.append(backslashes, '\\');
        }
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, '\\');
    line += '"';
}

#ifdef _WIN32

// Closes the handle at the end of the scope. Both null and INVALID_HANDLE_VALUE are skipped, as
// Windows functions use either one to signal failure.
struct HandleCloser {
    HANDLE handle = nullptr;
    ~HandleCloser() {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};

#endif

}  // namespace

std::string windows_command_line(const std::string& program,
                                 std::span<const std::string> arguments) {
    // The runtime takes the program name up to the next double quote, without
    // escapes; a file name cannot hold one anyway.
    std::string line = "\"" + program + "\"";
    for (const auto& argument : arguments) {
        line += ' ';
        append_quoted_argument(line, argument);
    }
    return line;
}

#ifdef _WIN32

namespace {

// The writable command line CreateProcessW takes, for the program and its arguments.
Expected<std::wstring> creation_command_line(const std::filesystem::path& executable,
                                             std::span<const std::string> arguments) {
    for (const auto& argument : arguments) {
        if (contains_nul(argument)) return fail("an argument contains a NUL character");
    }
    // path_display may replace characters it cannot represent, but this only affects the program
    // name the new process sees; the file to run is passed to CreateProcessW separately.
    auto line = utf8_to_utf16(windows_command_line(path_display(executable), arguments));
    if (!line) return fail("an argument is not valid UTF-8");
    return std::wstring(line->begin(), line->end());
}

}  // namespace

Expected<std::uint64_t> spawn_detached(const std::filesystem::path& executable,
                                       std::span<const std::string> arguments,
                                       const SpawnOptions& options) {
    auto made = creation_command_line(executable, arguments);
    if (!made) return fail(made.error());
    std::wstring& command_line = *made;

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // With this flag the new process takes the three handles set below. They must be inheritable,
    // and CreateProcessW must be told to inherit handles, hence its TRUE argument.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    // The application name is given, so Windows neither searches for the
    // program nor guesses it from the command line.
    if (!CreateProcessW(executable.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                        static_cast<DWORD>(options.windows_creation_flags), nullptr, nullptr,
                        &startup, &process)) {
        return fail(last_system_error_text());
    }
    // Closing these handles does not end the process; it only gives up this program's references
    // to it.
    HandleCloser process_handle{process.hProcess};
    HandleCloser thread_handle{process.hThread};
    return static_cast<std::uint64_t>(process.dwProcessId);
}

Expected<int> run_in_place(const std::filesystem::path& executable,
                           std::span<const std::string> arguments) {
    auto made = creation_command_line(executable, arguments);
    if (!made) return fail(made.error());
    std::wstring& command_line = *made;

    // What this process was started with: the shortcut's window state among it.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    GetStartupInfoW(&startup);
    // CreateProcessW wants the reserved fields null or zero, while GetStartupInfoW may have filled
    // them with what this process was given.
    startup.lpReserved = nullptr;
    startup.cbReserved2 = 0;
    startup.lpReserved2 = nullptr;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(executable.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &process)) {
        return fail(last_system_error_text());
    }
    HandleCloser process_handle{process.hProcess};
    HandleCloser thread_handle{process.hThread};
    DWORD status = 1;
    // The exit code is meaningful only once the process has ended, so the wait must succeed before
    // it is asked for.
    if (WaitForSingleObject(process.hProcess, INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process.hProcess, &status)) {
        return fail("waiting for " + path_display(executable) + ": " + last_system_error_text());
    }
    return static_cast<int>(status);
}

Expected<std::filesystem::path> current_executable() {
    std::wstring buffer(MAX_PATH, L'\0');
    // The buffer doubles from MAX_PATH, which is 260, so the eighth attempt has 260 * 128 = 33280
    // characters, more than the longest path Windows supports.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const DWORD n =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return fail("finding the running program: " + last_system_error_text());
        // A truncated path returns the full buffer size, so only a smaller count proves that the
        // whole path fitted.
        if (n < buffer.size()) {
            buffer.resize(n);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
    return fail("finding the running program: path too long");
}

std::uint64_t current_process_id() {
    return GetCurrentProcessId();
}

void end_current_process(int status) {
    std::fflush(nullptr);
    // Not ExitProcess (which std::_Exit calls): it runs every DLL's detach.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    std::_Exit(status);
}

bool wait_for_process_exit(std::uint64_t pid, std::chrono::milliseconds timeout) {
    // Windows process ids are 32 bits wide. A larger number would be cut down by the cast below
    // and could name an unrelated process.
    if (pid == 0 || pid > 0xFFFFFFFFu) return true;
    HandleCloser process{OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid))};
    // OpenProcess reports ERROR_INVALID_PARAMETER for an id that no process has, which counts as
    // ended. Any other failure gives false without waiting.
    if (process.handle == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;
    const auto ms = timeout.count() < 0 ? 0 : timeout.count();
    // INFINITE would mean no time limit, so a very long timeout is capped one millisecond below
    // it.
    const DWORD wait_ms =
        ms >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(ms);
    return WaitForSingleObject(process.handle, wait_ms) == WAIT_OBJECT_0;
}

#else

namespace {

// The argv the exec calls take: the program, then the arguments, then a null.
// The pointers point into `executable` and `arguments`.
Expected<std::vector<char*> > argument_vector(const std::filesystem::path& executable,
                                              std::span<const std::string> arguments) {
    if (contains_nul(executable.native())) return fail("the program path contains a NUL character");
    for (const auto& argument : arguments) {
        if (contains_nul(argument)) return fail("an argument contains a NUL character");
    }
    std::vector<char*> argv;
    // Room for the program, the arguments and the closing null. The vector holds only pointers, so
    // the caller must keep the path and the strings alive until the exec or spawn call is done.
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(executable.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    return argv;
}

}  // namespace

// Starts the child through posix_spawn, then leaves a detached thread to wait for it. That thread
// copies the pid because it outlives this call.
Expected<std::uint64_t> spawn_detached(const std::filesystem::path& executable,
                                       std::span<const std::string> arguments,
                                       const SpawnOptions&) {
    auto made = argument_vector(executable, arguments);
    if (!made) return fail(made.error());
    std::vector<char*>& argv = *made;

    // A worker thread may block signals; the game starts with none blocked and
    // SIGPIPE at its default, as if started from a shell.
    posix_spawnattr_t attributes;
    if (const int rc = posix_spawnattr_init(&attributes); rc != 0) {
        return fail(system_error_text(std::error_code(rc, std::generic_category())));
    }
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // The mask and the default set above take effect only with these flags.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    const int rc =
        posix_spawn(&pid, executable.c_str(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns its error code directly instead of setting errno. The attributes are
    // already destroyed here, so success and failure both release them.
    if (rc != 0) return fail(system_error_text(std::error_code(rc, std::generic_category())));

    // Collect exactly this child's status, so it never stays a zombie and no
    // other child's status is taken from whoever waits for it.
    try {
        std::thread([pid] {
            int status = 0;
            // A signal can interrupt waitpid before the child ends; only that case is retried.
            while (waitpid(pid, &status, 0) == -1 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // Without a thread the child is collected when the launcher ends.
    }
    return static_cast<std::uint64_t>(pid);
}

Expected<int> run_in_place(const std::filesystem::path& executable,
                           std::span<const std::string> arguments) {
    auto made = argument_vector(executable, arguments);
    if (!made) return fail(made.error());
    std::vector<char*>& argv = *made;
    // A successful exec discards the C streams' buffers along with the rest of the process image,
    // so pending output must be written first.
    std::fflush(nullptr);
    ::execv(executable.c_str(), argv.data());
    return fail(system_error_text(std::error_code(errno, std::generic_category())));
}

Expected<std::filesystem::path> current_executable() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return fail("finding the running program: " + system_error_text(ec));
    return path;
}

std::uint64_t current_process_id() {
    return static_cast<std::uint64_t>(getpid());
}

void end_current_process(int status) {
    std::fflush(nullptr);
    std::_Exit(status);
}

// Waits on a process descriptor where the kernel offers one, and otherwise checks every 20 ms
// whether the id still exists. Both ways share one deadline on the steady clock, which changes to
// the system time do not move.
bool wait_for_process_exit(std::uint64_t pid, std::chrono::milliseconds timeout) {
    // 0 and negative numbers would name process groups.
    if (pid == 0 || pid > static_cast<std::uint64_t>(INT_MAX)) return true;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const auto remaining_ms = [&] {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Clamped at 0 because poll takes a negative timeout as "wait forever", and at INT_MAX
        // because it takes an int.
        return static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
    };
#ifdef SYS_pidfd_open
    // A process descriptor becomes readable when the process ends, also while
    // it waits as a zombie for its parent.
    const long fd = syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0);
    if (fd >= 0) {
        pollfd watch{static_cast<int>(fd), POLLIN, 0};
        int ready = 0;
        for (int attempt = 0; attempt < 1000; ++attempt) {
            // The remaining time is worked out anew for each attempt, so interruptions by signals
            // do not lengthen the total wait.
            ready = poll(&watch, 1, remaining_ms());
            if (ready >= 0 || errno != EINTR) break;
        }
        close(static_cast<int>(fd));
        return ready > 0;
    }
    // ESRCH means no such process. Any other error, such as a kernel without this call, falls
    // through to the polling below.
    if (errno == ESRCH) return true;
#endif
    for (;;) {
        // Signal 0 delivers nothing and only checks the id. A refusal for lack of permission still
        // means the process exists, so ESRCH alone counts as ended.
        if (kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH) return true;
        if (remaining_ms() == 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

#endif

}  // namespace kestrin::platform
