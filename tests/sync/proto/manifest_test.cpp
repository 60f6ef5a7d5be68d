/*
 * Holds the manifest codec to the protobuf wire format, with protoc's own output as the reference.
 * Records built by hand are encoded and decoded against fixture bytes, and short byte strings
 * spelled out in the tests reach what the fixtures do not: repeated scalars, wrong wire types,
 * malformed input and the limits on nesting and entries. To follow those bytes, a key is the field
 * number times 8 plus the wire type, so 0x1a is field 3 with a length (3 * 8 + 2).
 */
#include "sync/proto/manifest.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>

// protoc's encoding of the text-format fixtures, made at build time.
#include "empty.inc"
#include "extended.inc"
#include "full.inc"
#include "full_before_sizes.inc"
#include "worked_example.inc"

namespace kestrin::sync::proto {
namespace {

using namespace std::string_literals;

// Takes unsigned values so that bytes from 0x80 up can be listed without a narrowing error; a zero
// byte is kept like the rest. A value above 0xff would lose its high bits.
std::string bytes(std::initializer_list<unsigned> values) {
    std::string out;
    for (unsigned value : values) out.push_back(static_cast<char>(value));
    return out;
}

std::string hex(std::string_view data) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    // The unsigned char matters: where char is signed, a byte such as 0xff would be negative and
    // index before the start of digits.
    for (unsigned char c : data) {
        out += digits[c >> 4];
        out += digits[c & 0xF];
        out += ' ';
    }
    return out;
}

DataPack pack_named(std::string name) {
    DataPack pack;
    pack.name = std::move(name);
    return pack;
}

// The record that fixtures/full.txtpb describes.
Manifest full_manifest() {
    Manifest manifest;
    manifest.version = "2024.06.1 — edición";
    manifest.generated_at = std::numeric_limits<std::uint64_t>::max();
    manifest.packs.push_back({"core.pak", "7",
                              "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262", 1,
                              300, 1});
    // A pack with only defaults still has to appear, as key and length 0 (0x1a 0x00); dropping it
    // would shift the next one.
    manifest.packs.push_back({});
    // The s suffix keeps the zero byte and the b after it; a plain literal would end at a.
    // 4294967296 is 2^32, one more than 32 bits hold.
    manifest.packs.push_back({"core.pak", "a\0b"s, "", 0, 4294967296, 0});
    manifest.releases.push_back({"windows_x86_64", "1.2.3", "client/kestrin-1.2.3.tar.zst",
                                 std::string(64, '0'), 127, "bin/Kestrin Online.exe", 5000000000,
                                 std::string(64, '1')});
    manifest.releases.push_back({"linux_x86_64", "", "", "", 0, "ñandú/juego", 0});
    return manifest;
}

TEST(ManifestCodec, WorkedExampleEncodesToTheDocumentedBytes) {
    Manifest manifest;
    manifest.version = "1";
    manifest.packs.push_back(pack_named("a"));
    // 0x0a 0x01 0x31 is field 1, length 1, "1"; 0x1a 0x03 opens a pack of three bytes, which hold
    // its own field 1, length 1, "a".
    const std::string expected = bytes({0x0a, 0x01, 0x31, 0x1a, 0x03, 0x0a, 0x01, 0x61});

    auto encoded = encode_manifest(manifest);
    ASSERT_TRUE(encoded) << encoded.error();
    EXPECT_EQ(hex(*encoded), hex(expected));
    EXPECT_EQ(hex(protoc_worked_example), hex(expected));

    auto decoded = decode_manifest(expected);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, manifest);
}

