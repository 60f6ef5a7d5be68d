#pragma once
// Helpers every test uses: a private temporary folder and a controlled environment.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/paths.h"

namespace kestrin::testing {

// Whether files carry execute permission bits. Windows has none (a program is
// run by its name), and std::filesystem reports none there.
#ifdef _WIN32
inline constexpr bool kExecuteBits = false;
#else
inline constexpr bool kExecuteBits = true;
#endif

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // `name` is UTF-8, as every name in the tests' sources.
    std::filesystem::path operator/(std::string_view name) const {
        return path_ / platform::path_from_utf8(name);
    }

  private:
    std::filesystem::path path_;
};

// Sets and unsets environment variables for one test and restores every one
// it touched when it goes. Values are raw bytes (UTF-8 on Windows, converted).
class ScopedEnv {
  public:
    ScopedEnv() = default;
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    void set(const std::string& name, const std::string& value);
    void unset(const std::string& name);

  private:
    void remember(const std::string& name);
    std::map<std::string, std::optional<std::string>> saved_;
};

// Runs the rest of a scope in another working folder. Declare it inside the
// test body so the old folder is back before the test's TempDir goes.
class ScopedCurrentPath {
  public:
    explicit ScopedCurrentPath(const std::filesystem::path& path)
        : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(path);
    }
    ~ScopedCurrentPath() {
        std::error_code ignored;
        std::filesystem::current_path(previous_, ignored);
    }
    ScopedCurrentPath(const ScopedCurrentPath&) = delete;
    ScopedCurrentPath& operator=(const ScopedCurrentPath&) = delete;

  private:
    std::filesystem::path previous_;
};

// A ScopedEnv that starts with every variable the launcher reads unset, so a
// test depends on nothing from the developer's environment.
class LauncherEnv : public ScopedEnv {
  public:
    LauncherEnv();
};

// Throws when the file cannot be read.
std::string read_text(const std::filesystem::path& path);
// The whole file, or nothing when it cannot be opened or read.
std::optional<std::string> try_read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, std::string_view text);

// Runs `program` with `arguments` (after the program name), in
// `working_folder` when one is given, its standard error appended to
// `stderr_file`, and waits for it at most `limit`. Its exit status; nothing
// when it could not start or did not end in time (it is then killed).
std::optional<int> run_program(const std::filesystem::path& program,
                               const std::vector<std::string>& arguments,
                               const std::filesystem::path& stderr_file,
                               const std::filesystem::path& working_folder,
                               std::chrono::milliseconds limit);

}  // namespace kestrin::testing
