/*
 * Keeps the last accepted sequence number in a small text file, one for each kind, channel and set
 * of trusted keys. record_file works out the file's name, read_accepted_sequence reads the number
 * back and record_accepted_sequence replaces it. Nothing is cached between calls, and a bad record
 * comes back as Damaged or Inaccessible, never as 0, so a caller can tell it from a first run.
 */
#include "signing/sequence_record.h"

#include <algorithm>
#include <charconv>

#include "platform/paths.h"
#include "storage/blake3.h"
#include "storage/durable_write.h"
#include "storage/file.h"
#include "storage/file_facts.h"
#include "storage/reading.h"

namespace kestrin::signing {
std::filesystem::path record_file(const std::filesystem::path& folder, SignedKind kind,
                                  std::string_view channel,
                                  const std::vector<PublicKey>& trusted_keys) {
    std::vector<PublicKey> keys = trusted_keys;
    // Sorted by key bytes so that the same keys listed in another order give the same file name; a
    // key listed twice still changes it.
    std::ranges::sort(keys, {}, &PublicKey::bytes);
    std::string bytes;
    for (const auto& key : keys) bytes.append(key.bytes.begin(), key.bytes.end());
    return folder / (std::string(kind_name(kind)) + "." + std::string(channel) + "." +
                     storage::blake3_hex(bytes).substr(0, 16));
}

std::expected<std::uint64_t, RecordFailure> read_accepted_sequence(
    const std::filesystem::path& path) {
    using Kind = RecordFailure::Kind;
    // Envelope sequences start at 1, so 0 ranks below any of them.
    if (storage::entry_kind(path) == storage::EntryKind::none) return 0;
    const auto damaged = [&path] {
        return std::unexpected(RecordFailure{
            Kind::Damaged, "the record " + platform::path_display(path) + " is damaged"});
    };
    // No number is this long: damaged, without reading it.
    constexpr std::uint64_t max_bytes = 64;
    if (const auto facts = storage::file_facts(path); facts && facts->size > max_bytes) {
        return damaged();
    }
    // A FIFO or a link planted here is neither waited on nor followed.
    auto text = storage::read_file(path, max_bytes, storage::Entry::own_file);
    if (!text) return std::unexpected(RecordFailure{Kind::Inaccessible, text.error()});
    std::uint64_t value = 0;
    const std::string_view digits = std::string_view(*text).substr(0, text->find('\n'));
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Rebuilding the text catches what the parse lets through: "7\n" passes, while "7" without its
    // line end or "7\n8\n" does not. A number too large for 64 bits fails through error, and
    // "7x\n" through end.
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size() ||
        *text != std::string(digits) + "\n") {
        return damaged();
    }
    return value;
}

std::expected<void, RecordFailure> record_accepted_sequence(const std::filesystem::path& path,
                                                            std::uint64_t sequence) {
    using Kind = RecordFailure::Kind;
    const auto folder = path.parent_path();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        return std::unexpected(RecordFailure{
            Kind::Inaccessible,
            "creating " + platform::path_display(folder) + ": " + system_error_text(ec)});
    }
    // The old number is not looked at here, so a smaller sequence would replace a larger one;
    // callers must compare first.
    if (auto written = storage::write_file_atomically(path, std::to_string(sequence) + "\n");
        !written) {
        return std::unexpected(RecordFailure{
            Kind::Inaccessible,
            "writing " + platform::path_display(path) + ": " + system_error_text(written.error())});
    }
    return {};
}

}  // namespace kestrin::signing
