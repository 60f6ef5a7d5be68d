// The client index bytes: an index parses back as written, and the parser
// refuses every index that is not exactly one of this version with names the
// extractor would accept.
#include "delta/client_index.h"

#include <gtest/gtest.h>

#include <functional>

#include "delta/chunker.h"
#include "named_rows.h"

namespace kestrin::delta {
namespace {

// Repeats one byte through the digest, so every digest in an index can be told apart at a glance.
// They are not digests of real content.
storage::Blake3Digest digest_of(std::uint8_t value) {
    storage::Blake3Digest digest{};
    digest.fill(value);
    return digest;
}

// Three chunks, a folder, an executable made of two chunks, two files that
// share one chunk and an empty file.
ClientIndex small_index() {
    // The valid base that the refusal rows damage one field at a time, so it has to satisfy every
    // rule of the parser. Many rows refer to its entries and chunks by position; adding or moving
    // one changes their error texts and byte offsets.
    ClientIndex index;
    index.archive_digest = digest_of(0x11);
    // Each chunk gives its length, stored length, stored offset and digest. The offsets stay 0
    // because the parser works them out.
    index.chunks = {{MIN_CHUNK_BYTES + 10, 9000, 0, digest_of(1)},
                    {300, 120, 0, digest_of(2)},
                    {5, 14, 0, digest_of(3)}};
    using Kind = ClientEntry::Kind;
    // Entries are sorted by the bytes of their path, so "ñandú" comes last: its first UTF-8 byte
    // is 0xC3, above every ASCII letter. Each file size is the sum of its chunks; for bin/game
    // that is MIN_CHUNK_BYTES + 10 + 300.
    index.entries = {
        {"bin", Kind::Folder, 0, {}, {}},
        {"bin/game", Kind::ExecutableFile, MIN_CHUNK_BYTES + 310, digest_of(4), {0, 1}},
        {"data/a.txt", Kind::File, 5, digest_of(5), {2}},
        {"data/copy.txt", Kind::File, 5, digest_of(5), {2}},
        {"data/empty", Kind::File, 0, digest_of(6), {}},
        {"ñandú", Kind::Folder, 0, {}, {}},
    };
    return index;
}

TEST(ClientIndex, AnIndexParsesBackAsWrittenWithItsChunkFileLaidOut) {
    const std::string bytes = encode_client_index(small_index());
    auto parsed = parse_client_index(bytes);
    ASSERT_TRUE(parsed) << parsed.error();
    ClientIndex expected = small_index();
    // Stored chunks lie one after another, so each offset is the sum of the stored lengths before
    // it: 9000, then 9000 + 120 = 9120. The file ends at 9120 + 14 = 9134.
    expected.chunks[1].stored_offset = 9000;
    expected.chunks[2].stored_offset = 9120;
    expected.chunk_file_size = 9134;
    EXPECT_EQ(*parsed, expected);

    // An index without chunks or entries is valid and is not mistaken for a damaged one.
    auto empty = parse_client_index(encode_client_index({}));
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(empty->entries.empty());
}

// Overwrites four bytes in little-endian order, the lowest first: 8192 becomes 00 20 00 00. The
// string must already reach at + 4, since nothing here makes it longer.
void set_u32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// One way to spoil small_index(). A hook left as {} is an empty std::function, which the test
// checks for before calling.
struct Refusal {
    std::string name;
    // Either edits the index before it is encoded, or the bytes after.
    std::function<void(ClientIndex&)> edit_index;
    // Needed for damage that a ClientIndex cannot express, such as a wrong magic, a count that
    // does not fit the bytes, or an unknown kind.
    std::function<void(std::string&)> edit_bytes;
    // Matched as a prefix, so a row names the rule that must refuse it without repeating the full
    // message.
    std::string error_start;
};

class ClientIndexRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(ClientIndexRefusal, TheParserRefusesIt) {
    const Refusal& row = GetParam();
    ClientIndex index = small_index();
    // The index is edited before encoding, so its counts and totals are written to match the edit
    // and the parser gets as far as the rule under test. Byte edits come after encoding, so
    // nothing corrects them.
    if (row.edit_index) row.edit_index(index);
    std::string bytes = encode_client_index(index);
    if (row.edit_bytes) row.edit_bytes(bytes);
    auto parsed = parse_client_index(bytes);
    ASSERT_FALSE(parsed);
    EXPECT_TRUE(parsed.error().starts_with(row.error_start)) << parsed.error();
}

// The chunk table starts right after the header, and a chunk's length is its first field, so
// writing here changes the length of chunk 0.
const std::size_t FIRST_CHUNK = CLIENT_INDEX_HEADER_BYTES;
// The kind byte of the first entry ("bin").
const std::size_t FIRST_KIND = CLIENT_INDEX_HEADER_BYTES + 3 * CLIENT_CHUNK_ENTRY_BYTES + 2 + 3;

// A row has to break only the rule it names, or an earlier check would answer with another
// message. The counts show two separate limits: MAX_CLIENT_ENTRIES itself, 262144, is an allowed
// count that the bytes do not back up, while 262145 is refused as more than a client holds.
// Repeating a path counts as out of order, because paths must strictly increase.
const Refusal REFUSALS[] = {
    {"empty", {}, [](std::string& b) { b.clear(); }, "the client index is shorter"},
    {"magic", {}, [](std::string& b) { b[0] = 'X'; }, "not a client index"},
    {"version", {}, [](std::string& b) { set_u32(b, 8, 2); }, "client index format version 2"},
    {"rule", {}, [](std::string& b) { set_u32(b, 16, 8192); }, "the client index was cut with"},
    {"cut short", {}, [](std::string& b) { b.pop_back(); }, "entry 5 is cut short"},
    {"extra byte", {}, [](std::string& b) { b.push_back('\0'); }, "the client index has bytes"},
    {"chunk count beyond the bytes",
     {},
     [](std::string& b) { set_u32(b, 64, MAX_CLIENT_CHUNKS); },
     "the client index announces 524288 chunks"},
    {"entry count beyond the bytes",
     {},
     [](std::string& b) { set_u32(b, 68, MAX_CLIENT_ENTRIES); },
     "the client index announces 262144 entries"},
    // Bounded by what a client holds, whatever the index's size in bytes.
    {"more chunks than a client holds",
     {},
     [](std::string& b) { set_u32(b, 64, 0xFFFFFFFF); },
     "the client index is beyond what a client holds: it lists 4294967295 chunks"},
    {"more entries than a client holds",
     {},
     [](std::string& b) { set_u32(b, 68, MAX_CLIENT_ENTRIES + 1); },
     "the client index is beyond what a client holds: it lists 262145 files and folders"},
    {"files larger than a client holds",
     [](ClientIndex& i) {
         // One full-size chunk named over and over: a few MB of index for a 128 GiB file.
         i.chunks[0].length = MAX_CHUNK_BYTES;
         // Dividing the limit by the largest chunk and adding one gives the fewest full chunks
         // that go past it.
         const std::size_t count = MAX_CLIENT_BYTES / MAX_CHUNK_BYTES + 1;
         i.entries[1].chunks.assign(count, 0);
         // The size has to equal the sum of the chunks, or the row would stop at the size check.
         // The cast makes the product 64 bits wide even where size_t is 32.
         i.entries[1].size = std::uint64_t{count} * MAX_CHUNK_BYTES;
     },
     {},
     "the client index is beyond what a client holds: its files add up to more than the 128 GiB"},
    {"chunk file size", {}, [](std::string& b) { b[56] ^= 1; }, "the stored chunks add up"},
    {"too large",
     {},
     [](std::string& b) { b.resize(MAX_CLIENT_INDEX_BYTES + 1); },
     "the client index is larger"},
    {"unknown kind", {}, [](std::string& b) { b[FIRST_KIND] = 3; }, "entry 0 has the unknown kind"},
    {"zero length", {}, [](std::string& b) { set_u32(b, FIRST_CHUNK, 0); }, "chunk 0 has a length"},
    {"chunk over the maximum",
     {},
     [](std::string& b) { set_u32(b, FIRST_CHUNK, MAX_CHUNK_BYTES + 1); },
     "chunk 0 has a length"},
    {"stored length zero",
     [](ClientIndex& i) { i.chunks[1].stored_length = 0; },
     {},
     "chunk 1 has a stored length"},
    {"stored length over the bound",
     [](ClientIndex& i) { i.chunks[1].stored_length = MAX_STORED_CHUNK_BYTES + 1; },
     {},
     "chunk 1 has a stored length"},
    {"parent folder",
     [](ClientIndex& i) { i.entries[2].path = "data/../a.txt"; },
     {},
     "entry 2 has the path"},
    {"absolute", [](ClientIndex& i) { i.entries[0].path = "/bin"; }, {}, "entry 0 has the path"},
    {"backslash",
     [](ClientIndex& i) { i.entries[2].path = "data\\a.txt"; },
     {},
     "entry 2 has the path"},
    {"device name",
     [](ClientIndex& i) { i.entries[2].path = "data/con.txt"; },
     {},
     "entry 2 has the path"},
    {"drive", [](ClientIndex& i) { i.entries[0].path = "C:"; }, {}, "entry 0 has the path"},
    {"empty path", [](ClientIndex& i) { i.entries[0].path = ""; }, {}, "entry 0 has the path"},
    {"empty part",
     [](ClientIndex& i) { i.entries[2].path = "data//a.txt"; },
     {},
     "entry 2 has the path"},
    {"path too long",
     [](ClientIndex& i) { i.entries[5].path = std::string(MAX_CLIENT_PATH_BYTES + 1, 'z'); },
     {},
     "entry 5 has the path"},
    {"out of order",
     [](ClientIndex& i) { std::swap(i.entries[2], i.entries[3]); },
     {},
     "entry 3 ('data/a.txt') is out of order"},
    {"repeated",
     [](ClientIndex& i) { i.entries[3].path = "data/a.txt"; },
     {},
     "entry 3 ('data/a.txt') is out of order"},
    {"inside a file",
     [](ClientIndex& i) {
         // Inserted right behind bin/game, where it sorts correctly, so the row reaches the rule
         // about files as parents and not the one about order.
         i.entries.insert(i.entries.begin() + 2, {"bin/game/x", ClientEntry::Kind::Folder});
     },
     {},
     "the entry 'bin/game/x' lies inside the file 'bin/game'"},
    {"chunk not listed",
     [](ClientIndex& i) { i.entries[2].chunks = {3}; },
     {},
     "entry 2 names chunk 3"},
    {"short chunk before the last",
     [](ClientIndex& i) {
         // Chunk 1 has 300 bytes, below the minimum, which is allowed only for the last chunk of a
         // file. Swapping the two keeps the sum at MIN_CHUNK_BYTES + 310, so the size still agrees
         // and only the position is wrong.
         i.entries[1].chunks = {1, 0};
     },
     {},
     "entry 1 has a short chunk"},
    {"size disagrees",
     [](ClientIndex& i) { i.entries[2].size = 6; },
     {},
     "entry 2 ('data/a.txt') has chunks of 5 bytes"},
};

INSTANTIATE_TEST_SUITE_P(Rows, ClientIndexRefusal, ::testing::ValuesIn(REFUSALS),
                         testing::RowName{});

}  // namespace
}  // namespace kestrin::delta
