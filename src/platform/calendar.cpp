/*
 * Fills a caller-owned std::tm; the two platform functions take their arguments in opposite order.
 */
#include "platform/calendar.h"

namespace kestrin::platform {

std::tm utc_calendar(std::time_t time) {
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &time);
#else
    gmtime_r(&time, &utc);
#endif
    return utc;
}

}  // namespace kestrin::platform
