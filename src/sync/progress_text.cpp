/*
 * Turns byte counts, speeds and remaining times into the short Spanish texts of a progress line.
 * progress_line puts them together from the other formatters, so all amounts round alike.
 */
#include "sync/progress_text.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace kestrin::sync {
namespace {

// In rising order, each 1000 times the one before; format_bytes relies on it.
constexpr std::array<const char*, 6> kUnits = {"kB", "MB", "GB", "TB", "PB", "EB"};

// A whole number of tenths as "12,3".
std::string with_decimal_comma(long long tenths) {
    return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10);
}

}  // namespace

std::string format_bytes(std::uint64_t bytes) {
    if (bytes < 1000) return std::to_string(bytes) + " B";
    double unit = 1000.0;
    for (const char* name : kUnits) {
        const double value = static_cast<double>(bytes) / unit;
        // Rounded first, so 99,96 kB reads "100 kB" and 999,6 kB reads "1,0 MB".
        const long long tenths = std::llround(value * 10.0);
        // One decimal below 100, none from there on: 12345 bytes read "12,3 kB", 500000 read "500
        // kB".
        if (tenths < 1000) return with_decimal_comma(tenths) + " " + name;
        const long long whole = std::llround(value);
        if (whole < 1000) return std::to_string(whole) + " " + name;
        unit *= 1000.0;
    }
    return std::to_string(bytes) + " B";  // beyond exabytes: not reached by a uint64
}

std::string format_speed(double bytes_per_second) {
    const double rounded = std::round(bytes_per_second);
    // Negative speeds and NaN fail the comparison and become 0.
    const auto bytes = rounded > 0 ? static_cast<std::uint64_t>(rounded) : std::uint64_t{0};
    return format_bytes(bytes) + "/s";
}

std::string format_time_left(std::uint64_t seconds) {
    if (seconds < 60) return "quedan " + std::to_string(seconds) + " s";
    // To the nearest minute: 89 s give 1 min, 90 s give 2. From 3570 s this reaches 60 and reads
    // "1 h".
    const std::uint64_t minutes = (seconds + 30) / 60;
    if (minutes < 60) return "quedan " + std::to_string(minutes) + " min";
    const std::uint64_t hours = minutes / 60;
    const std::uint64_t rest = minutes % 60;
    if (rest == 0) return "quedan " + std::to_string(hours) + " h";
    return "quedan " + std::to_string(hours) + " h " + std::to_string(rest) + " min";
}

std::string progress_line(std::uint64_t done, std::uint64_t total, double bytes_per_second) {
    if (total == 0) return {};
    // Keeps the subtraction below from wrapping round.
    if (done > total) done = total;
    std::string line = format_bytes(done) + " de " + format_bytes(total);
    if (!(bytes_per_second >= 1.0)) return line;  // also NaN
    line += " · " + format_speed(bytes_per_second);
    // Rounded up, so unfinished work never shows 0 s. For 500000 of 2000000 bytes at 100000 a
    // second the line is "500 kB de 2,0 MB · 100 kB/s · quedan 15 s".
    if (done < total) {
        // At most a few years: a speed of one byte a second on the largest total.
        const double left = std::ceil(static_cast<double>(total - done) / bytes_per_second);
        constexpr double kLongest = 1e9;
        line += " · " + format_time_left(static_cast<std::uint64_t>(std::min(left, kLongest)));
    }
    return line;
}

}  // namespace kestrin::sync
