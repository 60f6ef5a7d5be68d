#pragma once
// Reading what the stand-in game (argv_recorder) wrote about how it was started.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestrin::testing {

struct ArgvRecord {
    std::string cwd;
    std::string console;  // Windows only: how the program's console was set up
    std::vector<std::string> arguments;
};

// The stand-in game's program file, which the build puts beside the test program.
std::filesystem::path argv_recorder_path();

// Waits (bounded, about a minute) until the record file can be read and
// parsed. Nothing when that never happens.
std::optional<ArgvRecord> wait_for_argv_record(const std::filesystem::path& file);

}  // namespace kestrin::testing
