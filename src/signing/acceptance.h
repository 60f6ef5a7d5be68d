#pragma once
// The launcher's rule for a signed file (the content manifest or the update
// feed) and its detached signature file. The file is accepted only when
//
//   - a trusted key made the signature over the envelope,
//   - the envelope names the expected kind and channel,
//   - its size and BLAKE3 digest are the file's,
//   - it has not expired (allowing the trust's clock skew),
//   - its sequence number is not lower than the highest accepted before.
//
// Anything else is refused with the reason.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "signing/envelope.h"
#include "signing/trust.h"

namespace kestrin::signing {

// The rule alone; `lowest_sequence` is the highest accepted so far.
Expected<Envelope> check_signed_file(const Trust& trust, std::string_view file,
                                     std::string_view signature_file, SignedKind kind,
                                     std::string_view channel, std::uint64_t lowest_sequence);

// Why accept_signed_file did not accept a file.
struct Refusal {
    enum class Kind {
        // The file or its signature breaks the rule: what the server sent.
        Rule,
        // The record of accepted sequence numbers is damaged, or cannot be
        // read or written (sequence_record.h): a fault of this computer, not
        // of the server. The file is refused all the same.
        RecordDamaged,
        RecordInaccessible,
    };
    Kind kind = Kind::Rule;
    std::string message;
    // The record's file, for the record's kinds.
    std::filesystem::path record = {};
};

// The rule with the record of accepted sequence numbers in `record_folder`:
// reads it, checks, and raises it to the accepted envelope's sequence.
std::expected<void, Refusal> accept_signed_file(const Trust& trust,
                                                const std::filesystem::path& record_folder,
                                                std::string_view file,
                                                std::string_view signature_file, SignedKind kind,
                                                std::string_view channel);

}  // namespace kestrin::signing
