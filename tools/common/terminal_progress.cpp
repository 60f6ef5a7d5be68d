/*
 * Draws one progress line on standard error and formats byte counts for it. update() remembers the
 * text it drew, and clear() erases the line and forgets that text, so the next update draws again
 * even if nothing changed.
 */
#include "terminal_progress.h"

#include <unistd.h>

#include <cstdio>

namespace kestrin::tools {

TerminalProgress::TerminalProgress() : interactive_(::isatty(STDERR_FILENO) == 1) {}

TerminalProgress::~TerminalProgress() {
    clear();
}

void TerminalProgress::update(const std::string& what, std::uint64_t done, std::uint64_t total) {
    if (!interactive_) return;
    // A total of zero counts as finished, which also avoids dividing by zero.
    const unsigned percent = total == 0 ? 100 : static_cast<unsigned>(done * 100 / total);
    std::string line = what + " " + std::to_string(percent) + "% (" + human_size(done) + " of " +
                       human_size(total) + ")";
    if (line == last_) return;
    // Carriage return plus "erase to end of line", so a shorter line leaves no remains of a longer
    // one.
    std::fprintf(stderr, "\r\033[K%s", line.c_str());
    std::fflush(stderr);
    last_ = std::move(line);
    shown_ = true;
}

void TerminalProgress::clear() {
    if (!shown_) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    shown_ = false;
    last_.clear();
}

std::string human_size(std::uint64_t bytes) {
    static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024) return std::to_string(bytes) + " B";
    double value = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    // Stops at the last unit, so larger sizes stay in TiB. 1536 bytes skip the loop and give "1.5
    // KiB".
    while (value >= 1024 && unit + 1 < std::size(kUnits)) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
}

}  // namespace kestrin::tools
