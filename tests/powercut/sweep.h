#pragma once
// The sweep of crash points over one job: the job is run once on the
// power-cut file system to count its operations, then again for every crash
// point (or a seeded sample of them), stopped there, cut, and handed to the
// job's own recovery, which checks what the launcher's next start makes of
// what the disk held.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace kestrin::testing {

struct PowerCutJob {
    std::string name;
    // Lays the state before the job (the old version) under `backing`, on
    // the real disk: all of it is durable.
    std::function<void(const std::filesystem::path& backing)> prepare;
    // The job, on the mounted copy. It may fail: after the crash point every
    // change it asks for fails.
    std::function<void(const std::filesystem::path& root)> run;
    // After the cut: what must hold on the disk as it is, then the next
    // start, then what must hold after it; failures are gtest failures.
    std::function<void(const std::filesystem::path& root)> recover;
};

struct SweepCounts {
    std::uint64_t operations = 0;  // of the recorded run
    // Crash states: each crash point cut twice, once losing everything not
    // flushed, once keeping every name and losing only unflushed content.
    std::uint64_t tried = 0;
    std::uint64_t recovered = 0;  // with no failure
};

// How many crash points a sweep tries at most (KESTRIN_POWER_CUT_POINTS,
// default 200) and the seed of the sample (KESTRIN_POWER_CUT_SEED, default 1).
std::uint64_t sweep_points();
std::uint64_t sweep_seed();

// Runs the sweep in a temporary folder; prints one line of counts. Stops at
// the first crash point that was not recovered (its number is in the
// failure) so that a fault shows once.
SweepCounts sweep(const PowerCutJob& job);

}  // namespace kestrin::testing
