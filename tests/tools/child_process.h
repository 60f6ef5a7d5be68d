#pragma once
// A program started by a test, with its standard output and error in a pipe.
// The destructor kills it (SIGKILL) and reaps it if it is still running, so a
// failing test never leaves a server behind.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kestrin::testing {

class ChildProcess {
  public:
    // Starts `program` with `args`; throws when it cannot be started.
    ChildProcess(const std::string& program, const std::vector<std::string>& args);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    void send_signal(int signal) const;

    // Reads output until `text` has appeared or the time is up; true when it did.
    bool wait_for_output(const std::string& text, std::chrono::milliseconds limit);
    // Waits for the exit; nothing when the time ran out. -signal when killed by one.
    std::optional<int> wait_for_exit(std::chrono::milliseconds limit);
    // Everything read so far.
    const std::string& output() const { return output_; }

  private:
    bool read_some(std::chrono::milliseconds limit);

    pid_t pid_ = -1;
    int output_fd_ = -1;
    bool exited_ = false;
    std::string output_;
};

struct RunResult {
    int exit_code = -1;
    std::string output;  // standard output and error together
};

// Runs the program to its end (bounded by `limit`, then killed) and collects its output.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace kestrin::testing
