// Which leftovers of cut-off pack downloads go once every pack is in place:
// what no pack of the manifest can continue; never a name that is not ours.

#include "sync/partial_packs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "named_rows.h"
#include "test_support.h"

namespace kestrin::sync {
namespace {

namespace fs = std::filesystem;

// Sixty-four characters, as many as a BLAKE3 digest has in hex. A_SUM and B_SUM are what a.pak and
// b.pak list in the test; OLD_SUM is listed for x.download alone, so a record that carries it for
// b.pak no longer matches.
const std::string A_SUM(64, 'a');
const std::string B_SUM(64, 'b');
const std::string OLD_SUM(64, '0');

// The validator is the same in each record, so two records differ by their checksum line alone.
std::string record_for(const std::string& blake3) {
    return "blake3 " + blake3 + "\nvalidator \"v1\"\n";
}

struct Leftovers {
    std::string name;
    // The content given for a folder is ignored; the test puts a file of its own in it.
    std::map<std::string, std::string> files;  // a name ending in '/' is a folder
    std::set<std::string> kept;
};

const Leftovers ROWS[] = {
    {"partial of a dropped pack",
     {{"gone.pak.download", "half"}, {"gone.pak.download.resume", record_for(A_SUM)}},
     {}},
    {"partial of a listed pack with its checksum",
     {{"a.pak.download", "half"}, {"a.pak.download.resume", record_for(A_SUM)}},
     {"a.pak.download", "a.pak.download.resume"}},
    {"record for a changed checksum",
     {{"b.pak.download", "half"}, {"b.pak.download.resume", record_for(OLD_SUM)}},
     {}},
    {"partial without its record", {{"a.pak.download", "half"}}, {}},
    {"record without its partial", {{"a.pak.download.resume", record_for(A_SUM)}}, {}},
    {"foreign names like ours",
     {{"notes.download.txt", "x"},
      {"a.pak.downloaded", "x"},
      {"a.pak.resume", "x"},
      {".download", "x"},
      {".download.resume", "x"},
      {"gone.pak.download.resume.bak", "x"},
      {"gone.pak.download/", ""}},
     {"notes.download.txt", "a.pak.downloaded", "a.pak.resume", ".download", ".download.resume",
      "gone.pak.download.resume.bak", "gone.pak.download/"}},
    {"a pack named like a partial",
     {{"x.download", "a whole pack"}, {"a.pak", "pack a"}, {"manifest.pb", ""}},
     {"x.download", "a.pak", "manifest.pb"}},
};

class PartialPacks : public ::testing::TestWithParam<Leftovers> {};

TEST_P(PartialPacks, OnlyWhatNoPackCanContinueGoes) {
    const Leftovers& row = GetParam();
    testing::TempDir data;
    for (const auto& [name, content] : row.files) {
        // The folder gets a file so that the last check can tell an untouched folder from one that
        // was emptied or made anew.
        if (name.ends_with('/')) {
            fs::create_directories(data / name);
            testing::write_text(data / name / "inside", "x");
        } else {
            testing::write_text(data / name, content);
        }
    }
    const auto pack = [](const std::string& name, const std::string& blake3) {
        proto::DataPack listed;
        listed.name = name;
        listed.checksum_blake3 = blake3;
        return listed;
    };
    // Read as a partial, x.download would belong to a pack x, which is not listed; being listed
    // itself, it has to stay.
    const std::vector<proto::DataPack> packs = {pack("a.pak", A_SUM), pack("b.pak", B_SUM),
                                                pack("x.download", OLD_SUM)};

    remove_orphaned_partials(data.path(), packs);

    std::set<std::string> left;
    // The slash marks folders as the rows do. The walk does not descend, so what is inside a
    // folder is not seen here.
    for (const auto& entry : fs::directory_iterator(data.path())) {
        left.insert(entry.path().filename().string() + (entry.is_directory() ? "/" : ""));
    }
    // Equal sets fail both ways: when a kept name is gone and when a leftover survives.
    EXPECT_EQ(left, row.kept);
    if (row.kept.contains("gone.pak.download/")) {
        EXPECT_TRUE(fs::exists(data / "gone.pak.download" / "inside"));
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, PartialPacks, ::testing::ValuesIn(ROWS), testing::RowName{});

}  // namespace
}  // namespace kestrin::sync