// Both directions against protoc: our decoder reads protoc's bytes into the
// expected record, and our encoder writes exactly protoc's bytes (field order,
// defaults left out, empty repeated elements kept).
TEST(ManifestCodec, MatchesProtocInBothDirections) {
    struct Case {
        const char* fixture;
        std::string_view protoc_bytes;
        Manifest expected;
    };
    const Case cases[] = {
        {"empty", protoc_empty, Manifest{}},
        {"full", protoc_full, full_manifest()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        auto decoded = decode_manifest(c.protoc_bytes);
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(*decoded, c.expected);

        auto encoded = encode_manifest(c.expected);
        ASSERT_TRUE(encoded) << encoded.error();
        EXPECT_EQ(hex(*encoded), hex(c.protoc_bytes));
    }
    EXPECT_TRUE(protoc_empty.empty());
}

TEST(ManifestCodec, UnknownFieldsAndGroupsAreSkippedAndNotWrittenBack) {
    // protoc_extended holds the full record plus fields that the codec does not know. They leave
    // no trace in the record, so encoding it again gives the plain full bytes, not the extended
    // ones.
    auto decoded = decode_manifest(protoc_extended);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, full_manifest());

    auto encoded = encode_manifest(*decoded);
    ASSERT_TRUE(encoded) << encoded.error();
    EXPECT_EQ(hex(*encoded), hex(protoc_full));
}

// A launcher built before the download sizes decodes a manifest that has them:
// every field it knows comes through and the sizes are only unknown numbers.
TEST(ManifestCodec, SchemaBeforeDownloadSizesReadsAManifestWithThem) {
    const std::string_view text = protoc_full_before_sizes;
    // The newline after compressed_size: 1 keeps that text from matching compressed_size: 127,
    // which is looked up on its own.
    for (const char* known :
         {"name: \"core.pak\"", "compressed_size: 1\n", "uncompressed_size: 300",
          "compressed_size: 127", "executable: \"bin/Kestrin Online.exe\""}) {
        EXPECT_NE(text.find(known), std::string_view::npos) << known << "\n" << text;
    }
    // The indent shows that the numbers sit inside an entry: 6 is the pack's download size and 7
    // the release's, printed by number because the older schema has no name for them.
    EXPECT_NE(text.find("  6: 1\n"), std::string_view::npos) << text;
    EXPECT_NE(text.find("  7: 5000000000\n"), std::string_view::npos) << text;
    EXPECT_EQ(text.find("download_size"), std::string_view::npos) << text;
}

TEST(ManifestCodec, LastOccurrenceWinsAndRepeatedElementsAppendInOrder) {
    // The repeated name sits inside one pack, so b replaces a there, while a second 0x1a key adds
    // a pack rather than merging into the first. The closing empty version counts as an occurrence
    // and clears the "2".
    const std::string input = bytes({
        0x0a, 0x01, '1',                     // version "1"
        0x10, 0x05,                          // generated_at 5
        0x1a, 0x06, 0x0a, 0x01, 'a',         // packs { name "a"
        0x0a, 0x01, 'b',                     //         name "b" }
        0x0a, 0x01, '2',                     // version "2"
        0x1a, 0x04, 0x20, 0x01, 0x20, 0x02,  // packs { compressed_size 1, 2 }
        0x10, 0x07,                          // generated_at 7
        0x0a, 0x00,                          // version ""
    });
    auto decoded = decode_manifest(input);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->version, "");
    EXPECT_EQ(decoded->generated_at, 7u);
    ASSERT_EQ(decoded->packs.size(), 2u);
    EXPECT_EQ(decoded->packs[0], pack_named("b"));
    DataPack second;
    second.compressed_size = 2;
    EXPECT_EQ(decoded->packs[1], second);
}

