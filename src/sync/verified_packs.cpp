/*
 * Turns the record of verified packs into text and back, and keeps that text in the data folder.
 * Encoding and decoding mirror each other, so a change to the order or form of the fields has to
 * be made in both. Decoding stops at the first line it cannot accept and gives an error instead of
 * a partial record. read_verified_packs turns that error into an empty record, for which
 * full_check_due answers true.
 */
#include "sync/verified_packs.h"

#include <charconv>
#include <limits>
#include <vector>

#include "config/download_root.h"
#include "platform/portable_names.h"
#include "storage/durable_write.h"
#include "storage/reading.h"

namespace kestrin::sync {
namespace {

// The line end is part of the match, so a version such as 10 is not taken for 1.
constexpr std::string_view kHeader = "kestrin verified packs 1\n";
constexpr std::string_view kFullCheck = "full-check ";
constexpr std::string_view ROTATION = "rotation ";
// A manifest at its size bound, with every name at its longest, stays below.
constexpr std::uint64_t kMaxRecordBytes = std::uint64_t{32} << 20;

// Decimal without a sign or leading zeros.
template <class Number>
std::optional<Number> parse_number(std::string_view text) {
    // Together with the check for "-0" this leaves one spelling per number: "0" and "-5" pass,
    // "007" does not.
    if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
    if (text.size() > 1 && text.front() == '-' && text[1] == '0') return std::nullopt;
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars reports a value out of range as an error and stops at the first foreign
    // character, so "12x" is caught by the end pointer.
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool is_lower_hex_digest(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// Splits off the text up to the next blank.
std::optional<std::string_view> next_field(std::string_view& line) {
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    const std::string_view field = line.substr(0, blank);
    line.remove_prefix(blank + 1);
    return field;
}

// Takes seven fields off the front and treats all that remains as the name, so a name may hold
// blanks: after the digest, "my pack.dat" stays whole. Two blanks in a row give an empty field,
// which no check accepts.
Expected<std::pair<std::string, VerifiedPack>> parse_pack_line(std::string_view line) {
    std::string_view fields[7];
    for (std::string_view& field : fields) {
        auto taken = next_field(line);
        if (!taken) return fail("a pack line has too few fields");
        field = *taken;
    }
    VerifiedPack pack;
    const auto size = parse_number<std::uint64_t>(fields[0]);
    const auto modified = parse_number<std::int64_t>(fields[1]);
    const auto changed = parse_number<std::int64_t>(fields[2]);
    const auto device = parse_number<std::uint64_t>(fields[3]);
    const auto id_high = parse_number<std::uint64_t>(fields[4]);
    const auto id_low = parse_number<std::uint64_t>(fields[5]);
    if (!size || !modified || !changed || !device || !id_high || !id_low) {
        return fail("a pack line has a field that is not a number");
    }
    if (!is_lower_hex_digest(fields[6])) return fail("a pack line has no BLAKE3 digest");
    if (!platform::is_local_name(line)) return fail("a pack line has no plain file name");
    // Filled by position: the order here, the order of the fields in the line and the order in
    // encode_verified_packs must stay the same.
    pack.facts = {*size, *modified, *changed, *device, *id_high, *id_low};
    pack.blake3_hex = std::string(fields[6]);
    return std::pair{std::string(line), std::move(pack)};
}

}  // namespace

std::string encode_verified_packs(const VerifiedPacks& record) {
    std::string text(kHeader);
    if (record.full_check) {
        text += kFullCheck;
        text += std::to_string(*record.full_check);
        text += '\n';
    }
    if (record.rotation) {
        text += ROTATION;
        text += *record.rotation;
        text += '\n';
    }
    // The map is walked in name order, so equal records give equal text.
    for (const auto& [name, pack] : record.packs) {
        const storage::FileFacts& facts = pack.facts;
        for (const std::string& number :
             {std::to_string(facts.size), std::to_string(facts.modified_ns),
              std::to_string(facts.changed_ns), std::to_string(facts.device),
              std::to_string(facts.id_high), std::to_string(facts.id_low)}) {
            text += number;
            text += ' ';
        }
        text += pack.blake3_hex;
        text += ' ';
        text += name;
        text += '\n';
    }
    return text;
}

Expected<VerifiedPacks> decode_verified_packs(std::string_view text) {
    if (!text.starts_with(kHeader)) return fail("not a record of verified packs, version 1");
    text.remove_prefix(kHeader.size());
    VerifiedPacks record;
    // The full-check line, then the rotation line, may come before the packs.
    enum class Expect { full_check, rotation, packs } expect = Expect::full_check;
    while (!text.empty()) {
        // A last line cut short is refused here, before its shortened name or number could pass as
        // a whole one.
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) return fail("the last line has no line end");
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        // The expected kind only moves forward. A second full-check line, or one after the
        // rotation, falls through to parse_pack_line and fails there for too few fields.
        if (expect == Expect::full_check && line.starts_with(kFullCheck)) {
            line.remove_prefix(kFullCheck.size());
            record.full_check = parse_number<std::int64_t>(line);
            if (!record.full_check) return fail("the full-check time is not a number");
            expect = Expect::rotation;
            continue;
        }
        if (expect != Expect::packs && line.starts_with(ROTATION)) {
            line.remove_prefix(ROTATION.size());
            if (!platform::is_local_name(line)) return fail("the rotation names no pack");
            record.rotation = std::string(line);
            expect = Expect::packs;
            continue;
        }
        expect = Expect::packs;
        auto pack = parse_pack_line(line);
        if (!pack) return fail(pack.error());
        // insert leaves an existing entry alone and reports false, which is how a repeated name
        // shows.
        if (!record.packs.insert(std::move(*pack)).second) return fail("a pack is listed twice");
    }
    return record;
}

VerifiedPacks read_verified_packs(const std::filesystem::path& data_dir) {
    const auto text = storage::read_file(config::DataFolder{data_dir}.verified_packs(),
                                         kMaxRecordBytes, storage::Entry::own_file);
    // A missing file and a failed read end the same way, as an empty record without an error.
    if (!text) return {};
    auto record = decode_verified_packs(*text);
    return record ? std::move(*record) : VerifiedPacks{};
}

Status write_verified_packs(const std::filesystem::path& data_dir, const VerifiedPacks& record) {
    const auto written = storage::write_file_atomically(
        config::DataFolder{data_dir}.verified_packs(), encode_verified_packs(record));
    if (!written) return fail(system_error_text(written.error()));
    return {};
}

bool full_check_due(const VerifiedPacks& record, std::chrono::system_clock::time_point now) {
    if (!record.full_check) return true;
    const auto last =
        std::chrono::system_clock::time_point(std::chrono::seconds(*record.full_check));
    // With a 14-day interval, a check exactly 14 days old is due and one of 13 days is not. A time
    // 5 hours ahead of the clock makes the first difference negative and is tolerated; one 2 days
    // ahead is due.
    return now - last >= FULL_CHECK_INTERVAL || last - now > std::chrono::days(1);
}

}  // namespace kestrin::sync
