#include "storage/background_flush.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/write_faults.h"
#include "test_support.h"

namespace kestrin::storage {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> files_of(const std::vector<BackgroundFlusher::Failure>& failures) {
    std::vector<fs::path> files;
    for (const auto& failure : failures) files.push_back(failure.file);
    return files;
}

// More files than one batch holds, one of them failing its flush and one
// gone before its turn: finish() names exactly those two, in the order they
// were added, each once, and the flusher goes on working after.
TEST(BackgroundFlusher, ReportsTheFilesItCouldNotFlushInTheOrderAdded) {
    testing::TempDir dir;
    std::vector<fs::path> files;
    for (int i = 0; i < 100; ++i) {
        files.push_back(dir / ("f" + std::to_string(i)));
        testing::write_text(files.back(), "bytes " + std::to_string(i));
    }
    const fs::path missing = dir / "missing";
    {
        auto drill =
            WriteFaultDrill::failing_flushes(files[70], std::make_error_code(std::errc::io_error));
        BackgroundFlusher flusher;
        for (int i = 0; i < 50; ++i) flusher.add(files[i]);
        flusher.add(missing);
        for (int i = 50; i < 100; ++i) flusher.add(files[i]);

        const auto failures = flusher.finish();
        ASSERT_EQ(files_of(failures), (std::vector<fs::path>{missing, files[70]}));
        EXPECT_EQ(failures[0].error, std::errc::no_such_file_or_directory);
        EXPECT_EQ(failures[1].error, std::errc::io_error);
        EXPECT_TRUE(flusher.finish().empty());

        flusher.add(files[70]);
        EXPECT_EQ(files_of(flusher.finish()), std::vector<fs::path>{files[70]});
    }
    // The drill ended: the same file flushes.
    BackgroundFlusher flusher;
    flusher.add(files[70]);
    EXPECT_TRUE(flusher.finish().empty());
    EXPECT_EQ(testing::read_text(files[70]), "bytes 70");
}

}  // namespace
}  // namespace kestrin::storage
