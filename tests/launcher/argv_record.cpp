#include "argv_record.h"

#include <charconv>
#include <chrono>
#include <thread>

#include "platform/process.h"
#include "test_support.h"

namespace kestrin::testing {
namespace {

// "kind <length>:<bytes>\n" items, back to back.
std::optional<ArgvRecord> parse(const std::string& text) {
    ArgvRecord record;
    bool has_cwd = false;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto space = text.find(' ', at);
        const auto colon = text.find(':', at);
        if (space == std::string::npos || colon == std::string::npos || colon < space) return {};
        const std::string kind = text.substr(at, space - at);
        std::size_t length = 0;
        const auto parsed = std::from_chars(text.data() + space + 1, text.data() + colon, length);
        if (parsed.ec != std::errc() || parsed.ptr != text.data() + colon) return {};
        if (colon + 1 + length + 1 > text.size() || text[colon + 1 + length] != '\n') return {};
        std::string bytes = text.substr(colon + 1, length);
        if (kind == "cwd") {
            record.cwd = std::move(bytes);
            has_cwd = true;
        } else if (kind == "console") {
            record.console = std::move(bytes);
        } else if (kind == "arg") {
            record.arguments.push_back(std::move(bytes));
        } else {
            return {};
        }
        at = colon + 1 + length + 1;
    }
    if (!has_cwd) return {};
    return record;
}

}  // namespace

std::filesystem::path argv_recorder_path() {
    auto self = platform::current_executable();
    if (!self) return {};
#ifdef _WIN32
    return self->parent_path() / "kestrin_argv_recorder.exe";
#else
    return self->parent_path() / "kestrin_argv_recorder";
#endif
}

std::optional<ArgvRecord> wait_for_argv_record(const std::filesystem::path& file) {
    // The record is renamed into place whole, but a file that has just
    // appeared may not open yet (Wine still holds it a moment after the
    // rename): any failed read is tried again until the deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (true) {
        if (auto text = try_read_text(file)) {
            if (auto record = parse(*text)) return record;
        }
        if (std::chrono::steady_clock::now() > deadline) return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace kestrin::testing
