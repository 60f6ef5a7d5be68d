#include "signing/sequence_record.h"

#include <algorithm>
#include <charconv>

#include "platform/paths.h"
#include "storage/blake3.h"
#include "storage/durable_write.h"
#include "storage/reading.h"

namespace kestrin::signing {
std::filesystem::path record_file(const std::filesystem::path& folder, SignedKind kind,
                                  std::string_view channel,
                                  const std::vector<PublicKey>& trusted_keys) {
    std::vector<PublicKey> keys = trusted_keys;
    std::ranges::sort(keys, {}, &PublicKey::bytes);
    std::string bytes;
    for (const auto& key : keys) bytes.append(key.bytes.begin(), key.bytes.end());
    return folder / (std::string(kind_name(kind)) + "." + std::string(channel) + "." +
                     storage::blake3_hex(bytes).substr(0, 16));
}

Expected<std::uint64_t> read_accepted_sequence(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) && !ec) return 0;
    auto text = storage::read_file(path);
    if (!text) return fail("reading " + platform::path_display(path) + ": " + text.error());
    std::uint64_t value = 0;
    const std::string_view digits = std::string_view(*text).substr(0, text->find('\n'));
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size() ||
        *text != std::string(digits) + "\n") {
        return fail("the record " + platform::path_display(path) + " is damaged");
    }
    return value;
}

Status record_accepted_sequence(const std::filesystem::path& path, std::uint64_t sequence) {
    const auto folder = path.parent_path();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec)
        return fail("creating " + platform::path_display(folder) + ": " + system_error_text(ec));
    if (auto written = storage::write_file_atomically(path, std::to_string(sequence) + "\n");
        !written) {
        return fail("writing " + platform::path_display(path) + ": " +
                    system_error_text(written.error()));
    }
    return {};
}

}  // namespace kestrin::signing
