/*
 * Converts a Manifest to and from the Protocol Buffers wire format, in memory and without a
 * protobuf library. Decoding walks a Reader over the input: each message loop takes a key,
 * switches on its field number and hands the value to a read_ helper or to skip_field, while
 * nested packs and releases run the same kind of loop over just their payload. Encoding goes the
 * other way, building each nested message with its own Writer before the outer one adds the key
 * and length. Errors travel up as Status or Expected with the field name added on the way, and the
 * two public functions also turn exceptions into errors.
 */
#include "sync/proto/manifest.h"

#include <algorithm>
#include <cstddef>
#include <exception>

#include "platform/unicode.h"

namespace kestrin::sync::proto {
namespace {

// The values are the numbers stored in the low three bits of a key: Reader::key casts to this type
// and Writer::key casts from it, so they must not be renumbered.
enum class WireType : std::uint8_t {
    varint = 0,
    fixed64 = 1,
    length_delimited = 2,
    start_group = 3,
    end_group = 4,
    fixed32 = 5,
};

const char* wire_type_name(WireType type) {
    switch (type) {
        case WireType::varint:
            return "varint";
        case WireType::fixed64:
            return "64-bit";
        case WireType::length_delimited:
            return "length-delimited";
        case WireType::start_group:
            return "start-group";
        case WireType::end_group:
            return "end-group";
        case WireType::fixed32:
            return "32-bit";
    }
    return "?";
}

// How deep unknown groups may nest: 100 levels in the top-level message, one
// level fewer inside each nested message.
constexpr int kTopLevelNestingBudget = 100;

// Reader::key never returns field 0, so a Key it produced always holds a number from 1 to
// 536870911 (2^29-1).
struct Key {
    std::uint32_t field = 0;
    WireType wire_type = WireType::varint;
};

// Reads the wire format from a byte range; every read checks the bounds.
class Reader {
  public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    // Equality is enough because pos_ never passes the end: each advance is checked against the
    // bytes left.
    bool at_end() const { return pos_ == bytes_.size(); }

    // Seven bits per byte, lowest group first, with the high bit meaning that more follows: AC 02
    // gives 0x2C + (2 << 7) = 300. Padded forms such as 80 00 for 0 are accepted. After a failure
    // the position is not restored, so the caller must give up on the message.
    Expected<std::uint64_t> varint() {
        std::uint64_t value = 0;
        for (int index = 0; index < 10; ++index) {
            if (at_end()) return fail("truncated varint");
            const auto byte = static_cast<std::uint8_t>(bytes_[pos_++]);
            // The tenth byte carries bit 63 only; anything more overflows 64 bits.
            if (index == 9 && byte > 1) return fail("varint overflows 64 bits");
            value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * index);
            if ((byte & 0x80) == 0) return value;
        }
        return fail("varint overflows 64 bits");  // unreachable: index 9 returns above
    }

    Expected<Key> key() {
        auto value = varint();
        if (!value) return fail("reading a field key: " + value.error());
        // With this bound the shifted field number fits 32 bits, so the cast below loses nothing.
        if (*value > 0xFFFFFFFFu) {
            return fail("invalid field key " + std::to_string(*value) + ": above 4294967295");
        }
        // The low three bits are the wire type and the rest the field number: key 50 is 6 << 3 |
        // 2, field 6 with a length-delimited value.
        const auto wire = static_cast<std::uint8_t>(*value & 0x7);
        const auto field = static_cast<std::uint32_t>(*value >> 3);
        // Rejected before the cast, so the switches over WireType only meet its named values.
        if (wire > 5) {
            return fail("invalid wire type " + std::to_string(wire) + " for field " +
                        std::to_string(field));
        }
        if (field == 0) return fail("invalid field number 0");
        return Key{field, static_cast<WireType>(wire)};
    }

    // The payload of a length-delimited field.
    Expected<std::string_view> payload() {
        auto length = varint();
        if (!length) return fail("reading a length: " + length.error());
        const std::size_t remaining = bytes_.size() - pos_;
        // Compared with the bytes left instead of adding the length to pos_: a hostile length near
        // 2^64 would wrap that sum. Once it passes, the cast to size_t is lossless.
        if (*length > remaining) {
            return fail("length " + std::to_string(*length) + " runs past the end of the input (" +
                        std::to_string(remaining) + " bytes left)");
        }
        // A view into the input, not a copy; whoever keeps the data must copy it while the input
        // is still alive.
        const std::string_view out = bytes_.substr(pos_, static_cast<std::size_t>(*length));
        pos_ += out.size();
        return out;
    }

