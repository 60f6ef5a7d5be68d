#include "event_loop_poster.h"

#include <QMetaObject>
#include <QObject>
#include <mutex>

namespace kestrin::shell {
namespace detail {

// The receiver lives on the GUI thread. The mutex only guards its lifetime
// against a post arriving from a worker while the loop is being closed.
struct PostState {
    std::mutex mutex;
    std::unique_ptr<QObject> receiver;
};

}  // namespace detail

bool EventLoopPoster::post(std::function<void()> closure) const {
    if (!state_ || !closure) return false;
    const std::lock_guard lock(state_->mutex);
    if (!state_->receiver) return false;
    return QMetaObject::invokeMethod(state_->receiver.get(), std::move(closure),
                                     Qt::QueuedConnection);
}

PostTarget::PostTarget() : state_(std::make_shared<detail::PostState>()) {
    state_->receiver = std::make_unique<QObject>();
}

PostTarget::~PostTarget() {
    close();
}

void PostTarget::close() {
    std::unique_ptr<QObject> receiver;
    {
        const std::lock_guard lock(state_->mutex);
        receiver = std::move(state_->receiver);
    }
    // Deleting the receiver discards the closures still queued for it.
}

}  // namespace kestrin::shell
