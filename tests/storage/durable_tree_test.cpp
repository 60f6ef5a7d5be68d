/*
 * Runs flush_tree over a small unpacked tree and checks what gets flushed, in which order, and how
 * a failure is reported. Both tests build the same tree with make_tree inside their own temporary
 * folder. A recording WriteFaultDrill notes the flushes below that folder as steps, so the order
 * can be read back afterwards; a failing drill makes the flushes under one folder return a chosen
 * error instead.
 */
#include "storage/durable_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "storage/write_faults.h"
#include "test_support.h"

namespace kestrin::storage {
namespace {

namespace fs = std::filesystem;
using Step = WriteFaultDrill::Step;

// A tree as an unpacked archive leaves it: files at several depths, an empty
// folder and (where the system has them) a link.
fs::path make_tree(const testing::TempDir& dir) {
    const fs::path root = dir / "staging";
    testing::write_text(root / "game", "game");
    testing::write_text(root / "bin/lib.so", "lib");
    testing::write_text(root / "bin/data/one.dat", "1");
    testing::write_text(root / "bin/data/two.dat", "2");
    fs::create_directories(root / "saves");
#ifndef _WIN32
    fs::create_symlink("game", root / "bin/game-link");
#endif
    return root;
}

TEST(FlushTree, FlushesEveryFileThenEveryFolderDeepestFirst) {
    testing::TempDir dir;
    const fs::path root = make_tree(dir);
    std::vector<Step> steps;
    {
        // The steps are copied out while the drill is still alive; it ends with this block, before
        // anything is compared.
        auto drill = WriteFaultDrill::recording(dir.path());
        ASSERT_TRUE(flush_tree(root));
        steps = drill.steps();
    }
    std::set<fs::path> files;
    std::vector<fs::path> folders;
    for (const Step& step : steps) {
        ASSERT_NE(step.kind, Step::Kind::Rename);
        if (step.kind == Step::Kind::FileFlush) {
            EXPECT_TRUE(folders.empty()) << step.path << " is flushed after a folder";
            files.insert(step.path);
        } else {
            folders.push_back(step.path);
        }
    }
    // The link in bin is not among the expected files, so flushing it under its own name would
    // fail here.
    EXPECT_EQ(files, (std::set<fs::path>{root / "game", root / "bin/lib.so",
                                         root / "bin/data/one.dat", root / "bin/data/two.dat"}));
    ASSERT_EQ(folders.size(), 4u);
    EXPECT_EQ(std::set<fs::path>(folders.begin(), folders.end()),
              (std::set<fs::path>{root, root / "bin", root / "bin/data", root / "saves"}));
    const auto at = [&](const fs::path& folder) {
        return std::ranges::find(folders, folder) - folders.begin();
    };
    // A folder's flush has to come after those of the folders inside it, so bin/data precedes bin
    // and the root closes the list.
    EXPECT_LT(at(root / "bin/data"), at(root / "bin"));
    EXPECT_EQ(folders.back(), root);
}

TEST(FlushTree, AFileThatCannotBeFlushedIsNamed) {
    testing::TempDir dir;
    const fs::path root = make_tree(dir);
    auto drill = WriteFaultDrill::failing_flushes(root / "bin/data",
                                                  std::make_error_code(std::errc::io_error));
    const auto flushed = flush_tree(root);
    ASSERT_FALSE(flushed);
    // Either of the two files in bin/data may be tried first, so only their folder is pinned.
    EXPECT_EQ(flushed.error().path.parent_path(), root / "bin/data");
    EXPECT_EQ(flushed.error().error, std::errc::io_error);

    const auto missing = flush_tree(dir / "nothing here");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().path, dir / "nothing here");
}

}  // namespace
}  // namespace kestrin::storage
