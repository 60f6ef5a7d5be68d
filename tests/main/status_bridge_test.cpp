// The sync page as the status bridge drives it: every event's posts, waits
// and diagnostic lines, in order, with an immediate poster and no real sleep.

#include "status_bridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <variant>
#include <vector>

namespace kestrin::shell {
namespace {

using namespace std::chrono_literals;
using sync::SyncEvent;

// A pause the bridge asked for, recorded instead of slept. Its own type keeps it distinct from the
// other steps, and the defaulted equality lets a whole vector of steps be compared at once.
struct Wait {
    std::chrono::milliseconds duration;
    bool operator==(const Wait&) const = default;
};
struct Diagnostic {
    std::string line;
    bool operator==(const Diagnostic&) const = default;
};
using Step = std::variant<SyncPageUpdate, Wait, Diagnostic>;

// GoogleTest prints the steps with this when a comparison fails. It finds the operator by
// argument-dependent lookup: Step is only an alias of a std::variant, but the variant's template
// arguments bring in this namespace.
std::ostream& operator<<(std::ostream& out, const Step& step) {
    if (const auto* wait = std::get_if<Wait>(&step))
        return out << "wait " << wait->duration.count();
    if (const auto* line = std::get_if<Diagnostic>(&step)) return out << "stderr " << line->line;
    // std::get throws on the wrong alternative; the two returns above leave only SyncPageUpdate. A
    // new alternative in Step needs its own branch before this line.
    const auto& u = std::get<SyncPageUpdate>(step);
    out << "post{";
    // Only fields that are set get printed, so a field set to an empty text still shows up, unlike
    // one left unset. A field added to SyncPageUpdate needs a line here, or two steps that differ
    // only in it would print alike.
    if (u.sync_status) out << " status=" << *u.sync_status;
    if (u.sync_progress) out << " progress=" << *u.sync_progress;
    if (u.sync_totals) out << " totals=" << *u.sync_totals;
    if (u.sync_announced_progress) out << " heard=" << *u.sync_announced_progress;
    if (u.sync_announced_totals) out << " heard_totals=" << *u.sync_announced_totals;
    if (u.sync_error) out << " error=" << *u.sync_error;
    if (u.sync_offline) out << " offline=" << *u.sync_offline;
    if (u.page) out << " page=" << *u.page;
    if (u.login_note) out << " note=" << *u.login_note;
    return out << " }";
}

// The builders below set just the fields they are about. Since expected and actual updates are
// compared whole, each expectation also checks that the bridge left the other fields alone.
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
    // Both totals fields count as written here, which is not the same as leaving them unset: an
    // error post that did not touch them would fail the comparison.
    u.sync_totals = "";
    u.sync_announced_totals = "";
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
SyncPageUpdate offline_login_page() {
    auto u = login_page();
    u.sync_offline = true;
    return u;
}
// `u`, and what screen readers hear with it.
SyncPageUpdate heard(SyncPageUpdate u, float progress) {
    u.sync_announced_progress = progress;
    return u;
}
SyncPageUpdate heard_totals(std::string text, float progress) {
    // Copies the text, because it is needed again below; moving it here would leave nothing
    // dependable for the announced totals.
    auto u = totals(text);
    u.sync_announced_progress = progress;
    u.sync_announced_totals = std::move(text);
    return u;
}

// Everything the bridge did, in the order it did it, on a clock the test
// moves.
struct Recorder {
    // All three callbacks append to this one list, so the order between posts, waits and lines is
    // checked, not just each kind by itself.
    std::vector<Step> steps;
    // Starts at the clock's epoch and stands still unless a test changes it, so no result depends
    // on how fast the test runs. It is declared before the bridge, whose clock callback reads it.
    std::chrono::steady_clock::time_point now{};
    // The callbacks capture this, so a Recorder must stay where it was made: the bridge in a copy
    // would still write to the first one. The false is the repairing flag that the restoration
    // test varies.
    SyncStatusBridge bridge{
        [this](SyncPageUpdate u) { steps.emplace_back(std::move(u)); },
        [this](std::chrono::milliseconds d) { steps.emplace_back(Wait{d}); },
        [this](std::string_view line) { steps.emplace_back(Diagnostic{std::string(line)}); }, false,
        [this] { return now; }};
};

struct Case {
    const char* name;
    SyncEvent event;
    std::vector<Step> expected;
};

TEST(StatusBridge, MapsEveryEventToItsPostsWaitsAndLines) {
    // Shared by the event, the log line and the status of the last case, which shows that this
    // message reaches both places unchanged.
    const std::string m =
        "Servidor no disponible, usando datos en caché. (GET /manifest failed: x)";
    // Where the numbers come from: 512 of 2048 is 0.25, and 3 of 2 stays 1.5. For the run total,
    // 312 of 1200 MB is 0.26; the 888 MB left at 18.4 MB/s take 48.3 s, shown rounded up as 49.
    // Sizes use powers of ten and a decimal comma. Each progress here is also heard, being the
    // first figure its bridge gets or the end of the run.
    const Case cases[] = {
        {"checking", sync::CheckingVersion{}, {status("Verificando versión...")}},
        {"verifying", sync::VerifyingFiles{}, {status("Verificando integridad de archivos...")}},
        {"downloading a quarter",
         sync::Downloading{"textures.pak", 512, 2048},
         {heard(status_and_progress("Descargando textures.pak", 0.25f), 0.25f)}},
        {"downloading of nothing",
         sync::Downloading{"a b.pak", 0, 0},
         {heard(status_and_progress("Descargando a b.pak", 0.0f), 0.0f)}},
        {"downloading past the total, not clamped",
         sync::Downloading{"x", 3, 2},
         {heard(status_and_progress("Descargando x", 1.5f), 1.5f)}},
        {"downloading a third, double then single precision",
         sync::Downloading{"x", 1, 3},
         {heard(status_and_progress("Descargando x", static_cast<float>(1.0 / 3.0)),
                static_cast<float>(1.0 / 3.0))}},
        {"run total, no speed yet",
         sync::RunProgress{0, 1'200'000'000, 0},
         {heard_totals("0 B de 1,2 GB", 0.0f)}},
        {"run total with speed and time left",
         sync::RunProgress{312'000'000, 1'200'000'000, 18'400'000},
         {heard_totals("312 MB de 1,2 GB · 18,4 MB/s · quedan 49 s", 0.26f)}},
        {"installing",
         sync::Installing{sync::GAME_CLIENT_NAME},
         {status("Instalando Cliente del juego...")}},
        {"up to date",
         sync::UpToDate{},
         {Diagnostic{"[sync] up to date"},
          heard(status_and_progress("Todo actualizado", 1.0f), 1.0f), Wait{600ms}, login_page()}},
        {"updated",
         sync::Updated{"1.4.2"},
         {Diagnostic{"[sync] updated to content version 1.4.2"},
          heard(status_and_progress("Actualización completada \xE2\x80\x94 v1.4.2", 1.0f), 1.0f),
          Wait{400ms}, login_page()}},
        {"critical error",
         sync::SyncError{"checksum mismatch for a.pak", true},
         {Diagnostic{"[sync] error (critical=true): checksum mismatch for a.pak"},
          status_and_error("checksum mismatch for a.pak")}},
        {"error that lets the player go on",
         sync::SyncError{m, false},
         {Diagnostic{"[sync] error (critical=false): " + m}, status(m), Wait{2000ms},
          offline_login_page()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new bridge for each event, so that what one case announced cannot hold back the
        // announcement of the next.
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
    // Expectations for one restored run. Everything else in the sequence is the same for each case
    // and is spelled out once in the loop.
    struct Restoration {
        const char* name;
        SyncEvent event;
        bool repairing;
        std::string shown;  // empty: no note
        std::string line;
    };
    // A client restored with a count of 2 is told as a number of files, with a count of 0 as the
    // whole client. The login note names three packs and counts the others, so five become "a, b,
    // c +2", while the log line names all five. The last case repairs, and its note still lists
    // what was restored.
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
        // The recorder only lends its list here: its own bridge is fixed to repairing = false, so
        // a second one is built with the flag of the case.
        SyncStatusBridge bridge(
            [&](SyncPageUpdate u) { recorder.steps.emplace_back(std::move(u)); },
            [&](std::chrono::milliseconds d) { recorder.steps.emplace_back(Wait{d}); },
            [&](std::string_view line) {
                // Copied into a string, since a view is only good as long as the text it points
                // to.
                recorder.steps.emplace_back(Diagnostic{std::string(line)});
            },
            c.repairing);
        bridge.on_event(c.event);
        EXPECT_EQ(recorder.steps,
                  (std::vector<Step>{
                      Diagnostic{"[sync] updated to content version 1"}, Diagnostic{c.line},
                      heard(status_and_progress("Actualización completada — v1", 1.0f), 1.0f),
                      Wait{400ms}, login_page_noting(c.shown)}));
    }

    std::vector<Step> steps;
    // Diagnostic lines are dropped here, so the expected steps begin with the post.
    SyncStatusBridge repair([&](SyncPageUpdate u) { steps.emplace_back(std::move(u)); },
                            [&](std::chrono::milliseconds d) { steps.emplace_back(Wait{d}); },
                            [&](std::string_view) {}, true);
    repair.on_event(sync::UpToDate{});
    EXPECT_EQ(steps, (std::vector<Step>{heard(status_and_progress("Todo actualizado", 1.0f), 1.0f),
                                        Wait{600ms}, login_page_noting(kNothingToRepairText)}));
}

TEST(StatusBridge, SelfUpdateTextsGoToTheStatusOnly) {
    Recorder recorder;
    // The exact match on one step means no progress, wait, page change or log line comes with it.
    recorder.bridge.update_status("Buscando actualización del launcher...");
    EXPECT_EQ(recorder.steps, std::vector<Step>{status("Buscando actualización del launcher...")});
}

// The log keeps the system's words; the window says them in Spanish. Not a
// matter of the servers, so no offline sign.
TEST(StatusBridge, FailedRunWithoutFinalEventIsShownAndMovesOn) {
    Recorder recorder;
    // Not a final event, so the run is still open when finish() is called and the failure has to
    // be told from there.
    recorder.bridge.on_event(sync::CheckingVersion{});
    recorder.bridge.finish(fail("writing manifest: No space left on device"));
    // The two texts differ only in the system's phrase; the "writing manifest" part stays as it
    // was in both.
    const std::string raw =
        "No se pudo completar la actualización. (writing manifest: No space left on device)";
    const std::string shown =
        "No se pudo completar la actualización. (writing manifest: no queda espacio en el disco)";
    EXPECT_EQ(recorder.steps,
              (std::vector<Step>{status("Verificando versión..."),
                                 Diagnostic{"[sync] error (critical=false): " + raw}, status(shown),
                                 Wait{2000ms}, login_page()}));
}

// What screen readers hear of a run: the whole run's progress, at most once
// per 10 s or 10 points, never each pack's start and end, and the end at once.
TEST(StatusBridge, ProgressIsHeardForTheWholeRunOnItsOwnRhythm) {
    struct Stream {
        const char* name;
        int packs;
        std::chrono::milliseconds per_pack;
        bool run_total;  // the manifest gives sizes: RunProgress beside the packs
    };
    const Stream streams[] = {
        {"a fast link: 38 small packs in 0.14 s", 38, 4ms, true},
        {"a slow link: 30 packs in 5 minutes", 30, 10s, true},
        {"fast, no sizes", 38, 4ms, false},
        {"slow, no sizes", 30, 10s, false},
    };
    using Clock = std::chrono::steady_clock;
    for (const auto& s : streams) {
        SCOPED_TRACE(s.name);
        // Simulated time, moved only by the chunk loop, so five minutes of downloading take no
        // real waiting.
        Clock::time_point now{};
        struct Heard {
            Clock::time_point at;
            float progress;
        };
        std::vector<Heard> heard_list;
        // Counts the posts without an announced figure too, to compare with the few that have one.
        std::size_t posts = 0;
        SyncStatusBridge bridge(
            [&](SyncPageUpdate u) {
                ++posts;
                if (u.sync_announced_progress)
                    heard_list.push_back({now, *u.sync_announced_progress});
            },
            [](std::chrono::milliseconds) {}, [](std::string_view) {}, false, [&] { return now; });

        const std::uint64_t pack_size = 1000;
        const auto packs = static_cast<std::uint64_t>(s.packs);
        for (std::uint64_t p = 0; p < packs; ++p) {
            // Each pack in four chunks, a quarter of its time apart.
            for (std::uint64_t chunk = 0; chunk <= 4; ++chunk) {
                // Multiplied before dividing, as chunk / 4 alone would be 0 until the last chunk.
                // The five values are 0, 250, 500, 750 and 1000.
                const std::uint64_t done = pack_size * chunk / 4;
                // As the run sends them: the run's count first.
                if (s.run_total) {
                    // Bytes of the packs before this one plus those of this one: halfway through
                    // the second pack that is 1500.
                    bridge.on_event(sync::RunProgress{pack_size * p + done, pack_size * packs, 0});
                }
                bridge.on_event(
                    sync::Downloading{"p" + std::to_string(p) + ".pak", done, pack_size});
                // No time passes after the last chunk, so a pack's end and the next one's start
                // fall at the same instant, and four quarters add up to per_pack.
                if (chunk < 4) now += s.per_pack / 4;
            }
        }
        // Sent at the same instant as the last chunk, so the end has to be heard without waiting
        // for the 10 s to pass.
        bridge.on_event(sync::Updated{"2"});

        // Stops the test here if too little was heard, as back() on an empty list is undefined.
        ASSERT_GE(heard_list.size(), 2u);
        EXPECT_EQ(heard_list.back().progress, 1.0f);  // the end, at once
        // Between two figures heard (the end aside): 10 s, or 10 points.
        for (std::size_t i = 1; i + 1 < heard_list.size(); ++i) {
            const auto& before = heard_list[i - 1];
            const auto& after = heard_list[i];
            // Slightly under 0.1 to allow for float rounding in the subtraction. The 10 points
            // count only with a run total; without one, a pause of 10 s is required.
            EXPECT_TRUE(after.at - before.at >= 10s ||
                        (s.run_total && after.progress - before.progress >= 0.0999f))
                << "figure " << i << ": " << before.progress << " then " << after.progress;
        }
        const auto run_time = s.per_pack * s.packs;
        const std::size_t by_time = static_cast<std::size_t>(run_time / 10s);
        // One figure per full 10 s, ten for the steps of 10 points, and two for the first and the
        // last. The fast run with sizes may have 0 + 10 + 2 = 12, the slow one 30 + 10 + 2 = 42;
        // without sizes the limits are 2 and 32.
        EXPECT_LE(heard_list.size(), by_time + (s.run_total ? 10u : 0u) + 2u);
        // The limit is on what is heard only: the page itself must keep getting far more updates.
        EXPECT_GT(posts, 4 * heard_list.size());
        if (s.run_total) {
            // The whole run only goes forward: no pack's restart at 0 is heard.
            EXPECT_TRUE(std::ranges::is_sorted(heard_list, {}, &Heard::progress));
            // Guards the other side: a bridge that went nearly silent would pass the upper limit.
            EXPECT_GE(heard_list.size(), 10u);
        }
    }
}

TEST(StatusBridge, RunsThatSentTheirFinalEventAddNothing) {
    {
        Recorder recorder;
        recorder.bridge.on_event(sync::SyncError{"a.pak: HTTP 404", true});
        // Only the count is compared, since the steps of a critical error are checked in the table
        // of events above.
        const auto before = recorder.steps.size();
        recorder.bridge.finish(fail("a.pak: HTTP 404"));
        EXPECT_EQ(recorder.steps.size(), before);
    }
    {
        Recorder recorder;
        // A default Status is a success, so even a run that sent no event at all ends without a
        // post.
        recorder.bridge.finish(Status{});
        EXPECT_TRUE(recorder.steps.empty());
    }
}

TEST(StatusBridge, DownloadFractionIsNotClampedAndZeroForNoTotal) {
    // Plain floating-point division would give NaN here, which equals nothing, and infinity on the
    // next line; both must come out as 0.
    EXPECT_EQ(download_fraction(0, 0), 0.0f);
    EXPECT_EQ(download_fraction(7, 0), 0.0f);
    EXPECT_EQ(download_fraction(2048, 2048), 1.0f);
    // Both sides round to the nearest float, 2^64, so the equality is exact.
    EXPECT_EQ(download_fraction(UINT64_MAX, 1), static_cast<float>(UINT64_MAX));
}

}  // namespace
}  // namespace kestrin::shell
