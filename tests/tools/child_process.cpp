/*
 * Runs a program for a test and gathers its standard output and error through one pipe. The
 * constructor spawns it, and both waits pull text into output_ through read_some, so output grows
 * only while a wait runs. wait_for_exit reaps the child and sets exited_, which tells the
 * destructor whether there is still a process to kill.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

extern char** environ;

namespace kestrin::testing {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args) {
    int fds[2];
    // Close-on-exec keeps the pipe's own descriptors out of spawned programs; the dup2 copies made
    // below lack the flag and stay open in the child.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const int error =
        ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    // The write end must be closed here too, or the pipe would never report its end while this
    // process held it.
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    output_fd_ = fds[0];
    // posix_spawn returns its error instead of setting errno. The destructor does not run after a
    // throwing constructor, so the read end is closed by hand.
    if (error != 0) {
        ::close(output_fd_);
        throw std::runtime_error("could not start " + program);
    }
}

ChildProcess::~ChildProcess() {
    if (!exited_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    ::close(output_fd_);
}

// Call it before wait_for_exit has returned a status: afterwards the pid is reaped and may be
// reused.
void ChildProcess::send_signal(int signal) const {
    ::kill(pid_, signal);
}

bool ChildProcess::read_some(std::chrono::milliseconds limit) {
    pollfd entry{output_fd_, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(limit.count())) <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::read(output_fd_, buffer, sizeof buffer);
    if (n <= 0) return false;
    output_.append(buffer, static_cast<std::size_t>(n));
    return true;
}

bool ChildProcess::wait_for_output(const std::string& text, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Searches everything read so far, so text from an earlier wait counts and text split between
    // two reads is found.
    while (output_.find(text) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        if (!read_some(left)) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            // End of output: the program is gone.
            pollfd entry{output_fd_, POLLIN, 0};
            if (::poll(&entry, 1, 0) > 0 && (entry.revents & POLLHUP)) return false;
        }
    }
    return true;
}

std::optional<int> ChildProcess::wait_for_exit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Draining comes first because a child blocked on a full pipe would never exit.
        while (read_some(std::chrono::milliseconds(0))) {
        }
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            exited_ = true;
            // Collects what was written between the last read and the exit.
            while (read_some(std::chrono::milliseconds(0))) {
            }
            // Exit code 3 gives 3, death by SIGKILL gives -9.
            return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        read_some(std::chrono::milliseconds(20));
    }
}

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      std::chrono::milliseconds limit) {
    ChildProcess child(program, args);
    RunResult result;
    result.exit_code = child.wait_for_exit(limit).value_or(-1);
    result.output = child.output();
    return result;
}

}  // namespace kestrin::testing
