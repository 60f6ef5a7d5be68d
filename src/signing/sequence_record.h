#pragma once
// The highest sequence number accepted so far for each kind and channel, kept
// under the download root as {folder}/{kind}.{channel}.{keys}: the number in
// decimal and a line end. Replaced atomically, so a crash leaves the old
// number or the new one.
//
// {keys} names the set of trusted keys (16 hex digits of a digest over them):
// a launcher built with another set starts a new record, so rotating keys
// after a leak also clears any number a leaked key pushed up. Expiry bounds
// what an old signature can still do meanwhile.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "signing/envelope.h"

namespace kestrin::signing {

std::filesystem::path record_file(const std::filesystem::path& folder, SignedKind kind,
                                  std::string_view channel,
                                  const std::vector<PublicKey>& trusted_keys);

// Why the record could not serve. Either way nothing is accepted: a record
// that is lost or unreadable must not reopen old signatures.
struct RecordFailure {
    enum class Kind {
        Damaged,       // it holds anything but a number and a line end
        Inaccessible,  // it cannot be read or written, or is not a file of its own
    };
    Kind kind;
    std::string message;  // "reading {path}: …", "the record {path} is damaged", …
};

// 0 when nothing was accepted yet.
std::expected<std::uint64_t, RecordFailure> read_accepted_sequence(
    const std::filesystem::path& record);

// Replaces the record with `sequence`; fails as Inaccessible.
std::expected<void, RecordFailure> record_accepted_sequence(const std::filesystem::path& record,
                                                            std::uint64_t sequence);

}  // namespace kestrin::signing
