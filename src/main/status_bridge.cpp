/*
 * Translates the events of one sync run into page updates and decides when the player moves on to
 * the login page. An event that ends the run posts its last text, blocks the calling thread for a
 * moment so the text can be read, then posts the page change; a critical error posts no page
 * change and leaves the sync page up. Two flags carry state between events: one records that a
 * final event came, so finish adds nothing, the other that the run's total is known. Neither is
 * ever reset, so each run needs its own bridge.
 */
#include "status_bridge.h"

#include <cstdio>
#include <thread>
#include <type_traits>

#include "platform/diagnostics.h"
#include "readable_message.h"
#include "sync/progress_text.h"

namespace kestrin::shell {
namespace {

using namespace std::chrono_literals;

// How long a closing text stays on the sync page before the login page replaces it.
constexpr auto kUpToDateWait = 600ms;
constexpr auto kUpdatedWait = 400ms;
constexpr auto kNonCriticalErrorWait = 2000ms;

// Sets the text alone; the fields left unset do not touch what the page already shows.
SyncPageUpdate status(std::string text) {
    SyncPageUpdate update;
    update.sync_status = std::move(text);
    return update;
}

SyncPageUpdate to_login_page() {
    SyncPageUpdate update;
    update.page = Page::Login;
    return update;
}

// Enough names to recognise; the rest are counted.
constexpr std::size_t kNamedPacks = 3;

// Names at most kNamedPacks packs and counts the others: five packs a to e give "a, b, c +2",
// three give "a, b, c", and none gives an empty text.
std::string pack_list(const std::vector<std::string>& packs) {
    std::string text;
    for (std::size_t i = 0; i < packs.size() && i < kNamedPacks; ++i) {
        if (i > 0) text += ", ";
        text += packs[i];
    }
    if (packs.size() > kNamedPacks) {
        text += " +" + std::to_string(packs.size() - kNamedPacks);
    }
    return text;
}

// For support: everything restored, by name.
std::string restored_line(const sync::Restored& restored) {
    // A restored client with a file count of 0 means the whole client. With 12 client files and
    // packs a and b the line reads "[sync] restored 12 files of the game client; packs a, b".
    std::string line = "[sync] restored";
    if (restored.client) {
        line += restored.client_files > 0
                    ? " " + std::to_string(restored.client_files) + " files of the game client"
                    : std::string(" the whole game client");
    }
    if (!restored.packs.empty()) {
        line += restored.client ? "; packs" : " packs";
        for (std::size_t i = 0; i < restored.packs.size(); ++i) {
            line += (i == 0 ? " " : ", ") + restored.packs[i];
        }
    }
    return line;
}

}  // namespace

// Unlike the diagnostic line, this one shortens the packs. With 12 client files and packs a to d
// it gives "Archivos restaurados: 12 del cliente del juego y a, b, c +1".
std::string restored_summary(const sync::Restored& restored) {
    // Each form is one text of the window's translations (ShellTexts.qml).
    std::string text = "Archivos restaurados: ";
    if (restored.client) {
        text += restored.client_files > 0
                    ? std::to_string(restored.client_files) + " del cliente del juego"
                    : std::string("el cliente del juego completo");
        if (!restored.packs.empty()) text += " y ";
    }
    return text + pack_list(restored.packs);
}

float download_fraction(std::uint64_t done, std::uint64_t total) {
    if (total == 0) return 0.0f;
    // Converted before dividing, because an integer division would stay at 0 until the end: 300 of
    // 1200 has to give 0.25.
    return static_cast<float>(static_cast<double>(done) / static_cast<double>(total));
}

SyncStatusBridge::SyncStatusBridge(Post post, Sleep sleep, Diagnostic diagnostic, bool repairing,
                                   ProgressAnnouncer::Clock clock)
    : post_(std::move(post)),
      sleep_(std::move(sleep)),
      diagnostic_(std::move(diagnostic)),
      repairing_(repairing),
      announcer_(std::move(clock)) {}

// Leaves the final-event flag alone, so a run that fails after the self-update texts is still
// reported by finish.
void SyncStatusBridge::update_status(const std::string& text) {
    post_(status(text));
}

void SyncStatusBridge::on_event(const sync::SyncEvent& event) {
    // The branch is chosen at compile time for each event type. The chain has no closing else, so
    // a type added to the variant without a branch here would compile and post nothing.
    std::visit(
        [this](const auto& e) {
            using Event = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<Event, sync::CheckingVersion>) {
                post_(status(kCheckingVersionText));
            } else if constexpr (std::is_same_v<Event, sync::VerifyingFiles>) {
                post_(status("Verificando integridad de archivos..."));
            } else if constexpr (std::is_same_v<Event, sync::Downloading>) {
                auto update = status("Descargando " + e.name);
                // The bar follows the current pack, from this event; the run's total reaches the
                // page through RunProgress.
                update.sync_progress = download_fraction(e.done, e.total);
                // Each pack runs from 0 to 1; heard as such, every pack would
                // count as a leap. Without the run's total only time counts.
                if (!run_total_known_ && announcer_.take_by_time()) {
                    update.sync_announced_progress = update.sync_progress;
                }
                post_(std::move(update));
            } else if constexpr (std::is_same_v<Event, sync::RunProgress>) {
                // From here on the pack events still move the bar, but announcements come only
                // from the run's fraction, so the two scales never mix.
                run_total_known_ = true;
                SyncPageUpdate update;
                update.sync_totals = sync::progress_line(e.done, e.total, e.bytes_per_second);
                const float fraction = download_fraction(e.done, e.total);
                // The visible totals change with every event; the announced pair is set only when
                // the announcer agrees, and both halves go out together so they describe the same
                // moment.
                if (announcer_.take(fraction)) {
                    update.sync_announced_progress = fraction;
                    update.sync_announced_totals = update.sync_totals;
                }
                post_(std::move(update));
            } else if constexpr (std::is_same_v<Event, sync::Installing>) {
                post_(status("Instalando " + e.name + "..."));
            } else if constexpr (std::is_same_v<Event, sync::UpToDate>) {
                final_event_seen_ = true;
                // The log then tells support how every run ended, not only the failed ones.
                diagnostic_("[sync] up to date");
                auto update = status("Todo actualizado");
                update.sync_progress = 1.0f;
                update.sync_announced_progress = 1.0f;
                post_(std::move(update));
                // Runs on the caller's thread, which holds back the next post; without it the
                // login page would replace the text at once.
                sleep_(kUpToDateWait);
                auto next = to_login_page();
                // Only a run the player asked for says that nothing was missing; an ordinary one
                // reaches the login page without a note.
                if (repairing_) next.login_note = kNothingToRepairText;
                post_(std::move(next));
            } else if constexpr (std::is_same_v<Event, sync::Updated>) {
                final_event_seen_ = true;
                diagnostic_("[sync] updated to content version " + e.version);
                // Kept in a variable because it decides twice: the full list for the diagnostics
                // now, the short note for the player after the wait.
                const bool restored = !e.restored.empty();
                if (restored) diagnostic_(restored_line(e.restored));
                auto update = status("Actualización completada — v" + e.version);
                update.sync_progress = 1.0f;
                update.sync_announced_progress = 1.0f;
                post_(std::move(update));
                sleep_(kUpdatedWait);
                // What was put back is said where the player looks next, and stays there.
                auto next = to_login_page();
                if (restored) next.login_note = restored_summary(e.restored);
                post_(std::move(next));
            } else if constexpr (std::is_same_v<Event, sync::SyncError>) {
                final_event_seen_ = true;
                // An error sent by the run itself counts as offline, which matters only when it is
                // not critical.
                report_error(e, true);
            }
        },
        event);
}

