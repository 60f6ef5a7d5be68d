#pragma once
// The calendar, without the C library's thread-unsafe calls.

#include <ctime>

namespace kestrin::platform {

// The UTC calendar time of `time`.
std::tm utc_calendar(std::time_t time);

}  // namespace kestrin::platform
