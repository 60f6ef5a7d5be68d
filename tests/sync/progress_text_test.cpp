/*
 * Pins the exact Spanish text for download progress: the full line of amounts, speed and time
 * left, and the byte and time formatters on their own. A part that cannot be known is left out of
 * the line, and a total of 0 leaves it empty.
 */
#include "sync/progress_text.h"

#include <gtest/gtest.h>

#include "named_rows.h"

namespace kestrin::sync {
namespace {

struct LineRow {
    const char* name;
    std::uint64_t done;
    std::uint64_t total;
    double speed;
    const char* line;
};

class ProgressLine : public ::testing::TestWithParam<LineRow> {};

TEST_P(ProgressLine, ReadsAsExpected) {
    const LineRow& row = GetParam();
    EXPECT_EQ(progress_line(row.done, row.total, row.speed), row.line);
}

const LineRow kLines[] = {
    {"typical", 312'000'000, 1'200'000'000, 18'400'000,
     "312 MB de 1,2 GB · 18,4 MB/s · quedan 49 s"},
    {"a minute left", 312'000'000, 1'400'000'000, 18'400'000,
     "312 MB de 1,4 GB · 18,4 MB/s · quedan 1 min"},
    {"minutes round to the nearest", 0, 1'000'000'000, 1'000'000,
     "0 B de 1,0 GB · 1,0 MB/s · quedan 17 min"},
    {"hours and minutes", 0, 10'000'000'000, 1'000'000,
     "0 B de 10,0 GB · 1,0 MB/s · quedan 2 h 47 min"},
    {"whole hours", 0, 3'600'000'000, 1'000'000, "0 B de 3,6 GB · 1,0 MB/s · quedan 1 h"},
    {"seconds round up", 999'000, 1'000'000, 10'000, "999 kB de 1,0 MB · 10,0 kB/s · quedan 1 s"},
    {"no speed yet", 0, 52'000'000, 0, "0 B de 52,0 MB"},
    {"below a byte a second is no speed", 10, 1000, 0.4, "10 B de 1,0 kB"},
    {"done: no time left", 1'200'000'000, 1'200'000'000, 5'000'000, "1,2 GB de 1,2 GB · 5,0 MB/s"},
    {"done past total reads as total", 1'300'000'000, 1'200'000'000, 5'000'000,
     "1,2 GB de 1,2 GB · 5,0 MB/s"},
    {"sizes unknown: hidden", 5000, 0, 1000, ""},
    {"a crawl is capped, not overflowed", 0, 18'000'000'000'000'000'000u, 1.0,
     "0 B de 18,0 EB · 1 B/s · quedan 277777 h 47 min"},
};

INSTANTIATE_TEST_SUITE_P(Rows, ProgressLine, ::testing::ValuesIn(kLines), testing::RowName{});

// One decimal below 100, none from there on. 99,960 would round to 100,0 and so loses its decimal;
// 999,600 would round to 1000 kB and so moves up to 1,0 MB.
TEST(ByteAmounts, UseSiUnitsADecimalCommaAndCarryOnRounding) {
    const std::pair<std::uint64_t, const char*> rows[] = {
        {0, "0 B"},
        {999, "999 B"},
        {1000, "1,0 kB"},
        {1049, "1,0 kB"},
        {1051, "1,1 kB"},
        {18'449, "18,4 kB"},
        {99'949, "99,9 kB"},
        {99'960, "100 kB"},
        {312'400'000, "312 MB"},
        {999'499, "999 kB"},
        {999'600, "1,0 MB"},
        {1'234'567'890, "1,2 GB"},
        {1'000'000'000'000, "1,0 TB"},
    };
    for (const auto& [bytes, text] : rows) EXPECT_EQ(format_bytes(bytes), text) << bytes;
}

// Minutes round half up: 90 s is 1.5 and gives 2, 3570 s is 59.5 and carries to a whole hour.
TEST(TimeLeft, SecondsMinutesAndHours) {
    const std::pair<std::uint64_t, const char*> rows[] = {
        {0, "quedan 0 s"},    {59, "quedan 59 s"},
        {60, "quedan 1 min"}, {89, "quedan 1 min"},
        {90, "quedan 2 min"}, {3569, "quedan 59 min"},
        {3570, "quedan 1 h"}, {3600 + 29 * 60, "quedan 1 h 29 min"},
    };
    for (const auto& [seconds, text] : rows) EXPECT_EQ(format_time_left(seconds), text) << seconds;
}

}  // namespace
}  // namespace kestrin::sync
