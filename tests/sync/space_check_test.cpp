/*
 * Checks the disk-space arithmetic of a sync: the peak a list of packs needs, the room for a
 * client install, and the comparison of needs with free space. The pack rows run against real
 * files, because copies and partials already in the folder change the answer. Free space comes
 * from a lambda, so the refusal and its text do not depend on the machine.
 */
#include "sync/space_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/paths.h"
#include "test_support.h"

namespace kestrin::sync {
namespace {

namespace fs = std::filesystem;

proto::DataPack sized(const std::string& name, std::uint64_t size) {
    proto::DataPack pack;
    pack.name = name;
    pack.download_size = size;
    return pack;
}

TEST(SpaceForPacks, ThePeakWhileEachNewFileSitsBesideTheOneItReplaces) {
    testing::TempDir dir;
    // Only the lengths count: 700 bytes installed, and 300 of a partial that belongs to half.pak
    // by its ".download" ending.
    testing::write_text(dir / "old.pak", std::string(700, 'o'));
    testing::write_text(dir / "half.pak.download", std::string(300, 'h'));
    struct Row {
        const char* name;
        std::vector<proto::DataPack> packs;
        std::uint64_t expected;
    };
    // Order matters: with b.pak first, its 500 stay while 1000 arrive beside the old 700, so the
    // peak is 1500. A partial of 300 for a pack of 100 must give 0, not wrap around as an unsigned
    // subtraction would.
    const Row rows[] = {
        {"first install adds up", {sized("a.pak", 1000), sized("b.pak", 500)}, 1500},
        // 1000 beside the old 700, then the 700 is gone before 500 more arrive.
        {"a replaced pack frees its old copy after the rename",
         {sized("old.pak", 1000), sized("b.pak", 500)},
         1000},
        {"the replaced pack last", {sized("b.pak", 500), sized("old.pak", 1000)}, 1500},
        {"a partial download is not fetched again", {sized("half.pak", 1000)}, 700},
        {"a partial longer than the pack", {sized("half.pak", 100)}, 0},
        {"no sizes, nothing known", {sized("a.pak", 0), sized("b.pak", 0)}, 0},
        {"a name that leaves the folder writes nothing", {sized("../x.pak", 900)}, 0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(space_for_packs(row.packs, dir.path()), row.expected) << row.name;
    }
}

TEST(CheckFreeSpace, RefusesTheFirstNeedItsDiskCannotMeetAndNamesItsFolder) {
    const fs::path games("/juegos/kestrin");
    const fs::path other("/otro disco");
    const auto free_space = [&](const fs::path& folder) -> Expected<std::uint64_t> {
        if (folder == games) return 5'000'000'000;
        if (folder == other) return 1'150'000'000;
        return fail("no such disk");
    };

    // A need equal to the free space still passes.
    EXPECT_TRUE(check_free_space({{games, 5'000'000'000}, {other, 1'000}}, free_space));
    // A disk the system will not describe is not held against the run.
    EXPECT_TRUE(check_free_space({{"/nowhere", 1'000'000'000'000}}, free_space));

    // The first need fits, so the message must name the second folder. Its sizes are in units of
    // 1,000,000,000 bytes, rounded to one decimal: 1,150,000,000 reads as 1,2.
    const auto refused =
        check_free_space({{games, 4'000'000'000}, {other, 3'100'000'000}}, free_space);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), not_enough_space_message(other, 3'100'000'000, 1'150'000'000));
    EXPECT_EQ(refused.error(),
              "No hay espacio suficiente en el disco: libera espacio o elige otra carpeta de "
              "descargas en Ajustes, y vuelve a intentarlo. (" +
                  platform::path_display(other) + ": hacen falta 3,1 GB y hay 1,2 GB libres)");
}

TEST(SpaceForClient, TheArchiveAndTheUnpackedClientBesideIt) {
    proto::GameRelease release;
    release.download_size = 1'000'000;
    EXPECT_EQ(space_for_client(release), (1 + UNPACKED_CLIENT_FACTOR) * 1'000'000);
}

}  // namespace
}  // namespace kestrin::sync