// The download sizes and the client index's digest came after the first
// schema: with another wire type than their own they are unknown fields, skipped as older launchers
// skip them, and the rest of their entry still counts.
TEST(ManifestCodec, DownloadSizesOfAnotherWireTypeAreSkipped) {
    // Field 6 of a pack shows up as 0x30 (varint), 0x31 (64-bit), 0x32 (length) and 0x35 (32-bit);
    // at the top level 0x32 opens a release instead. An entry's length counts the bytes after it,
    // 3 + 4 + 2 = 9 for pack a, and must change along with the contents.
    const std::string input = bytes({
        0x1a, 0x09, 0x0a, 0x01, 'a',                           // packs { name "a"
        0x32, 0x02, 0x01, 0x02,                                //         6: bytes
        0x30, 0x05,                                            //         download_size 5 }
        0x1a, 0x08, 0x0a, 0x01, 'b',                           // packs { name "b"
        0x35, 0x01, 0x02, 0x03, 0x04,                          //         6: 32-bit }
        0x1a, 0x0c, 0x0a, 0x01, 'c',                           // packs { name "c"
        0x31, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  //         6: 64-bit }
        0x32, 0x11, 0x12, 0x01, '2',                           // releases { version "2"
        0x40, 0x05,                                            //            8: varint
        0x3a, 0x01, 0x07,                                      //            7: bytes
        0x3b, 0x08, 0x01, 0x3c,                                //            7: group { 1: 1 }
        0x3d, 0x01, 0x02, 0x03, 0x04,                          //            7: 32-bit }
    });
    auto decoded = decode_manifest(input);
    ASSERT_TRUE(decoded) << decoded.error();
    ASSERT_EQ(decoded->packs.size(), 3u);
    EXPECT_EQ(decoded->packs[0].name, "a");
    EXPECT_EQ(decoded->packs[0].download_size, 5u);
    EXPECT_EQ(decoded->packs[1], pack_named("b"));
    EXPECT_EQ(decoded->packs[2], pack_named("c"));
    ASSERT_EQ(decoded->releases.size(), 1u);
    EXPECT_EQ(decoded->releases[0].version, "2");
    EXPECT_EQ(decoded->releases[0].download_size, 0u);
    EXPECT_EQ(decoded->releases[0].client_index_blake3, "");
}

