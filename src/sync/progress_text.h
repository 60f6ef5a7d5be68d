#pragma once
// The player's words for amounts of data, speeds and times left: SI units
// (1 kB = 1000 B, as disks and connections are sold), a decimal comma, three
// significant digits at most. Pure text, no clock and no state.

#include <cstdint>
#include <string>

namespace kestrin::sync {

// "512 B", "18,4 kB", "312 MB", "1,2 GB": one decimal below 100 of a unit,
// whole numbers from 100 to 999, the next unit from 1000.
std::string format_bytes(std::uint64_t bytes);

// "18,4 MB/s"; a speed is rounded to whole bytes first.
std::string format_speed(double bytes_per_second);

// "quedan 45 s", "quedan 3 min", "quedan 1 h", "quedan 2 h 5 min": seconds
// under a minute, whole minutes under an hour (rounded, at least 1).
std::string format_time_left(std::uint64_t seconds);

// The run's total under the pack bar: "312 MB de 1,2 GB · 18,4 MB/s · quedan 1 min".
// Without a speed (0: not measured yet) only the amounts; the time left only
// while something is left. Empty when `total` is 0 (sizes unknown). A `done`
// past `total` counts as `total`.
std::string progress_line(std::uint64_t done, std::uint64_t total, double bytes_per_second);

}  // namespace kestrin::sync
