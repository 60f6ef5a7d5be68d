#pragma once
// Queuing closures on the GUI event loop from any thread. Closures run on the
// GUI thread in the order they were posted. Once the loop is over, posts are
// dropped and closures still queued are destroyed without running.

#include <functional>
#include <memory>

namespace kestrin::shell {

namespace detail {
struct PostState;
}

// A cheap, copyable sender that workers keep.
class EventLoopPoster {
  public:
    EventLoopPoster() = default;

    // Queues `closure`; false when it was dropped because the loop has ended
    // (or this poster was never connected to one).
    bool post(std::function<void()> closure) const;

  private:
    friend class PostTarget;
    explicit EventLoopPoster(std::shared_ptr<detail::PostState> state) : state_(std::move(state)) {}

    std::shared_ptr<detail::PostState> state_;
};

// The receiving end, created on the GUI thread once the toolkit has started
// (before the loop runs: early posts wait in the queue) and closed when the
// loop is over.
class PostTarget {
  public:
    PostTarget();
    ~PostTarget();
    PostTarget(const PostTarget&) = delete;
    PostTarget& operator=(const PostTarget&) = delete;

    EventLoopPoster poster() const { return EventLoopPoster(state_); }

    // From now on every post is dropped and queued closures never run.
    void close();

  private:
    std::shared_ptr<detail::PostState> state_;
};

}  // namespace kestrin::shell