// The client index's digest counts only as 64 lowercase hex digits; any
// other payload in its place (not UTF-8, a nested message, a wrong digest)
// leaves the release without an index and the manifest readable.
TEST(ManifestCodec, AClientIndexDigestThatIsNoDigestIsIgnored) {
    const std::string digest(64, 'a');
    // releases { version "2", 8: each of `field8` in turn }
    const auto release_with = [](std::initializer_list<std::string> field8) {
        std::string release = bytes({0x12, 0x01, '2'});
        for (const auto& value : field8) {
            release += bytes({0x42, static_cast<unsigned>(value.size())}) + value;
        }
        return bytes({0x32, static_cast<unsigned>(release.size())}) + release;
    };
    struct Case {
        const char* what;
        std::string input;
        std::string expected;
    };
    // Unlike invalid UTF-8 in a version, a bad value here must not fail the decoding. The last row
    // shows that it does not fall back to the earlier good digest either.
    const Case cases[] = {
        {"a digest", release_with({digest}), digest},
        {"bytes that are not UTF-8", release_with({bytes({0xff, 0xfe, 0x00})}), ""},
        {"a nested message", release_with({bytes({0x08, 0x01, 0x12, 0x01, 'x'})}), ""},
        {"upper-case hex", release_with({std::string(64, 'A')}), ""},
        {"63 digits", release_with({std::string(63, 'a')}), ""},
        {"a digest, then something else (the last counts)", release_with({digest, "zz"}), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto decoded = decode_manifest(c.input);
        ASSERT_TRUE(decoded) << decoded.error();
        ASSERT_EQ(decoded->releases.size(), 1u);
        EXPECT_EQ(decoded->releases[0].version, "2");
        EXPECT_EQ(decoded->releases[0].client_index_blake3, c.expected);
    }
}

// Only a part of the error is compared, chosen to name the field or rule at fault, so that an
// input rejected for some other reason does not pass.
TEST(ManifestCodec, RejectsMalformedInput) {
    struct Case {
        const char* what;
        std::string input;
        const char* error_contains;
    };
    // 0x10 as the fifth key byte lands at bit 32, which gives 2^32. Nine 0xff bytes fill 63 bits,
    // so a tenth may add only bit 63, and 0x02 would be bit 64. 0xed 0xa0 0x80 would decode to the
    // surrogate U+D800. In "field past its element" the two name bytes exist, but beyond the
    // pack's length of 2: a string is held to its element, not to the whole input. The unclosed
    // group runs out where its next key should start, hence "truncated varint".
    const Case cases[] = {
        // A known field with another wire type than its own.
        {"string as varint", bytes({0x08, 0x01}), "Manifest.version: wire type varint"},
        {"integer as bytes", bytes({0x12, 0x00}), "Manifest.generated_at: wire type length"},
        {"message as varint", bytes({0x18, 0x01}), "Manifest.packs: wire type varint"},
        {"message as 32-bit", bytes({0x35, 0, 0, 0, 0}), "Manifest.releases: wire type 32-bit"},
        {"pack field", bytes({0x1a, 0x02, 0x08, 0x01}), "DataPack.name: wire type varint"},
        {"release field", bytes({0x32, 0x02, 0x2a, 0x00}),
         "GameRelease.compressed_size: wire type length"},
        {"known field as group", bytes({0x0b, 0x0c}), "Manifest.version: wire type start-group"},
        // Keys.
        {"field number 0", bytes({0x00}), "field number 0"},
        {"field number 0, bytes", bytes({0x02, 0x00}), "field number 0"},
        {"key 2^32", bytes({0x80, 0x80, 0x80, 0x80, 0x10}), "above 4294967295"},
        {"wire type 6", bytes({0x0e}), "wire type 6"},
        {"wire type 7", bytes({0x3f}), "wire type 7"},
        {"wire type 7 in a pack", bytes({0x1a, 0x01, 0x0f}), "wire type 7"},
        {"truncated key", bytes({0x80}), "truncated varint"},
        // Values.
        {"invalid UTF-8", bytes({0x0a, 0x01, 0xff}), "Manifest.version: invalid UTF-8"},
        {"surrogate in a pack name", bytes({0x1a, 0x05, 0x0a, 0x03, 0xed, 0xa0, 0x80}),
         "DataPack.name: invalid UTF-8"},
        {"truncated UTF-8 in a release", bytes({0x32, 0x03, 0x12, 0x01, 0xc3}),
         "GameRelease.version: invalid UTF-8"},
        {"truncated varint", bytes({0x10, 0x80}), "truncated varint"},
        {"varint over 64 bits",
         bytes({0x10, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02}),
         "overflows 64 bits"},
        {"11-byte varint",
         bytes({0x10, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}),
         "overflows 64 bits"},
        // Lengths.
        {"string past the end", bytes({0x0a, 0x05, 0x31}), "length 5 runs past the end"},
        {"huge length", bytes({0x0a, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}),
         "runs past the end"},
        {"element past the end", bytes({0x1a, 0x05, 0x0a, 0x01, 0x61}), "Manifest.packs: length 5"},
        {"field past its element", bytes({0x1a, 0x02, 0x0a, 0x02, 0x61, 0x62}),
         "Manifest.packs[0]: DataPack.name: length 2 runs past the end"},
        {"unknown bytes past the end", bytes({0x22, 0x05, 0x00}), "field 4: length 5"},
        {"unknown fixed64 truncated", bytes({0x39, 0x00, 0x00}), "truncated"},
        {"unknown fixed32 truncated", bytes({0x3d, 0x00}), "truncated"},
        // Groups.
        {"end group alone", bytes({0x24}), "without a group"},
        {"end group of another field", bytes({0x23, 0x2c}), "end-group key of field 5 closes"},
        {"group never closed", bytes({0x23, 0x08, 0x01}), "truncated varint"},
        {"bad key inside a group", bytes({0x23, 0x0e, 0x24}), "wire type 6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto decoded = decode_manifest(c.input);
        ASSERT_FALSE(decoded) << "decoded although malformed: " << hex(c.input);
        EXPECT_NE(decoded.error().find(c.error_contains), std::string::npos) << decoded.error();
    }
}

TEST(ManifestCodec, AcceptsTheLargestFieldNumberAndLargestVarint) {
    // Field 2^29-1 (key 2^32-8) is unknown and skipped; generated_at is 2^64-1.
    const std::string input = bytes({0xf8, 0xff, 0xff, 0xff, 0x0f, 0x01, 0x10, 0xff, 0xff, 0xff,
                                     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01});
    // The large key is 0xf8 0xff 0xff 0xff 0x0f, with wire type 0 and value 1. The tenth byte of
    // generated_at is 0x01, just bit 63; the overflow row above differs by its 0x02.
    auto decoded = decode_manifest(input);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->generated_at, std::numeric_limits<std::uint64_t>::max());
}

// `depth` unknown groups of field 7 nested inside each other around `inner`.
std::string nested_groups(int depth, const std::string& inner = "") {
    // 0x3b is field 7 with wire type 3, a group start; 0x3c is its end, wire type 4. A level thus
    // costs two bytes.
    return std::string(static_cast<std::size_t>(depth), '\x3b') + inner +
           std::string(static_cast<std::size_t>(depth), '\x3c');
}

// Writes the pack's length as a varint, lowest seven bits first: 100 groups are 200 bytes, written
// 0xc8 0x01. The loop tests inside its body so that a length of 0 still writes one byte.
std::string inside_pack(const std::string& body) {
    std::string out = "\x1a";
    for (std::size_t length = body.size();; length >>= 7) {
        if (length < 0x80) {
            out.push_back(static_cast<char>(length));
            break;
        }
        out.push_back(static_cast<char>((length & 0x7F) | 0x80));
    }
    return out + body;
}

TEST(ManifestCodec, LimitsGroupNesting) {
    struct Case {
        const char* what;
        std::string input;
        bool accepted;
    };
    // The pack itself takes up one level, so 99 groups inside it reach the limit of 100. A value
    // takes one as well: 100 empty groups pass at the top, but 100 with a value in the innermost
    // do not.
    const Case cases[] = {
        {"100 levels at the top", nested_groups(100), true},
        {"101 levels at the top", nested_groups(101), false},
        {"99 levels in a pack", inside_pack(nested_groups(99)), true},
        {"100 levels in a pack", inside_pack(nested_groups(100)), false},
        {"a value inside 99 levels at the top", nested_groups(99, bytes({0x08, 0x01})), true},
        {"a value inside 100 levels at the top", nested_groups(100, bytes({0x08, 0x01})), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto decoded = decode_manifest(c.input);
        EXPECT_EQ(decoded.has_value(), c.accepted)
            << (decoded ? std::string("accepted") : decoded.error());
        // The check above does not stop the test, so the error is read only when there is one.
        if (!c.accepted && !decoded) {
            EXPECT_NE(decoded.error().find("nested"), std::string::npos) << decoded.error();
        }
    }
}

// An empty entry is two bytes on the wire but far more in memory: the count
// is bounded, so a small manifest cannot make decoding allocate gigabytes.
TEST(ManifestCodec, LimitsTheNumberOfEntries) {
    for (const auto& [field, name] : {std::pair{'\x1A', "packs"}, std::pair{'\x32', "releases"}}) {
        std::string at_limit;
        // The braces build a string of two characters, the key and length 0; parentheses would
        // mean a count and a fill character.
        for (std::size_t i = 0; i < MAX_MANIFEST_ENTRIES; ++i) at_limit += std::string{field, '\0'};
        EXPECT_TRUE(decode_manifest(at_limit)) << name;
        const auto over = decode_manifest(at_limit + std::string{field, '\0'});
        ASSERT_FALSE(over) << name;
        EXPECT_EQ(over.error(), "Manifest." + std::string(name) + ": more than " +
                                    std::to_string(MAX_MANIFEST_ENTRIES) + " entries");
    }
}

}  // namespace
}  // namespace kestrin::sync::proto
