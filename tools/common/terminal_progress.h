#pragma once
// Progress of long work on the terminal: a line redrawn in place when standard
// error is a terminal, nothing in between when it is a log file or a pipe.

#include <cstdint>
#include <string>

namespace kestrin::tools {

class TerminalProgress {
  public:
    TerminalProgress();
    ~TerminalProgress();
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;

    // Redraws "{what} {percent}% ({done} of {total})" when something visible changed.
    void update(const std::string& what, std::uint64_t done, std::uint64_t total);
    // Clears the progress line, so that a normal line can follow.
    void clear();

  private:
    bool interactive_;
    bool shown_ = false;
    std::string last_;
};

// "1.5 MiB", "312 B".
std::string human_size(std::uint64_t bytes);

}  // namespace kestrin::tools
