// The sync page as the status bridge drives it: every event's posts, waits
// and diagnostic lines, in order, with an immediate poster and no real sleep.

#include "status_bridge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <variant>
#include <vector>

namespace kestrin::shell {
namespace {

using namespace std::chrono_literals;
using sync::SyncEvent;

struct Wait {
    std::chrono::milliseconds duration;
    bool operator==(const Wait&) const = default;
};
struct Diagnostic {
    std::string line;
    bool operator==(const Diagnostic&) const = default;
};
using Step = std::variant<SyncPageUpdate, Wait, Diagnostic>;

std::ostream& operator<<(std::ostream& out, const Step& step) {
    if (const auto* wait = std::get_if<Wait>(&step))
        return out << "wait " << wait->duration.count();
    if (const auto* line = std::get_if<Diagnostic>(&step)) return out << "stderr " << line->line;
    const auto& u = std::get<SyncPageUpdate>(step);
    out << "post{";
    if (u.sync_status) out << " status=" << *u.sync_status;
    if (u.sync_progress) out << " progress=" << *u.sync_progress;
    if (u.sync_totals) out << " totals=" << *u.sync_totals;
    if (u.sync_error) out << " error=" << *u.sync_error;
    if (u.page) out << " page=" << *u.page;
    if (u.login_note) out << " note=" << *u.login_note;
    return out << " }";
}

SyncPageUpdate status(std::string text) {
    SyncPageUpdate u;
    u.sync_status = std::move(text);
    return u;
}
SyncPageUpdate status_and_progress(std::string text, float progress) {
    auto u = status(std::move(text));
    u.sync_progress = progress;
    return u;
}
SyncPageUpdate status_and_error(std::string text) {
    auto u = status(std::move(text));
    u.sync_totals = "";
    u.sync_error = true;
    return u;
}
SyncPageUpdate totals(std::string text) {
    SyncPageUpdate u;
    u.sync_totals = std::move(text);
    return u;
}
SyncPageUpdate login_page() {
    SyncPageUpdate u;
    u.page = 1;
    return u;
}

// Everything the bridge did, in the order it did it.
struct Recorder {
    std::vector<Step> steps;
    SyncStatusBridge bridge{
        [this](SyncPageUpdate u) { steps.emplace_back(std::move(u)); },
        [this](std::chrono::milliseconds d) { steps.emplace_back(Wait{d}); },
        [this](std::string_view line) { steps.emplace_back(Diagnostic{std::string(line)}); }};
};

struct Case {
    const char* name;
    SyncEvent event;
    std::vector<Step> expected;
};

TEST(StatusBridge, MapsEveryEventToItsPostsWaitsAndLines) {
    const std::string m =
        "Servidor no disponible, usando datos en caché. (GET /manifest failed: x)";
    const Case cases[] = {
        {"checking", sync::CheckingVersion{}, {status("Verificando versión...")}},
        {"verifying", sync::VerifyingFiles{}, {status("Verificando integridad de archivos...")}},
        {"downloading a quarter",
         sync::Downloading{"textures.pak", 512, 2048},
         {status_and_progress("Descargando textures.pak", 0.25f)}},
        {"downloading of nothing",
         sync::Downloading{"a b.pak", 0, 0},
         {status_and_progress("Descargando a b.pak", 0.0f)}},
        {"downloading past the total, not clamped",
         sync::Downloading{"x", 3, 2},
         {status_and_progress("Descargando x", 1.5f)}},
        {"downloading a third, double then single precision",
         sync::Downloading{"x", 1, 3},
         {status_and_progress("Descargando x", static_cast<float>(1.0 / 3.0))}},
        {"run total, no speed yet",
         sync::RunProgress{0, 1'200'000'000, 0},
         {totals("0 B de 1,2 GB")}},
        {"run total with speed and time left",
         sync::RunProgress{312'000'000, 1'200'000'000, 18'400'000},
         {totals("312 MB de 1,2 GB · 18,4 MB/s · quedan 49 s")}},
        {"installing",
         sync::Installing{sync::GAME_CLIENT_NAME},
         {status("Instalando Cliente del juego...")}},
        {"up to date",
         sync::UpToDate{},
         {Diagnostic{"[sync] up to date"}, status_and_progress("Todo actualizado", 1.0f),
          Wait{600ms}, login_page()}},
        {"updated",
         sync::Updated{"1.4.2"},
         {Diagnostic{"[sync] updated to content version 1.4.2"},
          status_and_progress("Actualización completada \xE2\x80\x94 v1.4.2", 1.0f), Wait{400ms},
          login_page()}},
        {"critical error",
         sync::SyncError{"checksum mismatch for a.pak", true},
         {Diagnostic{"[sync] error (critical=true): checksum mismatch for a.pak"},
          status_and_error("checksum mismatch for a.pak")}},
        {"error that lets the player go on",
         sync::SyncError{m, false},
         {Diagnostic{"[sync] error (critical=false): " + m}, status(m), Wait{2000ms},
          login_page()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        recorder.bridge.on_event(c.event);
        EXPECT_EQ(recorder.steps, c.expected);
    }
}

SyncPageUpdate login_page_noting(std::string note) {
    auto u = login_page();
    u.login_note = std::move(note);
    return u;
}

// A run that put back what was installed ends as an update does, then says
// what it restored on the login page; a repair the player asked for says so
// even when there was nothing to put back.
TEST(StatusBridge, RestorationsAreSaidOnBothPages) {
    struct Restoration {
        const char* name;
        SyncEvent event;
        bool repairing;
        std::string shown;  // empty: no note
        std::string line;
    };
    const Restoration cases[] = {
        {"client files rebuilt and packs", sync::Updated{"1", {{"a.pak", "b.pak"}, true, 2}}, false,
         "Archivos restaurados: 2 del cliente del juego y a.pak, b.pak",
         "[sync] restored 2 files of the game client; packs a.pak, b.pak"},
        {"the whole client", sync::Updated{"1", {{}, true, 0}}, false,
         "Archivos restaurados: el cliente del juego completo",
         "[sync] restored the whole game client"},
        {"many packs, the first ones named", sync::Updated{"1", {{"a", "b", "c", "d", "e"}}}, true,
         "Archivos restaurados: a, b, c +2", "[sync] restored packs a, b, c, d, e"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        SyncStatusBridge bridge(
            [&](SyncPageUpdate u) { recorder.steps.emplace_back(std::move(u)); },
            [&](std::chrono::milliseconds d) { recorder.steps.emplace_back(Wait{d}); },
            [&](std::string_view line) {
                recorder.steps.emplace_back(Diagnostic{std::string(line)});
            },
            c.repairing);
        bridge.on_event(c.event);
        EXPECT_EQ(recorder.steps,
                  (std::vector<Step>{Diagnostic{"[sync] updated to content version 1"},
                                     Diagnostic{c.line},
                                     status_and_progress("Actualización completada — v1", 1.0f),
                                     Wait{400ms}, login_page_noting(c.shown)}));
    }

    std::vector<Step> steps;
    SyncStatusBridge repair([&](SyncPageUpdate u) { steps.emplace_back(std::move(u)); },
                            [&](std::chrono::milliseconds d) { steps.emplace_back(Wait{d}); },
                            [&](std::string_view) {}, true);
    repair.on_event(sync::UpToDate{});
    EXPECT_EQ(steps, (std::vector<Step>{status_and_progress("Todo actualizado", 1.0f), Wait{600ms},
                                        login_page_noting(kNothingToRepairText)}));
}

TEST(StatusBridge, SelfUpdateTextsGoToTheStatusOnly) {
    Recorder recorder;
    recorder.bridge.update_status("Buscando actualización del launcher...");
    EXPECT_EQ(recorder.steps, std::vector<Step>{status("Buscando actualización del launcher...")});
}

TEST(StatusBridge, FailedRunWithoutFinalEventIsShownAndMovesOn) {
    Recorder recorder;
    recorder.bridge.on_event(sync::CheckingVersion{});
    recorder.bridge.finish(fail("writing manifest: No space left on device"));
    const std::string shown =
        "No se pudo completar la actualización. (writing manifest: No space left on device)";
    EXPECT_EQ(recorder.steps,
              (std::vector<Step>{status("Verificando versión..."),
                                 Diagnostic{"[sync] error (critical=false): " + shown},
                                 status(shown), Wait{2000ms}, login_page()}));
}

TEST(StatusBridge, RunsThatSentTheirFinalEventAddNothing) {
    {
        Recorder recorder;
        recorder.bridge.on_event(sync::SyncError{"a.pak: HTTP 404", true});
        const auto before = recorder.steps.size();
        recorder.bridge.finish(fail("a.pak: HTTP 404"));
        EXPECT_EQ(recorder.steps.size(), before);
    }
    {
        Recorder recorder;
        recorder.bridge.finish(Status{});
        EXPECT_TRUE(recorder.steps.empty());
    }
}

TEST(StatusBridge, DownloadFractionIsNotClampedAndZeroForNoTotal) {
    EXPECT_EQ(download_fraction(0, 0), 0.0f);
    EXPECT_EQ(download_fraction(7, 0), 0.0f);
    EXPECT_EQ(download_fraction(2048, 2048), 1.0f);
    EXPECT_EQ(download_fraction(UINT64_MAX, 1), static_cast<float>(UINT64_MAX));
}

}  // namespace
}  // namespace kestrin::shell
