#include "progress_announcer.h"

#include <cmath>

namespace kestrin::shell {

ProgressAnnouncer::ProgressAnnouncer(Clock clock) : clock_(std::move(clock)) {}

bool ProgressAnnouncer::due() const {
    return !any_heard_ || clock_() - last_at_ >= kEvery;
}

void ProgressAnnouncer::heard(std::optional<double> fraction) {
    any_heard_ = true;
    last_fraction_ = fraction;
    last_at_ = clock_();
}

bool ProgressAnnouncer::take(double fraction) {
    // The first figure of the whole run is heard at once, even just after
    // one that was not (a pack's own). A small margin: 0.1 in single then
    // double precision is just under it.
    const bool moved = !last_fraction_ || std::abs(fraction - *last_fraction_) >= kStep - 1e-6;
    if (!moved && !due()) return false;
    heard(fraction);
    return true;
}

bool ProgressAnnouncer::take_by_time() {
    if (!due()) return false;
    heard(std::nullopt);
    return true;
}

}  // namespace kestrin::shell
