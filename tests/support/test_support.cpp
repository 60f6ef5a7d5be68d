/*
 * Gives tests temporary folders, environment changes that are undone, whole-file reads and writes,
 * and child processes with a time limit. The environment classes funnel through one pair of raw
 * functions, which hide the platform difference and keep an unset variable apart from an empty
 * one. Folders and variables are put back by destructors, so their effect lasts as long as the
 * object. run_program() has a Windows and a POSIX body with the same outline: redirect standard
 * error, start, wait up to the limit, kill if late.
 */
#include "test_support.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifdef _WIN32
#include <windows.h>

#include "platform/paths.h"
#include "platform/process.h"
#include "platform/unicode.h"
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace kestrin::testing {
namespace {

std::optional<std::string> raw_getenv(const std::string& name) {
#ifdef _WIN32
    const auto wide = *platform::utf8_to_utf16(name);
    wchar_t buffer[32768];
    // An empty variable also returns length 0, so the last error is cleared first; otherwise a
    // stale ERROR_ENVVAR_NOT_FOUND could make it look unset.
    SetLastError(ERROR_SUCCESS);
    DWORD n =
        GetEnvironmentVariableW(reinterpret_cast<const wchar_t*>(wide.c_str()), buffer, 32768);
    if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return platform::utf16_to_utf8_lossy(
        std::u16string_view(reinterpret_cast<char16_t*>(buffer), n));
#else
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
#endif
}

void raw_setenv(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
    const auto wide_name = *platform::utf8_to_utf16(name);
    std::optional<std::u16string> wide_value;
    if (value) wide_value = platform::utf8_to_utf16(*value).value_or(u"");
    // A null value deletes the variable, while an empty string is passed on as a value.
    SetEnvironmentVariableW(
        reinterpret_cast<const wchar_t*>(wide_name.c_str()),
        wide_value ? reinterpret_cast<const wchar_t*>(wide_value->c_str()) : nullptr);
#else
    if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
#endif
}

}  // namespace

TempDir::TempDir() {
    // Shared by all TempDirs of the process, so two made at once differ in name even if their
    // random parts agree.
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::ostringstream name;
        name << "kestrin-test-" << std::hex << random() << "-" << counter++;
        std::error_code ec;
        // Returns false without an error when the folder already exists, so a leftover is never
        // adopted; the loop tries another name instead.
        if (std::filesystem::create_directory(base / name.str(), ec)) {
            path_ = std::filesystem::canonical(base / name.str());
            return;
        }
    }
    throw std::runtime_error("could not create a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Tests may leave read-only folders behind; make them writable first.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // Done before increment() steps into the folder, since one without read permission could
        // not be listed.
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(path_, ignored);
}

// A variable that was unset before is saved as nullopt, which raw_setenv() turns into removal.
ScopedEnv::~ScopedEnv() {
    for (const auto& [name, value] : saved_) raw_setenv(name, value);
}

void ScopedEnv::remember(const std::string& name) {
    // Only the first touch is saved: with X=a outside, set(X, b) and then set(X, c) still restore
    // a. It has to run before the change itself.
    if (!saved_.contains(name)) saved_[name] = raw_getenv(name);
}

void ScopedEnv::set(const std::string& name, const std::string& value) {
    remember(name);
    raw_setenv(name, value);
}

void ScopedEnv::unset(const std::string& name) {
    remember(name);
    raw_setenv(name, std::nullopt);
}

LauncherEnv::LauncherEnv() {
    for (const char* name :
         {"KESTRIN_CONFIG", "APPDATA", "SYNC_URL", "RELEASES_HOST", "DUNMERE_SERVER_URL",
          "DUNMERE_AUTH_URL", "DUNMERE_DATABASE", "DUNMERE_CLIENT_DIR", "GAME_EXECUTABLE",
          "KESTRIN_UI_LANGUAGE", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "HOME"}) {
        // Going through unset() saves the old values, so the base destructor restores them; a test
        // can still set() what it needs.
        unset(name);
    }
}

std::string read_text(const std::filesystem::path& path) {
    auto text = try_read_text(path);
    if (!text) throw std::runtime_error("cannot read " + path.string());
    return std::move(*text);
}

std::optional<std::string> try_read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream content;
    // An empty file sets failbit on `content`, because nothing was inserted; that stream is not
    // tested, so the result is an empty string and not nullopt.
    content << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return content.str();
}

void write_text(const std::filesystem::path& path, std::string_view text) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path.string());
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

#ifdef _WIN32

std::optional<int> run_program(const std::filesystem::path& program,
                               const std::vector<std::string>& arguments,
                               const std::filesystem::path& stderr_file,
                               const std::filesystem::path& working_folder,
                               std::chrono::milliseconds limit) {
    // The handle must be inheritable, and CreateProcessW told to inherit, for the child to write
    // to the file.
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE error_file = CreateFileW(stderr_file.c_str(), FILE_APPEND_DATA,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    &inherited, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (error_file == INVALID_HANDLE_VALUE) return std::nullopt;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = error_file;
    const auto command = platform::utf8_to_utf16(
        platform::windows_command_line(platform::path_display(program), arguments));
    if (!command) {
        CloseHandle(error_file);
        return std::nullopt;
    }
    // CreateProcessW may modify the command line in place, so it gets a writable copy.
    std::wstring command_line(command->begin(), command->end());
    PROCESS_INFORMATION started{};
    const BOOL ok = CreateProcessW(
        program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
        working_folder.empty() ? nullptr : working_folder.c_str(), &startup, &started);
    // The child holds its own inherited handle, so this one is closed whether or not the start
    // succeeded.
    CloseHandle(error_file);
    if (!ok) return std::nullopt;
    CloseHandle(started.hThread);
    std::optional<int> status;
    if (WaitForSingleObject(started.hProcess, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0) {
        DWORD code = 0;
        if (GetExitCodeProcess(started.hProcess, &code)) status = static_cast<int>(code);
    } else {
        // Termination is asynchronous; the bounded wait gives the process time to be gone, and
        // `status` stays empty.
        TerminateProcess(started.hProcess, 1);
        WaitForSingleObject(started.hProcess, 10'000);
    }
    CloseHandle(started.hProcess);
    return status;
}

#else

std::optional<int> run_program(const std::filesystem::path& program,
                               const std::vector<std::string>& arguments,
                               const std::filesystem::path& stderr_file,
                               const std::filesystem::path& working_folder,
                               std::chrono::milliseconds limit) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!working_folder.empty()) {
        // File actions run in the order they were added, so a relative `stderr_file` is resolved
        // inside `working_folder`.
        posix_spawn_file_actions_addchdir_np(&actions, working_folder.c_str());
    }
    posix_spawn_file_actions_addopen(&actions, 2, stderr_file.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    // The pointers borrow the strings of `program` and `arguments`, which outlive the spawn call;
    // the list must end in a null pointer.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return std::nullopt;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // With WNOHANG waitpid() returns 0 while the child runs, so the loop looks again every 20 ms
    // and can overshoot the limit by about that much.
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            // Collects the killed child, which would otherwise remain as a zombie.
            waitpid(pid, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A child ended by a signal has no exit status, so a crash gives nullopt, just as a timeout
    // does.
    if (!WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
}

#endif

}  // namespace kestrin::testing
