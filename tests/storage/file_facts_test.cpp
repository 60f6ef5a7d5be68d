/*
 * Checks the facts taken of a file, its size, identity and times, as a way to tell whether the
 * file at a path is still the one seen before. Facts are compared between a path and an open
 * handle, and before and after a rename or rewrite. facts_settled is tested apart from the disk,
 * with times made up around one fixed moment.
 */
#include "storage/file_facts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "storage/file.h"
#include "test_support.h"

namespace kestrin::storage {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

TEST(FileFacts, SayWhenAFileWasTouchedOrReplaced) {
    testing::TempDir dir;
    testing::write_text(dir / "pack", "twelve bytes");
    const auto first = file_facts(dir / "pack");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size, 12u);
    EXPECT_EQ(file_facts(dir / "pack"), first);
    {
        // The open file says the same as its path.
        auto open = File::open_read(dir / "pack");
        ASSERT_TRUE(open);
        EXPECT_EQ(open->facts(), first);
    }

    // Another file renamed over it is another file, same size and time or not.
    testing::write_text(dir / "copy", "twelve bytes");
    // With equal size and modification time, the identity is what must give the replacement away.
    // Both files exist at once before the rename, so they cannot share an id.
    fs::last_write_time(dir / "copy", fs::last_write_time(dir / "pack"));
    fs::rename(dir / "copy", dir / "pack");
    const auto replaced = file_facts(dir / "pack");
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->size, first->size);
    EXPECT_NE(std::pair(replaced->id_high, replaced->id_low),
              std::pair(first->id_high, first->id_low));

    testing::write_text(dir / "pack", "longer than twelve");
    EXPECT_EQ(file_facts(dir / "pack")->size, 18u);
}

TEST(FileFacts, FoldersAndMissingFilesHaveNone) {
    testing::TempDir dir;
    EXPECT_FALSE(file_facts(dir.path()));
    EXPECT_FALSE(file_facts(dir / "absent"));
}

TEST(FileFacts, SettleOnlyWhenTheLastChangeIsOldEnough) {
    const auto taken = system_clock::time_point(std::chrono::seconds(1'700'000'000));
    // Gives the moment that lies the given span before taken, as nanoseconds since the epoch. A
    // negative span lands after taken.
    const auto ns = [&](std::chrono::nanoseconds before) {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   (taken - before).time_since_epoch())
            .count();
    };
    struct Case {
        std::chrono::nanoseconds modified_before, changed_before;
        bool settled;
    };
    // Both times must be at least FACTS_SETTLE_TIME old. Exactly that age counts as settled, one
    // nanosecond less does not, and an old value in one field does not make up for a recent one in
    // the other.
    const Case cases[] = {
        {std::chrono::hours(1), std::chrono::hours(1), true},
        {FACTS_SETTLE_TIME, FACTS_SETTLE_TIME, true},
        {std::chrono::hours(1), FACTS_SETTLE_TIME - std::chrono::nanoseconds(1), false},
        {FACTS_SETTLE_TIME - std::chrono::nanoseconds(1), std::chrono::hours(1), false},
        {std::chrono::hours(1), std::chrono::seconds(0), false},
        {std::chrono::hours(-1), std::chrono::hours(1), false},  // written in the future
    };
    for (const Case& c : cases) {
        FileFacts facts;
        facts.modified_ns = ns(c.modified_before);
        facts.changed_ns = ns(c.changed_before);
        EXPECT_EQ(facts_settled(facts, taken), c.settled)
            << c.modified_before.count() << " " << c.changed_before.count();
    }
}

}  // namespace
}  // namespace kestrin::storage
