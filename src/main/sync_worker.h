#pragma once
// The sync worker: a detached thread that runs the self-update check (first
// run only) and a sync run, reporting to the sync page through posts.

#include <functional>
#include <string>

#include "app_window.h"
#include "event_loop_poster.h"
#include "platform/error.h"
#include "status_bridge.h"

namespace kestrin::shell {

// The endpoints read once at start-up; retries reuse them.
struct SyncEndpoints {
    std::string sync_url;
    std::string releases_host;
};

// Why a worker runs: the start of the launcher (with the self-update check),
// a retry after a failed sync, or the settings page's "Reparar archivos"
// (every pack hashed again, damaged ones downloaded).
enum class SyncStart { launch, retry, repair };

// How a sync checks the packs already on disk (sync::VerifyOptions, which the
// repair action overrides).
struct PackCheck {
    bool every_pack = false;  // hash all, as the repair action does
    unsigned threads = 0;     // 0: one per core
};

// Applies one posted change to the window.
void apply(const SyncPageUpdate& update, AppWindow& window);

// Starts the worker on a new detached thread and returns at once. Fails only
// when the thread cannot be started.
Status launch_sync_thread(WeakWindow window, EventLoopPoster poster, SyncEndpoints endpoints,
                          SyncStart start, PackCheck check = {});

// The handler of sync_retry_requested: resets the page, then starts a worker
// with the start-up endpoints and no self-update check.
std::function<void()> make_sync_retry_handler(WeakWindow window, EventLoopPoster poster,
                                              SyncEndpoints startup_endpoints);

// The handler of sync_repair_requested: shows the sync page, reset, and
// starts a worker that checks every pack and repairs the damaged ones; the
// login page follows as after any sync.
std::function<void()> make_sync_repair_handler(WeakWindow window, EventLoopPoster poster,
                                               SyncEndpoints startup_endpoints);

}  // namespace kestrin::shell
