#pragma once
// Starting programs without waiting for them, and a few facts about processes.
// Programs are started by path: no search of PATH, no shell.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "platform/error.h"

namespace kestrin::platform {

// The Windows creation flag that keeps a console program from opening a console window.
inline constexpr std::uint32_t WINDOWS_CREATE_NO_WINDOW = 0x08000000;

struct SpawnOptions {
    // Passed to CreateProcessW on Windows; ignored elsewhere.
    std::uint32_t windows_creation_flags = 0;
};

// Starts `executable` with `arguments` (after the program name), inheriting the
// environment, the working directory and the standard streams, and returns as
// soon as the program runs. The program receives exactly these strings. No
// handle is kept; on POSIX the exit status is collected in the background so
// the child never lingers as a zombie. The new process's id (for
// wait_for_process_exit); fails with the system's description.
Expected<std::uint64_t> spawn_detached(const std::filesystem::path& executable,
                                       std::span<const std::string> arguments,
                                       const SpawnOptions& options = {});

// Runs `executable` with `arguments` in this program's stead, for a small
// program whose only job is to pick what to start. On POSIX the program
// replaces this process (same process id, environment and standard streams)
// and this returns only on failure. On Windows it is started with this
// process's start-up settings (the standard handles, the window state a
// shortcut asked for) and waited for; its exit status is returned, for this
// process to end with.
Expected<int> run_in_place(const std::filesystem::path& executable,
                           std::span<const std::string> arguments);

// The Windows command line for a program and its arguments (UTF-8), quoted so
// that the C runtime's argument parser gives back exactly these strings.
std::string windows_command_line(const std::string& program,
                                 std::span<const std::string> arguments);

// The file of the running program.
Expected<std::filesystem::path> current_executable();

std::uint64_t current_process_id();

// Ends this process at once with `status`, after flushing the C streams: no
// static destructor runs, in the program or (on Windows) in the DLLs it
// loaded, whose detach code would run while other threads may still hold
// their locks.
[[noreturn]] void end_current_process(int status);

// Waits until the process ends, or at most `timeout`. True when it has ended
// (or never existed), false when it is still running.
bool wait_for_process_exit(std::uint64_t pid, std::chrono::milliseconds timeout);

}  // namespace kestrin::platform
