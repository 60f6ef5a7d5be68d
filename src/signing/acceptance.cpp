#include "signing/acceptance.h"

#include <algorithm>

#include "signing/sequence_record.h"

namespace kestrin::signing {

Expected<Envelope> check_signed_file(const Trust& trust, std::string_view file,
                                     std::string_view signature_file, SignedKind kind,
                                     std::string_view channel, std::uint64_t lowest_sequence) {
    auto parsed = parse_signature_file(signature_file);
    if (!parsed) return fail(parsed.error());
    if (std::ranges::find(trust.keys, parsed->key) == trust.keys.end()) {
        return fail("signed by " + format_public_key(parsed->key) + ", a key that is not trusted");
    }
    if (!verify_signature(parsed->key, parsed->envelope_bytes, parsed->signature)) {
        return fail("the signature does not match its envelope");
    }
    const Envelope& envelope = parsed->envelope;
    if (envelope.kind != kind) {
        return fail("the signature is for a " + std::string(kind_name(envelope.kind)) + ", not a " +
                    std::string(kind_name(kind)));
    }
    if (envelope.channel != channel) {
        return fail("the signature is for the channel '" + envelope.channel + "', not '" +
                    std::string(channel) + "'");
    }
    const Envelope actual = describe_file(file, kind, std::string(channel), 1, 1);
    if (envelope.size != actual.size || envelope.blake3_hex != actual.blake3_hex) {
        return fail("the file (" + std::to_string(actual.size) + " bytes, BLAKE3 " +
                    actual.blake3_hex + ") is not the signed one (" +
                    std::to_string(envelope.size) + " bytes, BLAKE3 " + envelope.blake3_hex + ")");
    }
    if (trust.now() - trust.clock_skew.count() > envelope.expires) {
        return fail("the signature expired at " + utc_text(envelope.expires));
    }
    if (envelope.sequence < lowest_sequence) {
        return fail("sequence " + std::to_string(envelope.sequence) +
                    " is older than the accepted " + std::to_string(lowest_sequence) +
                    " (a replayed signature)");
    }
    return envelope;
}

std::expected<void, Refusal> accept_signed_file(const Trust& trust,
                                                const std::filesystem::path& record_folder,
                                                std::string_view file,
                                                std::string_view signature_file, SignedKind kind,
                                                std::string_view channel) {
    if (!is_channel_name(channel)) {
        return std::unexpected(
            Refusal{Refusal::Kind::Rule, "'" + std::string(channel) + "' is not a channel name"});
    }
    const auto record = record_file(record_folder, kind, channel, trust.keys);
    const auto record_refusal = [&record](RecordFailure failure) {
        const auto refusal_kind = failure.kind == RecordFailure::Kind::Damaged
                                      ? Refusal::Kind::RecordDamaged
                                      : Refusal::Kind::RecordInaccessible;
        return std::unexpected(Refusal{refusal_kind, std::move(failure.message), record});
    };
    auto accepted_before = read_accepted_sequence(record);
    if (!accepted_before) return record_refusal(std::move(accepted_before.error()));
    auto envelope = check_signed_file(trust, file, signature_file, kind, channel, *accepted_before);
    if (!envelope) return std::unexpected(Refusal{Refusal::Kind::Rule, envelope.error()});
    if (envelope->sequence > *accepted_before) {
        // Without the record a later replay of this older signature would pass.
        if (auto recorded = record_accepted_sequence(record, envelope->sequence); !recorded) {
            return record_refusal(std::move(recorded.error()));
        }
    }
    return {};
}

}  // namespace kestrin::signing
