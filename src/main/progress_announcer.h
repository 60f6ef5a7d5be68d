#pragma once
// When a screen reader hears the sync's progress. Its figures change several
// times a second and every change of an accessible name is read out, so a
// figure is heard only when it has moved 10 points since the last one heard
// or 10 s have passed; the first is heard at once.

#include <chrono>
#include <functional>
#include <optional>

namespace kestrin::shell {

class ProgressAnnouncer {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::chrono::seconds kEvery{10};
    static constexpr double kStep = 0.1;

    explicit ProgressAnnouncer(Clock clock = std::chrono::steady_clock::now);

    // Whether `fraction` of the whole run is to be heard now: the first such
    // figure, one 10 points from the last heard, or one 10 s after it. When
    // it is, it is the one the next calls compare with.
    bool take(double fraction);

    // The same for a figure that says nothing of the whole run (one pack's
    // own, when the run's total is unknown): only the time counts.
    bool take_by_time();

  private:
    bool due() const;
    void heard(std::optional<double> fraction);

    Clock clock_;
    bool any_heard_ = false;
    std::optional<double> last_fraction_;
    std::chrono::steady_clock::time_point last_at_{};
};

}  // namespace kestrin::shell
