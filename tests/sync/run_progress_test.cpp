#include "sync/run_progress.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "sync_test_support.h"

namespace kestrin::sync {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// A meter on a clock the test moves, recording what reaches the run's sink.
struct MeterFixture {
    explicit MeterFixture(std::uint64_t total)
        : meter(sink, total, [this] { return std::chrono::steady_clock::time_point(now); }) {}

    void chunk(const std::string& name, std::uint64_t done, std::uint64_t total,
               std::chrono::milliseconds at) {
        now = at;
        counted(Downloading{name, done, total});
    }

    // The RunProgress events as "done/total @speed" with the speed in whole B/s.
    std::vector<std::string> totals() const {
        std::vector<std::string> out;
        for (const SyncEvent& event : events) {
            if (const auto* p = std::get_if<RunProgress>(&event)) {
                out.push_back(std::to_string(p->done) + "/" + std::to_string(p->total) + " @" +
                              std::to_string(std::llround(p->bytes_per_second)));
            }
        }
        return out;
    }

    std::vector<SyncEvent> events;
    StatusSink sink = [this](SyncEvent event) { events.push_back(std::move(event)); };
    std::chrono::milliseconds now{0};
    RunProgressMeter meter;
    StatusSink counted = meter.sink();
};

// A client patch learns what it fetches only once it has looked at the
// installed client: the run's total follows, and goes back to the archive's
// size when the patch falls back to it.
TEST(RunProgressMeter, ADownloadThatTurnsOutSmallerMovesTheTotal) {
    MeterFixture f(5000);
    f.meter.start_download(1000);
    f.chunk("pack", 1000, 1000, 0ms);
    f.meter.start_download(4000);
    f.meter.resize_download(300);
    f.chunk("client", 300, 300, 100ms);
    f.meter.finish();
    f.meter.resize_download(200);  // nothing left to resize once finished
    EXPECT_THAT(f.totals(),
                ElementsAre("0/5000 @0", "1000/5000 @0", "1000/1300 @0", "1300/1300 @0"));
}

TEST(RunProgressMeter, CountsAcrossDownloadsWithASmoothedSpeed) {
    MeterFixture f(3000);
    f.meter.start_download(1000);
    f.chunk("a", 500, 1000, 0ms);
    f.chunk("a", 1000, 1000, 600ms);  // 500 B in 0.6 s
    f.meter.start_download(2000);
    f.chunk("b", 1000, 2000, 700ms);   // the first chunk of a download sets its start
    f.chunk("b", 2000, 2000, 1200ms);  // 1000 B in 0.6 s, blended 0.3 : 0.7
    f.meter.finish();
    f.meter.finish();  // once

    EXPECT_THAT(f.totals(), ElementsAre("0/3000 @0", "1000/3000 @833", "1000/3000 @833",
                                        "3000/3000 @1083", "3000/3000 @1083"));
    // Every download event still reaches the sink, in order, before its count.
    EXPECT_EQ(f.events.size(), 9u);
    EXPECT_EQ(f.events[1], SyncEvent(Downloading{"a", 500, 1000}));
}

TEST(RunProgressMeter, SendsAtMostFourTimesASecondWhileBytesArrive) {
    MeterFixture f(10'000);
    f.meter.start_download(10'000);
    for (int i = 1; i <= 10; ++i) f.chunk("a", i * 1000u, 10'000, i * 100ms);
    EXPECT_THAT(f.totals(),
                ElementsAre("0/10000 @0", "3000/10000 @0", "6000/10000 @8000", "9000/10000 @8000"));
}

TEST(RunProgressMeter, AResumedDownloadCountsItsBytesOnDiskButNotTowardsTheSpeed) {
    MeterFixture f(1000);
    f.meter.start_download(1000);
    f.chunk("a", 800, 1000, 0ms);
    f.chunk("a", 900, 1000, 1000ms);
    // Counted from the chunks alone the speed would read 900 B/s.
    EXPECT_THAT(f.totals(), ElementsAre("0/1000 @0", "900/1000 @100"));
}

TEST(RunProgressMeter, InstallingEndsTheCountAndALongBodyRaisesTheTotal) {
    MeterFixture f(100);
    f.meter.start_download(100);
    f.chunk("Cliente del juego", 120, 120, 0ms);
    f.counted(Installing{"Cliente del juego"});
    EXPECT_THAT(f.totals(), ElementsAre("0/100 @0", "120/120 @0"));
    EXPECT_EQ(f.events.back(), SyncEvent(Installing{"Cliente del juego"}));
}

TEST(RunProgressMeter, WithoutSizesOnlyTheEventsPassThrough) {
    MeterFixture f(0);
    f.meter.start_download(0);
    f.chunk("a", 10, 10, 0ms);
    f.meter.finish();
    EXPECT_THAT(f.events, ElementsAre(SyncEvent(Downloading{"a", 10, 10})));
}

}  // namespace
}  // namespace kestrin::sync
