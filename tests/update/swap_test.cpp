// The repair of an interrupted swap, over real folders: every layout a cut
// between the helper's renames can leave, and the ones it must not touch.

#include "update/swap.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "test_support.h"
#include "update/installation.h"

namespace kestrin::update {
namespace {

namespace fs = std::filesystem;

const fs::path kProgram = "kestrin-launcher";

// Writes both things a whole version needs here: the program and a readable descriptor. Cases
// below damage one of the two to get a folder that is not whole.
void make_version(const fs::path& folder, const std::string& version) {
    testing::write_text(folder / kProgram, "program " + version);
    testing::write_text(folder / DESCRIPTOR_FILE, serialize_descriptor({"app", version, ""}));
}

// An unreadable descriptor gives "none", the same word the case table uses for a folder without a
// whole version.
std::string version_in(const fs::path& folder) {
    auto descriptor = read_descriptor(folder);
    return descriptor ? descriptor->version : "none";
}

TEST(SwapRepair, PutsThePreviousVersionBackOnlyWhenCurrentIsMissing) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& root)> arrange;
        std::string outcome;           // "none_needed", "put_back" or the error's start
        std::string current_version;   // afterwards; "none": no whole version
        std::string previous_version;  // afterwards
    };
    const std::vector<Case> cases = {
        {"an installation at rest",
         [](const fs::path& root) { make_version(root / "current", "1.0.0"); }, "none_needed",
         "1.0.0", "none"},
        {"swapped in, not yet confirmed",
         [](const fs::path& root) {
             // Both folders are whole, so the presence of previous alone must not trigger a
             // repair; current stays at 2.0.0.
             make_version(root / "current", "2.0.0");
             make_version(root / "previous", "1.0.0");
         },
         "none_needed", "2.0.0", "1.0.0"},
        {"cut between the renames",
         [](const fs::path& root) { make_version(root / "previous", "1.0.0"); }, "put_back",
         "1.0.0", "none"},
        {"nothing to put back", [](const fs::path& root) { fs::create_directories(root); },
         "is missing and ", "none", "none"},
        {"previous without its program",
         [](const fs::path& root) {
             // Only the program is removed, so the descriptor still reads 1.0.0. Repair has to
             // look at more than the descriptor before it puts a folder back.
             make_version(root / "previous", "1.0.0");
             fs::remove(root / "previous" / kProgram);
         },
         "is missing and ", "none", "none"},
        {"current there but not whole",
         [](const fs::path& root) {
             // The lone brace replaces a valid descriptor while the program stays. Repair must
             // report an error here and leave previous where it is, not overwrite a current folder
             // that exists.
             make_version(root / "current", "2.0.0");
             testing::write_text(root / "current" / DESCRIPTOR_FILE, "{");
             make_version(root / "previous", "1.0.0");
         },
         "holds no whole version", "none", "1.0.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder for each case keeps one layout from leaking into the next. The root below
        // it does not exist until arrange makes it.
        testing::TempDir dir;
        const auto root = dir / "installed";
        c.arrange(root);

        const auto repaired = repair_interrupted_swap(root, kProgram);
        // The outcome text also selects the branch: the two fixed words mean success, and any
        // other text must appear within the error.
        if (c.outcome == "none_needed" || c.outcome == "put_back") {
            ASSERT_TRUE(repaired) << repaired.error();
            EXPECT_EQ(*repaired, c.outcome == "put_back" ? SwapRepair::previous_put_back
                                                         : SwapRepair::none_needed);
        } else {
            ASSERT_FALSE(repaired);
            EXPECT_THAT(repaired.error(), ::testing::HasSubstr(c.outcome));
        }
        // The wholeness check comes first because version_in reads only the descriptor and would
        // report 1.0.0 for a folder that lost its program.
        EXPECT_EQ(
            is_whole_version(root / "current", kProgram) ? version_in(root / "current") : "none",
            c.current_version);
        // After a put-back this is "none", which shows that previous was moved into place and not
        // copied.
        EXPECT_EQ(
            is_whole_version(root / "previous", kProgram) ? version_in(root / "previous") : "none",
            c.previous_version);
    }
}

TEST(SwapLock, IsHeldByOneAtATimeAndWaitedForWithinBounds) {
    testing::TempDir dir;
    {
        // The lock lives as long as this object, so the inner block sets when it is released. A
        // wait of zero means a free lock must be obtained at once.
        const auto held = lock_swap(dir.path(), std::chrono::milliseconds(0));
        ASSERT_TRUE(held) << held.error();
        // One holder per open file: a second taker in this process is refused
        // as another process would be.
        const auto second = lock_swap(dir.path(), std::chrono::milliseconds(50));
        ASSERT_FALSE(second);
        EXPECT_THAT(second.error(), ::testing::HasSubstr("another process keeps swapping"));
    }
    // The block above has ended, so the same folder can be locked again without waiting.
    EXPECT_TRUE(lock_swap(dir.path(), std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace kestrin::update
