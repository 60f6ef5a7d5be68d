#include "signing/envelope.h"

#include <array>
#include <charconv>
#include <ctime>
#include <limits>
#include <vector>

#include "platform/calendar.h"
#include "storage/blake3.h"

namespace kestrin::signing {
namespace {

constexpr std::string_view kMagic = "kestrin-envelope 1";
constexpr std::size_t kMaxChannel = 64;
constexpr std::uint64_t kMaxNumber = std::numeric_limits<std::int64_t>::max();

bool is_lower_hex(std::string_view text) {
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

Expected<std::uint64_t> parse_number(std::string_view text) {
    if (text.empty() || (text.size() > 1 && text.front() == '0')) return fail("not a number");
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value > kMaxNumber) {
        return fail("not a number");
    }
    return value;
}

// The lines of `text`, each without its LF; fails when the text does not end in one.
Expected<std::vector<std::string_view>> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        if (end == std::string_view::npos) return fail("the last line has no line end");
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    return lines;
}

// The value of "<field> <value>", or an error naming the field.
Expected<std::string_view> field_value(std::string_view line, std::string_view field) {
    if (!line.starts_with(field) || line.size() <= field.size() || line[field.size()] != ' ') {
        return fail("expected the field '" + std::string(field) + "'");
    }
    return line.substr(field.size() + 1);
}

}  // namespace

std::string_view kind_name(SignedKind kind) {
    return kind == SignedKind::manifest ? "manifest" : "feed";
}

bool is_channel_name(std::string_view text) {
    if (text.empty() || text.size() > kMaxChannel || text == "." || text == "..") return false;
    for (const char c : text) {
        const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                           (c >= 'A' && c <= 'Z') || c == '.' || c == '_' || c == '-';
        if (!plain) return false;
    }
    return true;
}

Envelope describe_file(std::string_view file, SignedKind kind, std::string channel,
                       std::uint64_t sequence, std::int64_t expires) {
    return Envelope{kind,   std::move(channel), file.size(), storage::blake3_hex(file), sequence,
                    expires};
}

Expected<std::string> encode_envelope(const Envelope& envelope) {
    if (!is_channel_name(envelope.channel)) {
        return fail("the channel '" + envelope.channel +
                    "' must be 1 to 64 letters, digits, '.', '_' or '-'");
    }
    if (envelope.blake3_hex.size() != 64 || !is_lower_hex(envelope.blake3_hex)) {
        return fail("the digest must be 64 lower-case hex digits");
    }
    if (envelope.size > kMaxNumber) return fail("the size is too large");
    if (envelope.sequence == 0 || envelope.sequence > kMaxNumber) {
        return fail("the sequence number must be between 1 and 2^63-1");
    }
    if (envelope.expires <= 0) return fail("the expiry time must be after 1970");
    std::string text;
    text += kMagic;
    text += "\nkind ";
    text += kind_name(envelope.kind);
    text += "\nchannel " + envelope.channel;
    text += "\nsize " + std::to_string(envelope.size);
    text += "\nblake3 " + envelope.blake3_hex;
    text += "\nsequence " + std::to_string(envelope.sequence);
    text += "\nexpires " + std::to_string(envelope.expires);
    text += "\n";
    return text;
}

Expected<Envelope> decode_envelope(std::string_view text) {
    auto lines = split_lines(text);
    if (!lines) return fail("envelope: " + lines.error());
    if (lines->size() != 7 || (*lines)[0] != kMagic) {
        return fail("envelope: not a version 1 envelope of seven lines");
    }
    Envelope envelope;
    const auto& line = *lines;
    auto kind = field_value(line[1], "kind");
    auto channel = field_value(line[2], "channel");
    auto size = field_value(line[3], "size");
    auto digest = field_value(line[4], "blake3");
    auto sequence = field_value(line[5], "sequence");
    auto expires = field_value(line[6], "expires");
    for (const auto* value : {&kind, &channel, &size, &digest, &sequence, &expires}) {
        if (!*value) return fail("envelope: " + value->error());
    }
    if (*kind == "manifest") {
        envelope.kind = SignedKind::manifest;
    } else if (*kind == "feed") {
        envelope.kind = SignedKind::feed;
    } else {
        return fail("envelope: unknown kind '" + std::string(*kind) + "'");
    }
    envelope.channel = std::string(*channel);
    envelope.blake3_hex = std::string(*digest);
    auto size_number = parse_number(*size);
    auto sequence_number = parse_number(*sequence);
    auto expires_number = parse_number(*expires);
    if (!size_number || !sequence_number || !expires_number) {
        return fail("envelope: size, sequence and expires must be decimal numbers");
    }
    envelope.size = *size_number;
    envelope.sequence = *sequence_number;
    envelope.expires = static_cast<std::int64_t>(*expires_number);
    // One check for every field rule: the canonical encoding must give the same bytes.
    auto canonical = encode_envelope(envelope);
    if (!canonical) return fail("envelope: " + canonical.error());
    if (*canonical != text) return fail("envelope: not in canonical form");
    return envelope;
}

Expected<std::string> make_signature_file(const Envelope& envelope, const PrivateKey& key) {
    auto bytes = encode_envelope(envelope);
    if (!bytes) return fail(bytes.error());
    auto signature = key.sign(*bytes);
    if (!signature) return fail(signature.error());
    return *bytes + "signature " + format_public_key(key.public_key()) + " " +
           base64_encode(signature->data(), signature->size()) + "\n";
}

Expected<SignatureFile> parse_signature_file(std::string_view text) {
    // The signature line is the last one; everything before it is the envelope.
    if (!text.ends_with('\n')) return fail("the signature file does not end with a line end");
    const auto start = text.substr(0, text.size() - 1).rfind('\n');
    if (start == std::string_view::npos) return fail("the signature file has no envelope");
    const std::string_view envelope_bytes = text.substr(0, start + 1);
    const std::string_view line = text.substr(start + 1, text.size() - start - 2);

    auto value = field_value(line, "signature");
    if (!value) return fail("the signature file's last line is not a signature");
    const auto space = value->find(' ');
    if (space == std::string_view::npos) return fail("the signature line has no key and signature");
    auto key = parse_public_key(value->substr(0, space));
    if (!key) return fail("the signature line's key: " + key.error());
    auto signature = base64_decode_exact<64>(value->substr(space + 1));
    if (!signature) return fail("the signature line's signature: " + signature.error());
    auto envelope = decode_envelope(envelope_bytes);
    if (!envelope) return fail(envelope.error());
    return SignatureFile{std::string(envelope_bytes), std::move(*envelope), *key, *signature};
}

std::string utc_text(std::int64_t seconds) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    const std::tm utc = platform::utc_calendar(time);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
    return text;
}

}  // namespace kestrin::signing