// A critical error ends on the sync page with the error flag set. Any other is shown for the
// length of kNonCriticalErrorWait, after which the login page opens.
void SyncStatusBridge::report_error(const sync::SyncError& error, bool offline) {
    diagnostic_("[sync] error (critical=" + std::string(error.critical ? "true" : "false") +
                "): " + error.message);
    // Standard error keeps the message as the run gave it; the window gets
    // what a player can read.
    const std::string shown = readable_message(error.message);
    if (error.critical) {
        auto update = status(shown);
        // The failure stands alone; a retry counts afresh.
        update.sync_totals = "";
        // An empty text clears the line, whereas an unset field would leave the old totals
        // standing.
        update.sync_announced_totals = "";
        update.sync_error = true;
        post_(std::move(update));
        return;
    }
    post_(status(shown));
    sleep_(kNonCriticalErrorWait);
    auto next = to_login_page();
    // Left unset otherwise, so the page keeps the value it had.
    if (offline) next.sync_offline = true;
    post_(std::move(next));
}

void SyncStatusBridge::finish(const Status& run_result) {
    // Nothing to add when the run succeeded or already told its own ending; reporting again would
    // replace that ending on the page.
    if (run_result || final_event_seen_) return;
    // Not a matter of the servers: the login page shows no offline sign.
    final_event_seen_ = true;
    // Goes through report_error as non-critical, so the player reads the message, waits and
    // reaches the login page like after a lesser sync error.
    report_error(sync::SyncError{.message = "No se pudo completar la actualización. (" +
                                            run_result.error() + ")",
                                 .critical = false},
                 false);
}

void sleep_on_this_thread(std::chrono::milliseconds duration) {
    std::this_thread::sleep_for(duration);
}

void write_diagnostic_line(std::string_view line) {
    platform::write_diagnostic_line(line);
}

}  // namespace kestrin::shell
