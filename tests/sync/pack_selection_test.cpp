#include "sync/pack_selection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "config/download_root.h"
#include "storage/file_facts.h"
#include "sync_test_support.h"
#include "test_support.h"

namespace kestrin::sync {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::pack_of;

std::vector<std::string> names_of(const std::vector<proto::DataPack>& packs) {
    std::vector<std::string> names;
    for (const auto& pack : packs) names.push_back(pack.name);
    return names;
}

TEST(CorruptedPacks, FindsMissingChangedAndUncheckablePacksInManifestOrder) {
    testing::TempDir data;
    testing::write_text(data / "intact.pak", "intact");
    testing::write_text(data / "changed.pak", "chAnged");
    testing::write_text(data / "upper.pak", "upper");
    testing::write_text(data / "folder.pak" / "inside", "x");
    testing::write_text(data.path().parent_path() / "escape.pak", "escape");

    proto::DataPack upper = pack_of("upper.pak", "1", "upper");
    for (char& c : upper.checksum_blake3) c = static_cast<char>(std::toupper(c));
    const std::vector<proto::DataPack> packs = {
        pack_of("missing.pak", "1", "missing"), pack_of("intact.pak", "1", "intact"),
        pack_of("changed.pak", "1", "changed"), upper, pack_of("folder.pak", "1", ""),
        // Matches a real file outside the folder, but is never looked up.
        pack_of("../escape.pak", "1", "escape")};

    EXPECT_THAT(
        corrupted_packs(packs, data.path()),
        ElementsAre("missing.pak", "changed.pak", "upper.pak", "folder.pak", "../escape.pak"));
}

#ifndef _WIN32
// Only a regular file at a pack's name is read, and no further than its
// download may hold: a FIFO no one writes, a link to a device that never
// ends and a link to an intact copy elsewhere are damaged without being
// waited on, and so is a file larger than the manifest's size.
TEST(CorruptedPacks, OnlyARegularFileAtThePacksNameIsRead) {
    testing::TempDir data;
    testing::TempDir elsewhere;
    testing::write_text(elsewhere / "copy", "intact");
    ASSERT_EQ(::mkfifo((data / "fifo.pak").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", data / "zero.pak");
    std::filesystem::create_symlink(elsewhere / "copy", data / "link.pak");
    testing::write_text(data / "oversized.pak", "intact");
    testing::write_text(data / "intact.pak", "intact");
    auto oversized = pack_of("oversized.pak", "1", "intact");
    oversized.download_size = 5;
    const std::vector<proto::DataPack> packs = {
        pack_of("fifo.pak", "1", "intact"), pack_of("zero.pak", "1", "intact"),
        pack_of("link.pak", "1", "intact"), oversized, pack_of("intact.pak", "1", "intact")};

    EXPECT_THAT(corrupted_packs(packs, data.path()),
                ElementsAre("fifo.pak", "zero.pak", "link.pak", "oversized.pak"));
}
#endif

TEST(CorruptedPacks, SelectionIsByNameSoDoubledEntriesGoTogether) {
    testing::TempDir data;
    testing::write_text(data / "twice.pak", "first");
    const std::vector<proto::DataPack> packs = {pack_of("twice.pak", "1", "first"),
                                                pack_of("other.pak", "1", "other"),
                                                pack_of("twice.pak", "2", "second")};
    const auto damaged = corrupted_packs(packs, data.path());
    ASSERT_THAT(damaged, ElementsAre("other.pak", "twice.pak"));

    const auto selected = select_damaged(packs, damaged);
    ASSERT_EQ(selected.size(), 3u);
    EXPECT_EQ(selected[0], packs[0]);
    EXPECT_EQ(selected[1], packs[1]);
    EXPECT_EQ(selected[2], packs[2]);
}

TEST(ChangedPacks, ComparesLabelsWithTheStoredManifestOnly) {
    testing::TempDir data;
    proto::Manifest cached;
    cached.packs = {pack_of("same.pak", "v1", "s"), pack_of("relabelled.pak", "v1", "r"),
                    pack_of("doubled.pak", "old", "d"), pack_of("doubled.pak", "v1", "d"),
                    pack_of("missing-file.pak", "v1", "m")};
    testing::write_text(data / "manifest.pb", *proto::encode_manifest(cached));

    const std::vector<proto::DataPack> fetched = {
        pack_of("new.pak", "v1", "n"),          pack_of("same.pak", "v1", "changed content"),
        pack_of("relabelled.pak", "v2", "r"),   pack_of("doubled.pak", "v1", "d"),
        pack_of("missing-file.pak", "v1", "m"), pack_of("relabelled.pak", "v1", "r")};

    // The later cached entry of a name wins; no pack file is looked at.
    EXPECT_THAT(names_of(select_changed(fetched, data.path())),
                ElementsAre("new.pak", "relabelled.pak"));
}

TEST(ChangedPacks, WithoutAUsableStoredManifestEveryPackIsSelected) {
    const std::vector<proto::DataPack> fetched = {pack_of("a.pak", "1", "a"),
                                                  pack_of("b.pak", "1", "b")};
    const char* const stored_files[] = {"", "\xff\xff not a manifest", nullptr};
    for (const char* stored : stored_files) {
        testing::TempDir data;
        if (stored != nullptr) testing::write_text(data / "manifest.pb", stored);
        EXPECT_THAT(names_of(select_changed(fetched, data.path())), ElementsAre("a.pak", "b.pak"));
    }
    testing::TempDir none;
    EXPECT_THAT(select_changed({}, none.path()), IsEmpty());
}

TEST(CorruptedPacks, EveryWorkerCountGivesTheSameNamesInManifestOrder) {
    testing::TempDir data;
    std::vector<proto::DataPack> packs;
    std::vector<std::string> expected;
    for (int i = 0; i < 24; ++i) {
        const std::string name = "pack" + std::to_string(i) + ".pak";
        // Sizes that do not follow the manifest order, so the workers take
        // the packs in another order than they are listed.
        const std::string content(static_cast<std::size_t>((i * 7919) % 23) * 40000 + 1,
                                  static_cast<char>('a' + i % 26));
        packs.push_back(pack_of(name, "1", content));
        if (i % 5 == 2) {
            expected.push_back(name);
            if (i % 2 == 0) continue;  // missing
            std::string damaged = content;
            damaged.back() ^= 1;
            testing::write_text(data / name, damaged);
        } else {
            testing::write_text(data / name, content);
        }
    }
    for (unsigned threads : {1u, 2u, 5u, 0u}) {
        EXPECT_EQ(corrupted_packs(packs, data.path(), threads), expected) << threads;
    }
}

// Each pack's file holds other bytes than the manifest's digest says; its
// record entry says the file was intact with facts that differ from the
// file's by the case's change. Only a pack that is hashed is found damaged,
// so the damaged names are the packs the check read.
TEST(IntegrityCheck, ARecordedPackIsReadOnlyWhenItsFactsChanged) {
    struct Case {
        const char* name;
        std::function<void(VerifiedPack&)> change;
        bool hashed;
    };
    const Case cases[] = {
        {"unchanged.pak", [](VerifiedPack&) {}, false},
        {"size.pak", [](VerifiedPack& p) { p.facts.size += 1; }, true},
        {"mtime.pak", [](VerifiedPack& p) { p.facts.modified_ns -= 1; }, true},
        {"ctime.pak", [](VerifiedPack& p) { p.facts.changed_ns -= 1; }, true},
        {"device.pak", [](VerifiedPack& p) { p.facts.device += 1; }, true},
        {"inode.pak", [](VerifiedPack& p) { p.facts.id_low += 1; }, true},
        {"id-high.pak", [](VerifiedPack& p) { p.facts.id_high += 1; }, true},
        {"digest.pak", [](VerifiedPack& p) { p.blake3_hex = storage::blake3_hex("older"); }, true},
    };
    testing::TempDir data;
    std::vector<proto::DataPack> packs;
    VerifiedPacks record;
    std::vector<std::string> hashed;
    for (const Case& c : cases) {
        testing::write_text(data / c.name, "damaged");
        packs.push_back(pack_of(c.name, "1", "intact!"));
        VerifiedPack entry{packs.back().checksum_blake3, *storage::file_facts(data / c.name)};
        c.change(entry);
        record.packs[c.name] = entry;
        if (c.hashed) hashed.push_back(c.name);
    }
    packs.push_back(pack_of("unrecorded.pak", "1", "intact!"));
    testing::write_text(data / "unrecorded.pak", "damaged");
    hashed.push_back("unrecorded.pak");
    record.packs["gone.pak"] = record.packs["unchanged.pak"];  // no longer in the manifest
    record.full_check = 1700000000;

    const auto later = std::chrono::system_clock::now() + std::chrono::minutes(1);
    // The rotation off: what the facts alone decide.
    const IntegrityCheck check =
        check_packs(packs, data.path(), record, CheckDepth::changed_only, later, 0, 0);
    EXPECT_EQ(check.damaged, hashed);
    EXPECT_THAT(check.verified.packs, ElementsAre(::testing::Key("unchanged.pak")));
    EXPECT_EQ(check.verified.full_check, 1700000000);
    EXPECT_EQ(check.verified.rotation, std::nullopt);

    // With it, the trusted pack is read in its turn all the same.
    const IntegrityCheck turn =
        check_packs(packs, data.path(), record, CheckDepth::changed_only, later, 0, 1);
    EXPECT_EQ(turn.damaged.size(), hashed.size() + 1);
    EXPECT_THAT(turn.damaged, ::testing::Contains("unchanged.pak"));
    EXPECT_EQ(turn.verified.rotation, "unchanged.pak");

    // A full check reads every pack and dates itself.
    const IntegrityCheck full = check_packs(packs, data.path(), record, CheckDepth::full, later);
    EXPECT_EQ(full.damaged, names_of(packs));
    EXPECT_EQ(full.verified.full_check,
              std::chrono::duration_cast<std::chrono::seconds>(later.time_since_epoch()).count());
}

TEST(IntegrityCheck, ChangesOnDiskMoveTheFactsOn) {
    testing::TempDir data;
    const std::vector<proto::DataPack> packs = {pack_of("rewritten.pak", "1", "intact"),
                                                pack_of("replaced.pak", "1", "intact"),
                                                pack_of("kept.pak", "1", "intact")};
    for (const auto& pack : packs) testing::write_text(data / pack.name, "intact");
    const auto later = std::chrono::system_clock::now() + std::chrono::minutes(1);
    const VerifiedPacks record =
        check_packs(packs, data.path(), {}, CheckDepth::full, later).verified;
    ASSERT_EQ(record.packs.size(), 3u);

    // Same size, modification time put back: the change time still moved.
    const auto mtime = std::filesystem::last_write_time(data / "rewritten.pak");
    testing::write_text(data / "rewritten.pak", "IntacT");
    std::filesystem::last_write_time(data / "rewritten.pak", mtime);
    // Another file with the same bytes, size and time renamed over it.
    testing::write_text(data / "copy", "INTACT");
    std::filesystem::last_write_time(data / "copy",
                                     std::filesystem::last_write_time(data / "replaced.pak"));
    std::filesystem::rename(data / "copy", data / "replaced.pak");

    EXPECT_THAT(check_packs(packs, data.path(), record, CheckDepth::changed_only, later).damaged,
                ElementsAre("rewritten.pak", "replaced.pak"));
}

TEST(IntegrityCheck, APackThatChangedAMomentAgoIsNotRecorded) {
    testing::TempDir data;
    testing::write_text(data / "fresh.pak", "fresh");
    const std::vector<proto::DataPack> packs = {pack_of("fresh.pak", "1", "fresh")};
    const IntegrityCheck check =
        check_packs(packs, data.path(), {}, CheckDepth::full, std::chrono::system_clock::now());
    EXPECT_THAT(check.damaged, IsEmpty());
    EXPECT_THAT(check.verified.packs, IsEmpty());
}

TEST(IntegrityCheck, AMissingOrUnreadableRecordMeansEveryPackIsHashed) {
    const char* const stored[] = {nullptr, "", "kestrin verified packs 2\n", "\xff\xfe garbage"};
    for (const char* bytes : stored) {
        testing::TempDir data;
        testing::write_text(data / "a.pak", "damaged");
        const std::vector<proto::DataPack> packs = {pack_of("a.pak", "1", "intact!")};
        VerifiedPacks trusting;
        trusting.packs["a.pak"] = {packs[0].checksum_blake3, *storage::file_facts(data / "a.pak")};
        if (bytes != nullptr) {
            testing::write_text(data / std::string(config::VERIFIED_PACKS_FILE), bytes);
        }
        const VerifiedPacks record = read_verified_packs(data.path());
        EXPECT_EQ(record, VerifiedPacks{});
        const auto later = std::chrono::system_clock::now() + std::chrono::minutes(1);
        EXPECT_THAT(
            check_packs(packs, data.path(), record, CheckDepth::changed_only, later).damaged,
            ElementsAre("a.pak"));
        // The same record, readable, would have trusted it.
        ASSERT_TRUE(write_verified_packs(data.path(), trusting));
        EXPECT_THAT(check_packs(packs, data.path(), read_verified_packs(data.path()),
                                CheckDepth::changed_only, later)
                        .damaged,
                    IsEmpty());
    }
}

// A turn goes on after the last one, in name order and round again, until it
// holds the bytes asked for; the first pack whatever its size.
TEST(RotationTurn, GoesRoundThePacksInNameOrder) {
    const std::map<std::string, std::uint64_t> packs = {
        {"a.pak", 100}, {"b.pak", 300}, {"c.pak", 50}, {"d.pak", 10}};
    struct Case {
        std::optional<std::string> after;
        std::uint64_t bytes;
        std::set<std::string> names;
        std::optional<std::string> last;
    };
    const std::vector<Case> cases = {
        {std::nullopt, 1, {"a.pak"}, "a.pak"},
        {std::nullopt, 101, {"a.pak", "b.pak"}, "b.pak"},
        {"a.pak", 1000, {"b.pak", "c.pak", "d.pak", "a.pak"}, "a.pak"},
        {"b.pak", 55, {"c.pak", "d.pak"}, "d.pak"},
        {"c.pak", 20, {"d.pak", "a.pak"}, "a.pak"},
        {"d.pak", 1, {"a.pak"}, "a.pak"},
        {"gone.pak", 1, {"a.pak"}, "a.pak"},  // after every name: round to the first
        {"b.pak", 0, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after.value_or("(none)") + " " + std::to_string(c.bytes));
        const RotationTurn turn = rotation_turn(packs, c.after, c.bytes);
        EXPECT_EQ(turn.names, c.names);
        EXPECT_EQ(turn.last, c.last);
    }
    EXPECT_FALSE(rotation_turn({}, std::nullopt, 1000).last);
}

}  // namespace
}  // namespace kestrin::sync
