/*
 * Runs a sync on a detached thread and carries its results to the window. The worker never touches
 * the window itself: the bridge turns events into updates, the poster queues them, and apply
 * writes them to the window if it still exists. The retry and repair handlers queue a page reset
 * and then start a new worker through the same function as the first launch.
 */
#include "sync_worker.h"

#include <system_error>
#include <thread>

#include "config/settings.h"
#include "process_exit.h"
#include "sync/run.h"
#include "update/self_update.h"

namespace kestrin::shell {
namespace {

void run_worker(const WeakWindow& window, const EventLoopPoster& poster,
                const SyncEndpoints& endpoints, SyncStart start, PackCheck check) {
    // Refers to the window handle and the poster by reference, which holds because both belong to
    // the thread's closure and outlive this call.
    SyncStatusBridge bridge(
        [&window, &poster](SyncPageUpdate update) {
            // The queued closure owns its copies of the handle and the update, as it may run after
            // the worker has finished.
            poster.post([window, update = std::move(update)] {
                if (auto strong = window.upgrade()) apply(update, *strong);
            });
        },
        sleep_on_this_thread, write_diagnostic_line,
        check.every_pack || start == SyncStart::repair);

    // The folders are read again for every run: the player may have chosen
    // another download folder since the last one.
    if (start == SyncStart::launch) {
        // Comes before the sync and only at launch; a retry or repair goes straight to the sync
        // run.
        update::check_and_apply(
            {.releases_host = endpoints.releases_host, .download_root = config::install_root()},
            [&bridge](const std::string& text) { bridge.update_status(text); });
    }
    const sync::SyncSettings settings{
        .sync_url = endpoints.sync_url,
        .releases_host = endpoints.releases_host,
        .download_root = config::install_root(),
        .client_folder = config::client_install_dir(),
    };
    // Both ways of asking for a full check, the option and the repair action, end in the same
    // repair flag, which also told the bridge above to report a run that restored nothing.
    const Status result = sync::run(
        settings, [&bridge](sync::SyncEvent event) { bridge.on_event(event); },
        {.repair = check.every_pack || start == SyncStart::repair, .hash_threads = check.threads});
    // Must follow the run, since only then is it known whether a final event was sent.
    bridge.finish(result);
}

}  // namespace

// Unset fields leave the window as it is, so each update carries only what changes.
void apply(const SyncPageUpdate& update, AppWindow& window) {
    if (update.sync_status) window.set_sync_status(*update.sync_status);
    if (update.sync_progress) window.set_sync_progress(*update.sync_progress);
    if (update.sync_totals) window.set_sync_totals(*update.sync_totals);
    if (update.sync_announced_progress) {
        window.set_sync_announced_progress(*update.sync_announced_progress);
    }
    if (update.sync_announced_totals)
        window.set_sync_announced_totals(*update.sync_announced_totals);
    if (update.sync_error) window.set_sync_error(*update.sync_error);
    if (update.sync_offline) window.set_sync_offline(*update.sync_offline);
    if (update.page) window.set_page(*update.page);
    if (update.login_note) {
        // Both flags are cleared even for an empty note, so no repair offer or error look outlives
        // the message it belonged to.
        window.set_status_offers_repair(false);
        window.set_status_is_error(false);
        window.set_status_message(*update.login_note);
    }
}

Status launch_sync_thread(WeakWindow window, EventLoopPoster poster, SyncEndpoints endpoints,
                          SyncStart start, PackCheck check) {
    try {
        // The closure takes everything by value because the detached thread outlives this call and
        // its parameters.
        std::thread([window = std::move(window), poster = std::move(poster),
                     endpoints = std::move(endpoints), start, check] {
            run_worker(window, poster, endpoints, start, check);
        }).detach();
    } catch (const std::system_error& error) {
        // std::thread throws when the system gives it no thread; the caller gets that as a failed
        // Status instead.
        return fail(std::string("starting the sync thread: ") + error.what());
    }
    return {};
}

namespace {

// Resets the sync page and shows it (a retry may come from the login page,
// after a run that could not reach the servers), then starts a worker.
std::function<void()> make_restart_handler(WeakWindow window, EventLoopPoster poster,
                                           SyncEndpoints endpoints, SyncStart start) {
    return [window = std::move(window), poster = std::move(poster),
            endpoints = std::move(endpoints), start] {
        // Sets every field, so nothing from the previous run remains on either page.
        SyncPageUpdate reset;
        reset.sync_progress = 0.0f;
        reset.sync_status = kCheckingVersionText;
        reset.sync_totals = "";
        reset.sync_announced_progress = 0.0f;
        reset.sync_announced_totals = "";
        reset.sync_error = false;
        // What the login page said before (a launch error) may not hold after this run.
        reset.login_note = "";
        reset.sync_offline = false;
        reset.page = Page::Sync;
        // Queued before the worker starts; the other way round the reset could wipe the new run's
        // first texts.
        poster.post([window, reset] {
            if (auto strong = window.upgrade()) apply(reset, *strong);
        });
        // Passes copies, so the handler keeps its own endpoints and can be called again. The check
        // stays at its default: a repair is told by the start value.
        if (auto started = launch_sync_thread(window, poster, endpoints, start); !started) {
            fail_fatally(started.error());
        }
    };
}

}  // namespace

std::function<void()> make_sync_retry_handler(WeakWindow window, EventLoopPoster poster,
                                              SyncEndpoints startup_endpoints) {
    return make_restart_handler(std::move(window), std::move(poster), std::move(startup_endpoints),
                                SyncStart::retry);
}

std::function<void()> make_sync_repair_handler(WeakWindow window, EventLoopPoster poster,
                                               SyncEndpoints startup_endpoints) {
    return make_restart_handler(std::move(window), std::move(poster), std::move(startup_endpoints),
                                SyncStart::repair);
}

}  // namespace kestrin::shell
