/*
 * Gives the sync tests readable events, fast HTTP retries, and two results that are easy to
 * compare: a folder as a map and an event list without its chunk noise. The PrintTo overloads sit
 * in the events' own namespace because gtest finds them by argument-dependent lookup. The helpers
 * keep no state between calls.
 */
#include "sync_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "test_support.h"

namespace kestrin::sync {

void PrintTo(const CheckingVersion&, std::ostream* out) {
    *out << "CheckingVersion";
}
void PrintTo(const VerifyingFiles&, std::ostream* out) {
    *out << "VerifyingFiles";
}
void PrintTo(const UpToDate&, std::ostream* out) {
    *out << "UpToDate";
}
void PrintTo(const Downloading& event, std::ostream* out) {
    *out << "Downloading{" << event.name << ", " << event.done << "/" << event.total << "}";
}
void PrintTo(const Installing& event, std::ostream* out) {
    *out << "Installing{" << event.name << "}";
}
// With one pack and two client files restored this prints "Updated{2, restored maps.pak client(2
// files)}"; with nothing restored, just "Updated{2}".
void PrintTo(const Updated& event, std::ostream* out) {
    *out << "Updated{" << event.version;
    if (!event.restored.empty()) {
        *out << ", restored";
        for (const std::string& pack : event.restored.packs) *out << " " << pack;
        if (event.restored.client) *out << " client(" << event.restored.client_files << " files)";
    }
    *out << "}";
}
void PrintTo(const SyncError& event, std::ostream* out) {
    *out << "SyncError{" << event.message << ", critical=" << event.critical << "}";
}
void PrintTo(const RunProgress& event, std::ostream* out) {
    *out << "RunProgress{" << event.done << "/" << event.total << ", " << event.bytes_per_second
         << " B/s}";
}

}  // namespace kestrin::sync

namespace kestrin::testing {

net::HttpClientOptions quick_retries() {
    net::HttpClientOptions options;
    options.retry.attempts = 3;
    options.retry.first_delay = std::chrono::milliseconds(1);
    options.retry.max_delay = std::chrono::milliseconds(4);
    options.retry.jitter = 0;
    // Replaces the real wait and caps it again, so even a delay of 2 seconds costs 5 ms.
    options.retry.sleep = [](std::chrono::milliseconds delay) {
        std::this_thread::sleep_for(std::min(delay, std::chrono::milliseconds(5)));
    };
    return options;
}

// A missing folder gives the same empty map as an empty one, and plain subfolders leave no entry.
std::map<std::string, std::string> files_under(const std::filesystem::path& folder) {
    std::map<std::string, std::string> files;
    if (!std::filesystem::exists(folder)) return files;
    for (const auto& item : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string relative = item.path().lexically_relative(folder).generic_string();
        // Links are tested first because is_regular_file() follows them: a link to a file would
        // otherwise be listed with the file's content. The iterator does not descend into linked
        // folders.
        if (item.is_symlink()) {
            files[relative] = "-> " + std::filesystem::read_symlink(item.path()).string();
        } else if (item.is_regular_file()) {
            files[relative] = read_text(item.path());
        }
    }
    return files;
}

// Chunks of one name with done at 100, 250, 250 and 400 fold into two events, 250 and 400: the
// repeated 250 does not go further, so it opens a new download.
std::vector<sync::SyncEvent> fold_downloads(const std::vector<sync::SyncEvent>& events) {
    std::vector<sync::SyncEvent> folded;
    for (const sync::SyncEvent& event : events) {
        const auto* chunk = std::get_if<sync::Downloading>(&event);
        if (chunk != nullptr) {
            EXPECT_GT(chunk->done, 0u);
            EXPECT_GE(chunk->total, chunk->done);
        }
        // Compares with the last folded event, so an event of another kind in between also ends a
        // download.
        const auto* previous =
            folded.empty() ? nullptr : std::get_if<sync::Downloading>(&folded.back());
        // A chunk that does not go further starts the next download of the same name.
        if (chunk != nullptr && previous != nullptr && previous->name == chunk->name &&
            chunk->done > previous->done) {
            folded.back() = event;
        } else {
            folded.push_back(event);
        }
    }
    return folded;
}

}  // namespace kestrin::testing
