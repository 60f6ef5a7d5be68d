#include "sync/pack_selection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kestrin::sync
