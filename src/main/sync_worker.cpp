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
                const SyncEndpoints& endpoints, bool check_updates) {
    SyncStatusBridge bridge(
        [&window, &poster](SyncPageUpdate update) {
            poster.post([window, update = std::move(update)] {
                if (auto strong = window.upgrade()) apply(update, *strong);
            });
        },
        sleep_on_this_thread, write_diagnostic_line);

    if (check_updates) {
        update::check_and_apply(endpoints.releases_host,
                                [&bridge](const std::string& text) { bridge.update_status(text); });
    }
    // The folders are read again for every run: the player may have chosen
    // another download folder since the last one.
    const sync::SyncSettings settings{
        .sync_url = endpoints.sync_url,
        .releases_host = endpoints.releases_host,
        .download_root = config::install_root(),
        .client_folder = config::client_install_dir(),
    };
    const Status result =
        sync::run(settings, [&bridge](sync::SyncEvent event) { bridge.on_event(event); });
    bridge.finish(result);
}

}  // namespace

void apply(const SyncPageUpdate& update, AppWindow& window) {
    if (update.sync_status) window.set_sync_status(*update.sync_status);
    if (update.sync_progress) window.set_sync_progress(*update.sync_progress);
    if (update.sync_totals) window.set_sync_totals(*update.sync_totals);
    if (update.sync_error) window.set_sync_error(*update.sync_error);
    if (update.page) window.set_page(*update.page);
}

Status launch_sync_thread(WeakWindow window, EventLoopPoster poster, SyncEndpoints endpoints,
                          bool check_updates) {
    try {
        std::thread([window = std::move(window), poster = std::move(poster),
                     endpoints = std::move(endpoints), check_updates] {
            run_worker(window, poster, endpoints, check_updates);
        }).detach();
    } catch (const std::system_error& error) {
        return fail(std::string("starting the sync thread: ") + error.what());
    }
    return {};
}

std::function<void()> make_sync_retry_handler(WeakWindow window, EventLoopPoster poster,
                                              SyncEndpoints startup_endpoints) {
    return [window = std::move(window), poster = std::move(poster),
            endpoints = std::move(startup_endpoints)] {
        SyncPageUpdate reset;
        reset.sync_progress = 0.0f;
        reset.sync_status = kCheckingVersionText;
        reset.sync_totals = "";
        reset.sync_error = false;
        poster.post([window, reset] {
            if (auto strong = window.upgrade()) apply(reset, *strong);
        });
        if (auto started = launch_sync_thread(window, poster, endpoints, false); !started) {
            fail_fatally(started.error());
        }
    };
}

}  // namespace kestrin::shell
