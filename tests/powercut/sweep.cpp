/*
 * Runs a job once without a freeze point to count its operations, then repeats it with the power
 * cut at chosen points and checks that its recovery copes with what is left. Each point is tried
 * with both kinds of loss, on a fresh mount over the same backing folder, which the mounts leave
 * unchanged. Failures of a state are gathered aside and then reported to the real test, and the
 * first failing state ends the sweep.
 */
#include "sweep.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>
#include <set>
#include <vector>

#include "powercut_mount.h"
#include "test_support.h"

namespace kestrin::testing {

namespace {

namespace fs = std::filesystem;

// An unset or empty variable gives the fallback, but text such as "abc" gives 0, since strtoull
// finds no digits.
std::uint64_t number_from_environment(const char* name, std::uint64_t fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    return std::strtoull(text, nullptr, 10);
}

// Every point from 0 (before the first operation) to `operations` (after the
// last) when there are few enough; else both ends and a seeded sample between.
std::vector<std::uint64_t> crash_points(std::uint64_t operations, std::uint64_t wanted,
                                        std::uint64_t seed) {
    std::vector<std::uint64_t> points;
    // The + 1 counts the point before the first operation: 4 operations make the five points 0 to
    // 4.
    if (operations + 1 <= wanted) {
        for (std::uint64_t i = 0; i <= operations; ++i) points.push_back(i);
        return points;
    }
    // The set drops repeated draws and keeps the points in order. With 1000 operations and 200
    // wanted, the loop draws until 198 distinct points lie between the two ends.
    std::set<std::uint64_t> chosen{0, operations};
    std::mt19937_64 random(seed);
    std::uniform_int_distribution<std::uint64_t> pick(1, operations - 1);
    while (chosen.size() < std::max<std::uint64_t>(wanted, 2)) chosen.insert(pick(random));
    return {chosen.begin(), chosen.end()};
}

// The engine's diagnostic lines go to a file while the sweep runs: a job
// stopped at every point says a great deal about its failed writes.
class QuietDiagnostics {
  public:
    // Swaps descriptor 2 itself, so processes started meanwhile, the mount's daemon among them,
    // write to the file too. The flush first sends text already buffered to the old target.
    explicit QuietDiagnostics(const fs::path& file) : saved_(::dup(STDERR_FILENO)) {
        std::fflush(stderr);
        std::FILE* log = std::fopen(file.c_str(), "w");
        if (log != nullptr) {
            ::dup2(::fileno(log), STDERR_FILENO);
            // Descriptor 2 keeps the file open on its own after the dup2.
            std::fclose(log);
        }
    }
    ~QuietDiagnostics() {
        // Buffered lines must reach the log before the old descriptor comes back.
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    QuietDiagnostics(const QuietDiagnostics&) = delete;
    QuietDiagnostics& operator=(const QuietDiagnostics&) = delete;

  private:
    int saved_;
};

// One crash point: the job up to it, the cut, the recovery. The failures it
// made go to `results`, aside, so that the caller can tell whether this point failed.
void try_point(const PowerCutJob& job, const fs::path& backing, const fs::path& mount_point,
               std::uint64_t point, PowerCutMount::Loss loss, std::uint64_t operations,
               ::testing::TestPartResultArray& results) {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    // The trace becomes part of each failure's message, so it is still there when sweep() reports
    // the failure again after this scope has ended.
    SCOPED_TRACE(job.name + ": crash after operation " + std::to_string(point) + " of " +
                 std::to_string(operations) +
                 (loss == PowerCutMount::Loss::Everything
                      ? ", everything unflushed lost"
                      : ", names kept, unflushed content lost"));
    auto mount = PowerCutMount::start(backing, mount_point, point);
    if (!mount) {
        ADD_FAILURE() << mount.error();
        return;
    }
    // Changes past `point` fail during this run, and a test failure raised by the job itself
    // counts against the point, so the job has to put up with failed writes.
    job.run(mount->root());
    // The cut also ends the freeze, so the recovery can write to the same mount.
    mount->cut(loss);
    job.recover(mount->root());
}

}  // namespace

std::uint64_t sweep_points() {
    return number_from_environment("KESTRIN_POWER_CUT_POINTS", 200);
}
std::uint64_t sweep_seed() {
    return number_from_environment("KESTRIN_POWER_CUT_SEED", 1);
}

SweepCounts sweep(const PowerCutJob& job) {
    SweepCounts counts;
    TempDir dir;
    const fs::path backing = dir / "backing";
    const fs::path mount_point = dir / "mount";
    fs::create_directories(backing);
    fs::create_directories(mount_point);
    // Works on the backing folder directly, so these writes are not counted and stand for what the
    // disk already held.
    job.prepare(backing);
    if (::testing::Test::HasFailure()) return counts;

    {
        QuietDiagnostics quiet(dir / "diagnostics.log");
        // Lives only in this block: the mount must be gone before the first crash point mounts at
        // the same place.
        auto recording = PowerCutMount::start(backing, mount_point);
        if (!recording) {
            ADD_FAILURE() << recording.error();
            return counts;
        }
        job.run(recording->root());
        counts.operations = recording->operations();
    }

    const auto points = crash_points(counts.operations, sweep_points(), sweep_seed());
    // Two states for each point: states 4 and 5 both use points[2], first losing everything, then
    // only content.
    for (std::size_t state = 0; state < 2 * points.size(); ++state) {
        const std::uint64_t point = points[state / 2];
        const auto loss =
            state % 2 == 0 ? PowerCutMount::Loss::Everything : PowerCutMount::Loss::ContentOnly;
        ::testing::TestPartResultArray results;
        {
            QuietDiagnostics quiet(dir / "diagnostics.log");
            try_point(job, backing, mount_point, point, loss, counts.operations, results);
        }
        ++counts.tried;
        bool failed = false;
        for (int i = 0; i < results.size(); ++i) {
            const ::testing::TestPartResult& result = results.GetTestPartResult(i);
            if (!result.failed()) continue;
            failed = true;
            // Raised again only now, with the real reporter and standard error back in place,
            // under the file and line where it first happened.
            ADD_FAILURE_AT(result.file_name() ? result.file_name() : "?", result.line_number())
                << result.message();
        }
        // Leaving before the increment keeps `recovered` one below `tried` after a failure; the
        // two are equal when every state passed.
        if (failed) break;
        ++counts.recovered;
    }
    std::cout << "power-cut: " << job.name << ": " << counts.operations << " operations, "
              << points.size() << " crash points, " << counts.tried << " crash states tried, "
              << counts.recovered << " recovered\n";
    return counts;
}

}  // namespace kestrin::testing
