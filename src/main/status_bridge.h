#pragma once
// Turns what a sync worker hears (self-update texts, sync events) into
// changes of the sync page, handed to `post` in order. The waits after the
// final events are sleeps of the calling (worker) thread.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "page.h"
#include "platform/error.h"
#include "progress_announcer.h"
#include "sync/events.h"

namespace kestrin::shell {

// One posted change of the sync page; the fields that are set are applied in
// this order: status, progress, totals, announced progress and totals, error,
// offline, page, login note.
struct SyncPageUpdate {
    std::optional<std::string> sync_status;
    std::optional<float> sync_progress;
    // The run's total under the bar ("312 MB de 1,2 GB · …"); empty hides it.
    std::optional<std::string> sync_totals;
    // What screen readers hear of the progress, on the rhythm of
    // ProgressAnnouncer: the whole run's fraction when its total is known.
    std::optional<float> sync_announced_progress;
    std::optional<std::string> sync_announced_totals;
    std::optional<bool> sync_error;
    // The run could not reach its servers and the launcher goes on with what
    // is installed; the login page says so.
    std::optional<bool> sync_offline;
    std::optional<int> page;
    // The login page's message, as a note rather than an error: it replaces
    // whatever that page showed (a launch error the run has mended) and
    // withdraws the offer to repair. Empty clears the message.
    std::optional<std::string> login_note;
    bool operator==(const SyncPageUpdate&) const = default;
};

inline constexpr const char* kCheckingVersionText = "Verificando versión...";

// What a run restored, for the player: "Archivos restaurados: …" with the
// number of client files rebuilt (or the whole client) and the packs by name.
std::string restored_summary(const sync::Restored& restored);

// The note after a repair that found nothing to restore.
inline constexpr const char* kNothingToRepairText =
    "Reparación completada: ningún archivo faltaba ni estaba dañado";

// Downloading progress: done / total in double precision, then single; 0 when
// total is 0. Not clamped.
float download_fraction(std::uint64_t done, std::uint64_t total);

class SyncStatusBridge {
  public:
    using Post = std::function<void(SyncPageUpdate)>;
    using Sleep = std::function<void(std::chrono::milliseconds)>;
    // Receives one diagnostic line, without its line break.
    using Diagnostic = std::function<void(std::string_view)>;

    // `repairing`: the player asked for this run ("Reparar archivos"), so
    // its end says what it restored even when that is nothing.
    SyncStatusBridge(Post post, Sleep sleep, Diagnostic diagnostic, bool repairing = false,
                     ProgressAnnouncer::Clock clock = std::chrono::steady_clock::now);

    // The self-update's status texts.
    void update_status(const std::string& text);

    // The status sink of a sync run.
    void on_event(const sync::SyncEvent& event);

    // Called with the run's result. A run that failed without sending a final
    // event would leave the page on its last text for good; its error is shown
    // as a non-critical one instead, so the player can go on.
    void finish(const Status& run_result);

  private:
    // `offline`: the run itself gave up on its servers and goes on with the
    // installed files.
    void report_error(const sync::SyncError& error, bool offline);

    Post post_;
    Sleep sleep_;
    Diagnostic diagnostic_;
    bool repairing_ = false;
    ProgressAnnouncer announcer_;
    bool final_event_seen_ = false;
    bool run_total_known_ = false;
};

// The real waits and the real standard error stream.
void sleep_on_this_thread(std::chrono::milliseconds duration);
void write_diagnostic_line(std::string_view line);

}  // namespace kestrin::shell
