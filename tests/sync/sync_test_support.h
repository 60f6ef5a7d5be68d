#pragma once
// What the sync tests share: readable events in failure messages, manifest
// builders, and a picture of a folder's files.

#include <gmock/gmock.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "net/http_client.h"
#include "storage/blake3.h"
#include "sync/events.h"
#include "sync/proto/manifest.h"

namespace kestrin::sync {

// gtest prints events through these when an assertion fails.
void PrintTo(const CheckingVersion&, std::ostream* out);
void PrintTo(const VerifyingFiles&, std::ostream* out);
void PrintTo(const UpToDate&, std::ostream* out);
void PrintTo(const Downloading& event, std::ostream* out);
void PrintTo(const Installing& event, std::ostream* out);
void PrintTo(const Updated& event, std::ostream* out);
void PrintTo(const SyncError& event, std::ostream* out);
void PrintTo(const RunProgress& event, std::ostream* out);

}  // namespace kestrin::sync

namespace kestrin::testing {

// A Status that succeeded; a failure shows its text.
MATCHER(Succeeds, "succeeds") {
    if (!arg) *result_listener << "which failed with \"" << arg.error() << "\"";
    return arg.has_value();
}

// A Status that failed with exactly this text.
MATCHER_P(FailsWith, message, "fails with \"" + std::string(message) + "\"") {
    if (arg) {
        *result_listener << "which succeeded";
        return false;
    }
    *result_listener << "which failed with \"" << arg.error() << "\"";
    return arg.error() == message;
}

inline sync::proto::DataPack pack_of(const std::string& name, const std::string& label,
                                     const std::string& content) {
    return {name, label, storage::blake3_hex(content), 0, 0, 0};
}

// Every regular file and link under `folder`, by path relative to it, with its
// content (a link's target for links).
std::map<std::string, std::string> files_under(const std::filesystem::path& folder);

// The launcher's HTTP set-up with three tries and waits of a few
// milliseconds between them (whatever the delay asked for), so that failing
// cases stay quick.
net::HttpClientOptions quick_retries();

// The events, each download's chunks folded into its last event, so that a
// test does not depend on how the body was cut into reads. Checks on the way
// that no chunk is empty and `total` never falls below `done`.
std::vector<sync::SyncEvent> fold_downloads(const std::vector<sync::SyncEvent>& events);

}  // namespace kestrin::testing