    Status skip(std::size_t count) {
        if (count > bytes_.size() - pos_) return fail("truncated fixed-size value");
        pos_ += count;
        return {};
    }

  private:
    // Not owned: the bytes must outlive the reader and every payload view taken from it.
    std::string_view bytes_;
    std::size_t pos_ = 0;
};

// Declared ahead because skip_field and skip_group call each other, once per level of nesting.
Status skip_field(Reader& reader, Key key, int budget);

// Skips an unknown group up to and including its matching end-group key. The
// loop ends with the input: every key read consumes at least one byte.
Status skip_group(Reader& reader, std::uint32_t field, int budget) {
    for (;;) {
        auto inner = reader.key();
        // Input that ends inside the group lands here as a truncated varint, so a group without
        // its end key is an error.
        if (!inner) return fail(inner.error());
        if (inner->wire_type == WireType::end_group) {
            if (inner->field != field) {
                return fail("end-group key of field " + std::to_string(inner->field) +
                            " closes the group of field " + std::to_string(field));
            }
            return {};
        }
        // The budget falls by one per level, not per field, so a group may hold any number of
        // siblings but the recursion depth stays bounded.
        if (auto skipped = skip_field(reader, *inner, budget - 1); !skipped) return skipped;
    }
}

Status skip_field(Reader& reader, Key key, int budget) {
    // Checked for every wire type, not just groups: a group opened with budget 1 may only be
    // empty, since any field inside it arrives here with 0.
    if (budget <= 0) return fail("groups nested too deeply");
    switch (key.wire_type) {
        case WireType::varint:
            if (auto value = reader.varint(); !value) {
                return fail("field " + std::to_string(key.field) + ": " + value.error());
            }
            return {};
        case WireType::fixed64:
            return reader.skip(8);
        case WireType::fixed32:
            return reader.skip(4);
        case WireType::length_delimited:
            // The payload is stepped over without looking inside, so unknown strings are not
            // checked for UTF-8 and unknown messages cost no budget.
            if (auto payload = reader.payload(); !payload) {
                return fail("field " + std::to_string(key.field) + ": " + payload.error());
            }
            return {};
        case WireType::start_group:
            return skip_group(reader, key.field, budget);
        // skip_group consumes the end keys of the groups it opened, so one that gets here has no
        // open group in this message.
        case WireType::end_group:
            return fail("end-group key of field " + std::to_string(key.field) + " without a group");
    }
    return fail("invalid wire type");
}

Status expect_wire_type(Key key, WireType expected, const char* field_name) {
    if (key.wire_type == expected) return {};
    return fail(std::string(field_name) + ": wire type " + wire_type_name(key.wire_type) +
                ", expected " + wire_type_name(expected));
}

Status read_string(Reader& reader, Key key, const char* field_name, std::string& out) {
    if (auto checked = expect_wire_type(key, WireType::length_delimited, field_name); !checked) {
        return checked;
    }
    auto payload = reader.payload();
    if (!payload) return fail(std::string(field_name) + ": " + payload.error());
    // Checked before the assignment, so a failed read leaves the previous value of `out` in place.
    if (!platform::is_valid_utf8(*payload))
        return fail(std::string(field_name) + ": invalid UTF-8");
    // Replaces what an earlier occurrence stored, even with an empty string; this is how the last
    // one wins.
    out.assign(*payload);
    return {};
}

Status read_uint64(Reader& reader, Key key, const char* field_name, std::uint64_t& out) {
    if (auto checked = expect_wire_type(key, WireType::varint, field_name); !checked)
        return checked;
    auto value = reader.varint();
    if (!value) return fail(std::string(field_name) + ": " + value.error());
    out = *value;
    return {};
}

// A field added to the schema later: launchers that predate it skip it as an
// unknown field whatever its wire type, and so does this one unless it comes
// as the varint it is.
Status read_added_uint64(Reader& reader, Key key, int budget, const char* field_name,
                         std::uint64_t& out) {
    // Skipping leaves `out` as it was: 0 if the field has not been seen, or the value of an
    // earlier varint occurrence. A varint that is itself malformed still fails the decode.
    if (key.wire_type != WireType::varint) return skip_field(reader, key, budget);
    return read_uint64(reader, key, field_name, out);
}

// Uppercase digits do not count. Passing this test also proves the text is ASCII, which is why the
// caller needs no UTF-8 check.
bool is_lowercase_hex_digest(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// The client index's digest, added later: used only when it is one (64
// lowercase hex digits). Anything else in its place, whatever its wire type,
// means no client index, as for a release without the field; the manifest
// still decodes, as it does for a launcher that predates the field.
Status read_added_digest(Reader& reader, Key key, int budget, const char* field_name,
                         std::string& out) {
    if (key.wire_type != WireType::length_delimited) return skip_field(reader, key, budget);
    auto payload = reader.payload();
    if (!payload) return fail(std::string(field_name) + ": " + payload.error());
    // Text that is not a digest clears `out` instead of leaving it, so a bad later occurrence also
    // discards a good earlier one.
    out = is_lowercase_hex_digest(*payload) ? std::string(*payload) : std::string();
    return {};
}

// Expects a default-constructed `pack`: a field missing from the input is simply not written, and
// no field is required. Fields may come in any order; `budget` matters only for skipping.
Status decode_data_pack(std::string_view bytes, int budget, DataPack& pack) {
    Reader reader(bytes);
    while (!reader.at_end()) {
        auto key = reader.key();
        if (!key) return fail(key.error());
        Status field;
        switch (key->field) {
            case 1:
                field = read_string(reader, *key, "DataPack.name", pack.name);
                break;
            case 2:
                field = read_string(reader, *key, "DataPack.pack_version", pack.pack_version);
                break;
            case 3:
                field = read_string(reader, *key, "DataPack.checksum_blake3", pack.checksum_blake3);
                break;
            case 4:
                field = read_uint64(reader, *key, "DataPack.compressed_size", pack.compressed_size);
                break;
            case 5:
                field =
                    read_uint64(reader, *key, "DataPack.uncompressed_size", pack.uncompressed_size);
                break;
            case 6:
                field = read_added_uint64(reader, *key, budget, "DataPack.download_size",
                                          pack.download_size);
                break;
            default:
                field = skip_field(reader, *key, budget);
                break;
        }
        // The first bad field ends the decode; the reader may have stopped in the middle of a
        // value, so going on would misread the bytes after it.
        if (!field) return field;
    }
    return {};
}

// Works like decode_data_pack, with the same need for a fresh `release`. The case numbers must
// match those in encode_game_release.
Status decode_game_release(std::string_view bytes, int budget, GameRelease& release) {
    Reader reader(bytes);
    while (!reader.at_end()) {
        auto key = reader.key();
        if (!key) return fail(key.error());
        Status field;
        switch (key->field) {
            case 1:
                field = read_string(reader, *key, "GameRelease.platform", release.platform);
                break;
            case 2:
                field = read_string(reader, *key, "GameRelease.version", release.version);
                break;
            case 3:
                field = read_string(reader, *key, "GameRelease.archive_path", release.archive_path);
                break;
            case 4:
                field = read_string(reader, *key, "GameRelease.checksum_blake3",
                                    release.checksum_blake3);
                break;
            case 5:
                field = read_uint64(reader, *key, "GameRelease.compressed_size",
                                    release.compressed_size);
                break;
            case 6:
                field = read_string(reader, *key, "GameRelease.executable", release.executable);
                break;
            case 7:
                field = read_added_uint64(reader, *key, budget, "GameRelease.download_size",
                                          release.download_size);
                break;
            case 8:
                field = read_added_digest(reader, *key, budget, "GameRelease.client_index_blake3",
                                          release.client_index_blake3);
                break;
            default:
                field = skip_field(reader, *key, budget);
                break;
        }
        if (!field) return field;
    }
    return {};
}

// Appends one element of a repeated message field, decoded from exactly its payload.
template <class Message, class Decode>
Status read_element(Reader& reader, Key key, const char* field_name, int budget,
                    std::vector<Message>& out, Decode decode) {
    if (auto checked = expect_wire_type(key, WireType::length_delimited, field_name); !checked) {
        return checked;
    }
    auto payload = reader.payload();
    if (!payload) return fail(std::string(field_name) + ": " + payload.error());
    // Tested before decoding and growing the vector: the 65536th entry is still accepted, the
    // 65537th is an error.
    if (out.size() >= MAX_MANIFEST_ENTRIES) {
        return fail(std::string(field_name) + ": more than " +
                    std::to_string(MAX_MANIFEST_ENTRIES) + " entries");
    }
    Message element;
    // A nested message starts one level lower, so unknown groups inside a pack or release begin
    // with a budget of 99.
    if (auto decoded = decode(*payload, budget - 1, element); !decoded) {
        // The element is not in the vector yet, so the size is its zero-based index: a fault in
        // the third pack reads "Manifest.packs[2]: ...".
        return fail(std::string(field_name) + "[" + std::to_string(out.size()) +
                    "]: " + decoded.error());
    }
    out.push_back(std::move(element));
    return {};
}

// Empty input is valid and leaves the manifest at its defaults. Packs and releases may be
// interleaved; each list keeps its own order of arrival.
Status decode_manifest_into(std::string_view bytes, Manifest& manifest) {
    constexpr int budget = kTopLevelNestingBudget;
    Reader reader(bytes);
    while (!reader.at_end()) {
        auto key = reader.key();
        if (!key) return fail(key.error());
        Status field;
        switch (key->field) {
            case 1:
                field = read_string(reader, *key, "Manifest.version", manifest.version);
                break;
            case 2:
                field = read_uint64(reader, *key, "Manifest.generated_at", manifest.generated_at);
                break;
            case 3:
                // Repeated fields append, while a repeated scalar such as the version overwrites.
                field = read_element(reader, *key, "Manifest.packs", budget, manifest.packs,
                                     decode_data_pack);
                break;
            case 6:
                field = read_element(reader, *key, "Manifest.releases", budget, manifest.releases,
                                     decode_game_release);
                break;
            default:
                field = skip_field(reader, *key, budget);
                break;
        }
        if (!field) return field;
    }
    return {};
}

// Encoding: fields in ascending number order; empty strings and zero integers
// are left out, as proto3 does.
class Writer {
  public:
    // The mirror of Reader::varint: 300 is written as AC 02. Zero still takes one byte, which an
    // empty payload needs for its length.
    void varint(std::uint64_t value) {
        while (value >= 0x80) {
            out_.push_back(static_cast<char>((value & 0x7F) | 0x80));
            value >>= 7;
        }
        out_.push_back(static_cast<char>(value));
    }

    void key(std::uint32_t field, WireType wire_type) {
        varint((static_cast<std::uint64_t>(field) << 3) | static_cast<std::uint64_t>(wire_type));
    }

    // Writes the field even when the payload is empty: field 3 with nothing in it becomes 1A 00.
    // Leaving out defaults is up to string() and uint64().
    void bytes(std::uint32_t field, std::string_view payload) {
        key(field, WireType::length_delimited);
        varint(payload.size());
        out_.append(payload);
    }

    void string(std::uint32_t field, std::string_view text) {
        if (!text.empty()) bytes(field, text);
    }

    void uint64(std::uint32_t field, std::uint64_t value) {
        if (value == 0) return;
        key(field, WireType::varint);
        varint(value);
    }

    // Moves the buffer out, so this is the last call on a writer.
    std::string take() { return std::move(out_); }

  private:
    std::string out_;
};

// Returns the bare message; the key and length come from Writer::bytes in encode_manifest. The
// numbers must match the cases in decode_data_pack.
std::string encode_data_pack(const DataPack& pack) {
    Writer writer;
    writer.string(1, pack.name);
    writer.string(2, pack.pack_version);
    writer.string(3, pack.checksum_blake3);
    writer.uint64(4, pack.compressed_size);
    writer.uint64(5, pack.uncompressed_size);
    writer.uint64(6, pack.download_size);
    return writer.take();
}

std::string encode_game_release(const GameRelease& release) {
    Writer writer;
    writer.string(1, release.platform);
    writer.string(2, release.version);
    writer.string(3, release.archive_path);
    writer.string(4, release.checksum_blake3);
    writer.uint64(5, release.compressed_size);
    writer.string(6, release.executable);
    writer.uint64(7, release.download_size);
    writer.string(8, release.client_index_blake3);
    return writer.take();
}

}  // namespace

Expected<Manifest> decode_manifest(std::string_view bytes) {
    // Strings and vectors grow while decoding and report failed allocation by throwing; caught
    // here, it reaches the caller as an ordinary error.
    try {
        Manifest manifest;
        if (auto decoded = decode_manifest_into(bytes, manifest); !decoded) {
            // The partly filled manifest is dropped, so a caller gets a whole manifest or an
            // error.
            return fail(decoded.error());
        }
        return manifest;
    } catch (const std::exception& error) {
        return fail(std::string("out of memory: ") + error.what());
    }
}

Expected<std::string> encode_manifest(const Manifest& manifest) {
    try {
        Writer writer;
        writer.string(1, manifest.version);
        writer.uint64(2, manifest.generated_at);
        // Elements are written even when every field is a default: the count matters.
        for (const auto& pack : manifest.packs) writer.bytes(3, encode_data_pack(pack));
        // The temporary string lives until the end of the statement, long enough for bytes() to
        // copy it through its view.
        for (const auto& release : manifest.releases) writer.bytes(6, encode_game_release(release));
        return writer.take();
    } catch (const std::exception& error) {
        return fail(std::string("the output buffer cannot grow: ") + error.what());
    }
}

}  // namespace kestrin::sync::proto
