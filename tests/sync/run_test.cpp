#include "sync/run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <iostream>
#include <thread>

#include "archive_maker.h"
#include "config/client_record.h"
#include "config/download_root.h"
#include "content_server.h"
#include "loopback_server.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/target.h"
#include "signing/ed25519.h"
#include "signing/envelope.h"
#include "signing/sequence_record.h"
#include "small_disk.h"
#include "storage/file_facts.h"
#include "storage/write_faults.h"
#include "sync/download.h"
#include "sync/verified_packs.h"
#include "sync_test_support.h"
#include "test_support.h"

namespace kestrin::sync {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::pack_of;
using testing::Reply;
using ::testing::StartsWith;

const std::string PLATFORM(sync::PLATFORM_KEY);

// One download root with the client folder in it, served by one loopback
// server that is both the content server and, under /releases, the release host.
class SyncRun : public ::testing::Test {
  protected:
    SyncRun() { fs::create_directories(root); }

    Status sync(const std::string& sync_url) {
        events.clear();
        return run(
            {sync_url, server.url() + "/releases", download_root, client},
            [this](SyncEvent event) { events.push_back(std::move(event)); },
            signing::built_in_trust(), http, verify_options);
    }
    Status sync() { return sync(server.url()); }
    Status repair() {
        events.clear();
        return run({server.url(), server.url() + "/releases", download_root, client},
                   [this](SyncEvent event) { events.push_back(std::move(event)); },
                   signing::built_in_trust(), http, {.repair = true});
    }

    // Damages `name` in place and hides it from its facts: the same size, the
    // modification time put back, and the record made to vouch for the file
    // as it now is (as after a disk that flips bits, or a tool that restores
    // times).
    void damage_unseen(const std::string& name) {
        const auto mtime = fs::last_write_time(data / name);
        std::string bytes = testing::read_text(data / name);
        bytes[0] ^= 0x20;
        testing::write_text(data / name, bytes);
        fs::last_write_time(data / name, mtime);
        VerifiedPacks record = read_verified_packs(data);
        record.packs.at(name).facts = *storage::file_facts(data / name);
        ASSERT_TRUE(write_verified_packs(data, record));
    }

    void publish(const proto::Manifest& manifest) {
        server.set("/manifest", {200, *proto::encode_manifest(manifest)});
    }

    proto::DataPack serve_pack(const std::string& name, const std::string& label,
                               const std::string& content,
                               Reply::Length length = Reply::Length::Announced) {
        server.set("/data/" + name, {200, content, length});
        return pack_of(name, label, content);
    }

    proto::GameRelease serve_client(const std::string& version, const std::string& game_bytes) {
        const std::string archive = testing::archive_bytes(
            testing::ArchiveFormat::TarGz, {testing::file_entry("bin/game", game_bytes),
                                            testing::file_entry("readme.txt", version)});
        const std::string path = "builds/" + version + "/client.tar.gz";
        server.set("/releases/" + path, {200, archive});
        return {PLATFORM,       version,    path, storage::blake3_hex(archive),
                archive.size(), "bin/game", 0};
    }

    // Packs a and b and client 1.0 at content version 1, installed by a first run.
    proto::Manifest install_first_version() {
        proto::Manifest manifest;
        manifest.version = "1";
        manifest.generated_at = 1700000000;
        manifest.packs = {serve_pack("a.pak", "1", "pack a"), serve_pack("b.pak", "1", "pack b")};
        manifest.releases = {serve_client("1.0", "game 1.0")};
        publish(manifest);
        EXPECT_THAT(sync(), testing::Succeeds());
        return manifest;
    }

    std::string pack_url(const std::string& name) const { return server.url() + "/data/" + name; }

    testing::TempDir dir;
    fs::path root = dir / "root";
    std::optional<fs::path> download_root = root;
    fs::path data = root / "data";
    fs::path client = root / "client";
    testing::ContentServer server;
    std::vector<SyncEvent> events;
    net::HttpClientOptions http = testing::quick_retries();
    VerifyOptions verify_options;
};

TEST_F(SyncRun, FirstRunInstallsPacksAndClient) {
    const proto::Manifest manifest = install_first_version();

    EXPECT_THAT(
        testing::fold_downloads(events),
        ElementsAre(SyncEvent(CheckingVersion{}), SyncEvent(Downloading{"a.pak", 6, 6}),
                    SyncEvent(Downloading{"b.pak", 6, 6}),
                    SyncEvent(Downloading{GAME_CLIENT_NAME, manifest.releases[0].compressed_size,
                                          manifest.releases[0].compressed_size}),
                    SyncEvent(Installing{GAME_CLIENT_NAME}), SyncEvent(Updated{"1"})));
    EXPECT_THAT(server.paths(), ElementsAre("/manifest", "/data/a.pak", "/data/b.pak",
                                            "/releases/builds/1.0/client.tar.gz"));
    auto stored = testing::files_under(data);
    // Both packs came down, so both were hashed: the record vouches for them.
    const VerifiedPacks record = read_verified_packs(data);
    EXPECT_TRUE(record.full_check);
    EXPECT_EQ(record.packs.size(), 2u);
    EXPECT_EQ(stored.erase(std::string(config::VERIFIED_PACKS_FILE)), 1u);
    EXPECT_EQ(stored, (std::map<std::string, std::string>{
                          {"a.pak", "pack a"},
                          {"b.pak", "pack b"},
                          {"manifest.pb", *proto::encode_manifest(manifest)},
                          {"version.txt", "1"}}));
    EXPECT_EQ(testing::read_text(client / "bin/game"), "game 1.0");
    EXPECT_EQ(config::read_client_version(client), "1.0");
    EXPECT_EQ(config::client_executable(client), client / "bin/game");
    // Nothing but the two folders is left in the download root.
    std::set<std::string> beside;
    for (const auto& item : fs::directory_iterator(root))
        beside.insert(item.path().filename().string());
    EXPECT_EQ(beside, (std::set<std::string>{"client", "data"}));
}

// A first install stopped after its first pack: no manifest.pb and no
// version.txt yet, so every label counts as changed, but the pack already on
// disk with the manifest's digest is not fetched again.
TEST_F(SyncRun, AnInterruptedFirstInstallDoesNotFetchItsFinishedPacksAgain) {
    proto::Manifest manifest;
    manifest.version = "1";
    manifest.packs = {serve_pack("a.pak", "1", "pack a"), serve_pack("b.pak", "1", "pack b")};
    publish(manifest);
    fs::create_directories(data);
    testing::write_text(data / "a.pak", "pack a");

    EXPECT_THAT(sync(), testing::Succeeds());
    EXPECT_THAT(server.paths(), ElementsAre("/manifest", "/data/b.pak"));
    EXPECT_EQ(testing::read_text(data / "b.pak"), "pack b");
    EXPECT_EQ(events.back(), SyncEvent(Updated{"1"}));
}

// A new version whose changed pack an earlier, interrupted run already
// stored: nothing to fetch, and still the update of that version.
TEST_F(SyncRun, ANewVersionWhosePacksAreAlreadyOnDiskEndsUpdated) {
    proto::Manifest manifest = install_first_version();
    manifest.version = "2";
    manifest.packs[0] = serve_pack("a.pak", "2", "pack a, second edition");
    publish(manifest);
    testing::write_text(data / "a.pak", "pack a, second edition");
    const std::size_t a_fetched = server.count("/data/a.pak");

    EXPECT_THAT(sync(), testing::Succeeds());
    EXPECT_EQ(server.count("/data/a.pak"), a_fetched);
    EXPECT_THAT(events, ElementsAre(SyncEvent(CheckingVersion{}), SyncEvent(Updated{"2"})));
    EXPECT_EQ(testing::read_text(data / "version.txt"), "2");
}

TEST_F(SyncRun, SecondRunVerifiesAndRequestsNoPack) {
    install_first_version();
    const auto before = testing::files_under(root);
    const std::size_t requests = server.paths().size();

    EXPECT_THAT(sync(), testing::Succeeds());
    EXPECT_THAT(events, ElementsAre(SyncEvent(CheckingVersion{}), SyncEvent(VerifyingFiles{}),
                                    SyncEvent(UpToDate{})));
    const auto paths = server.paths();
    EXPECT_THAT(std::vector(paths.begin() + static_cast<std::ptrdiff_t>(requests), paths.end()),
                ElementsAre("/manifest"));
    EXPECT_EQ(testing::files_under(root), before);
}

TEST_F(SyncRun, VerifyModeFetchesDamagedAndMissingPacks) {
    install_first_version();
    testing::write_text(data / "a.pak", "pack A");
    fs::remove(data / "b.pak");
    // A line end after the version still matches.
    testing::write_text(data / "version.txt", "1\r\n");

    EXPECT_THAT(sync(), testing::Succeeds());
    EXPECT_THAT(
        testing::fold_downloads(events),
        ElementsAre(SyncEvent(CheckingVersion{}), SyncEvent(VerifyingFiles{}),
                    SyncEvent(Downloading{"a.pak", 6, 6}), SyncEvent(Downloading{"b.pak", 6, 6}),
                    SyncEvent(Updated{"1", {{"a.pak", "b.pak"}}})));
    EXPECT_EQ(testing::read_text(data / "a.pak"), "pack a");
    EXPECT_EQ(testing::read_text(data / "b.pak"), "pack b");
    EXPECT_EQ(server.count("/releases/builds/1.0/client.tar.gz"), 1u);
}

TEST_F(SyncRun, RepairFindsDamageThatTheRecordedFactsMiss) {
    install_first_version();
    damage_unseen("a.pak");

    EXPECT_THAT(sync(), testing::Succeeds());
    EXPECT_THAT(events, ElementsAre(SyncEvent(CheckingVersion{}), SyncEvent(VerifyingFiles{}),
                                    SyncEvent(UpToDate{})));
    EXPECT_EQ(testing::read_text(data / "a.pak"), "Pack a");

    EXPECT_THAT(repair(), testing::Succeeds());
    EXPECT_THAT(
        testing::fold_downloads(events),
        ElementsAre(SyncEvent(CheckingVersion{}), SyncEvent(VerifyingFiles{}),
                    SyncEvent(Downloading{"a.pak", 6, 6}), SyncEvent(Updated{"1", {{"a.pak"}}})));
    EXPECT_EQ(testing::read_text(data / "a.pak"), "pack a");
    EXPECT_EQ(read_verified_packs(data).packs.at("a.pak").facts,
              storage::file_facts(data / "a.pak"));
}

TEST_F(SyncRun, AFullCheckRunsOnItsOwnOnceTheLastIsOldEnough) {
    install_first_version();
    damage_unseen("b.pak");
    verify_options.rotation_bytes = 0;  // the full check alone
    VerifiedPacks record = read_verified_packs(data);
    const auto now = std::chrono::system_clock::now();
    record.full_check = std::chrono::duration_cast<std::chrono::seconds>(
                            (now - FULL_CHECK_INTERVAL + std::chrono::hours(1)).time_since_epoch())
                            .count();
    ASSERT_TRUE(write_verified_packs(data, record));
    EXPECT_THAT(sync(), testing::Succeeds());
    EXPECT_EQ(events.back(), SyncEvent(UpToDate{}));

    record.full_check = *record.full_check - 2 * 3600;
    ASSERT_TRUE(write_verified_packs(data, record));
    EXPECT_THAT(sync(), testing::Succeeds());
    EXPECT_EQ(events.back(), SyncEvent(Updated{"1", {{"b.pak"}}}));
    EXPECT_EQ(testing::read_text(data / "b.pak"), "pack b");
    EXPECT_GE(*read_verified_packs(data).full_check,
              std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
}

// Between full checks (from a day after the last) each start hashes a turn of
// trusted packs all the same, going round them in name order: damage the
// facts miss is found within a few starts. A turn of one pack here (the packs
// are 6 bytes each).
TEST_F(SyncRun, EachStartHashesTheNextPacksInRotation) {
    install_first_version();
    damage_unseen("b.pak");
    verify_options.rotation_bytes = 1;
    // Right after the full check of the first install there is no turn.
    EXPECT_THAT(sync(), testing::Succeeds());
    EXPECT_EQ(read_verified_packs(data).rotation, std::nullopt);
    VerifiedPacks record = read_verified_packs(data);
    record.full_check = *record.full_check - 25 * 3600;
    ASSERT_TRUE(write_verified_packs(data, record));

    EXPECT_THAT(sync(), testing::Succeeds());
    EXPECT_EQ(events.back(), SyncEvent(UpToDate{}));
    EXPECT_EQ(read_verified_packs(data).rotation, "a.pak");

    EXPECT_THAT(sync(), testing::Succeeds());
    EXPECT_THAT(
        testing::fold_downloads(events),
        ElementsAre(SyncEvent(CheckingVersion{}), SyncEvent(VerifyingFiles{}),
                    SyncEvent(Downloading{"b.pak", 6, 6}), SyncEvent(Updated{"1", {{"b.pak"}}})));
    EXPECT_EQ(testing::read_text(data / "b.pak"), "pack b");
    EXPECT_EQ(read_verified_packs(data).rotation, "b.pak");

    EXPECT_THAT(sync(), testing::Succeeds());
    EXPECT_EQ(read_verified_packs(data).rotation, "a.pak");
}

TEST_F(SyncRun, RepairChecksThePacksAlsoUnderANewVersion) {
    proto::Manifest manifest = install_first_version();
    testing::write_text(data / "b.pak", "pack B");
    manifest.version = "2";
    manifest.packs[0].pack_version = "2";  // relabelled, same bytes
    publish(manifest);

    EXPECT_THAT(repair(), testing::Succeeds());
    EXPECT_THAT(
        testing::fold_downloads(events),
        ElementsAre(SyncEvent(CheckingVersion{}), SyncEvent(VerifyingFiles{}),
                    SyncEvent(Downloading{"b.pak", 6, 6}), SyncEvent(Updated{"2", {{"b.pak"}}})));
    EXPECT_EQ(testing::read_text(data / "b.pak"), "pack b");
    EXPECT_EQ(testing::read_text(data / "version.txt"), "2");
}

TEST_F(SyncRun, UpdateModeFetchesOnlyChangedLabels) {
    proto::Manifest manifest = install_first_version();
    fs::remove(data / "b.pak");  // same label: not looked at in this run
    manifest.version = "2";
    manifest.packs = {serve_pack("a.pak", "2", "pack a, second edition"), manifest.packs[1],
                      serve_pack("c.pak", "1", "pack c")};
    publish(manifest);

    EXPECT_THAT(sync(), testing::Succeeds());
    EXPECT_THAT(testing::fold_downloads(events),
                ElementsAre(SyncEvent(CheckingVersion{}), SyncEvent(Downloading{"a.pak", 22, 22}),
                            SyncEvent(Downloading{"c.pak", 6, 6}), SyncEvent(Updated{"2"})));
    EXPECT_EQ(server.count("/data/b.pak"), 1u);
    EXPECT_FALSE(fs::exists(data / "b.pak"));
    EXPECT_EQ(testing::read_text(data / "version.txt"), "2");
    EXPECT_EQ(proto::decode_manifest(testing::read_text(data / "manifest.pb")), manifest);

    // The next run is in verify mode and brings b back.
    EXPECT_THAT(sync(), testing::Succeeds());
    EXPECT_THAT(
        testing::fold_downloads(events),
        ElementsAre(SyncEvent(CheckingVersion{}), SyncEvent(VerifyingFiles{}),
                    SyncEvent(Downloading{"b.pak", 6, 6}), SyncEvent(Updated{"2", {{"b.pak"}}})));
}

TEST_F(SyncRun, UnchangedLabelsUnderANewVersionEndUpToDate) {
    proto::Manifest manifest = install_first_version();
    manifest.version = " 2 ";  // never equal to the trimmed file
    publish(manifest);
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_THAT(sync(), testing::Succeeds());
        EXPECT_THAT(events, ElementsAre(SyncEvent(CheckingVersion{}), SyncEvent(UpToDate{})));
    }
    EXPECT_EQ(testing::read_text(data / "version.txt"), " 2 ");
}

TEST_F(SyncRun, UnreachableOrUnreadableManifestKeepsWhatIsInstalled) {
    install_first_version();
    const auto before = testing::files_under(root);
    struct Case {
        std::string label;
        std::string sync_url;
        Reply reply;
        std::string detail;
        std::size_t tries;  // of this server; a failure that would repeat is not retried
    };
    const std::string down = "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port());
    for (const Case& c : {Case{"server down", down, {}, "GET /manifest failed: ", 0},
                          Case{"error page",
                               server.url(),
                               {503, "<html>Service Unavailable</html>"},
                               "decoding manifest: ",
                               MANIFEST_ATTEMPTS},
                          Case{"cut body",
                               server.url(),
                               {200, "\x0a\x05", Reply::Length::Cut},
                               "reading /manifest body: ",
                               MANIFEST_ATTEMPTS},
                          // 1 GiB made up as it is sent: the read stops at the cap, so
                          // memory stays bounded whatever the server sends.
                          Case{"endless body",
                               server.url(),
                               {200, std::string(65536, '\x0a'), Reply::Length::Repeated, 16384},
                               "reading /manifest body: the body is larger than " +
                                   std::to_string(MAX_MANIFEST_BYTES) + " bytes)",
                               1}}) {
        SCOPED_TRACE(c.label);
        server.set("/manifest", c.reply);
        const std::size_t asked = server.count("/manifest");
        ::testing::internal::CaptureStderr();
        EXPECT_THAT(sync(c.sync_url), testing::Succeeds());
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(server.count("/manifest") - asked, c.tries);
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0], SyncEvent(CheckingVersion{}));
        const auto* error = std::get_if<SyncError>(&events[1]);
        ASSERT_NE(error, nullptr);
        EXPECT_FALSE(error->critical);
        EXPECT_THAT(error->message,
                    StartsWith("Servidor no disponible, usando datos en caché. (" + c.detail));
        EXPECT_THAT(error->message, EndsWith(")"));
        EXPECT_EQ(testing::files_under(root), before);
    }
}

// The record of accepted signatures is this computer's: when it is damaged or
// cannot be read or written, the signed manifest stays refused (an older
// signature must not pass), but as a critical failure that names the record
// rather than as an unreachable server. Removing the record, the way out
// support gives, lets the next run accept the manifest.
TEST_F(SyncRun, AnUnusableSignatureRecordIsACriticalFailureThatNamesIt) {
    auto key = signing::PrivateKey::generate();
    ASSERT_TRUE(key);
    signing::Trust trust;
    trust.keys = {key->public_key()};
    proto::Manifest manifest;
    manifest.version = "1";
    manifest.packs = {serve_pack("a.pak", "1", "pack a")};
    const std::string bytes = *proto::encode_manifest(manifest);
    server.set("/manifest", {200, bytes});
    const auto envelope = signing::describe_file(bytes, signing::SignedKind::manifest, "live", 5,
                                                 std::time(nullptr) + 3600);
    server.set("/manifest.sig", {200, *signing::make_signature_file(envelope, *key)});
    const fs::path records = config::DownloadRoot{root}.signature_records();
    const fs::path record =
        signing::record_file(records, signing::SignedKind::manifest, "live", trust.keys);

    struct Case {
        std::string label;
        std::function<void()> spoil;
        std::string start;
    };
    const std::string damaged = "El registro de firmas está dañado: contacta con soporte.";
    const std::string inaccessible =
        "No se puede leer o escribir el registro de firmas: comprueba los permisos";
    std::vector<Case> cases = {
        {"damaged", [&] { testing::write_text(record, "seven\n"); }, damaged},
        {"empty", [&] { testing::write_text(record, ""); }, damaged},
        {"its folder cannot be made", [&] { testing::write_text(records, "a file"); },
         inaccessible},
    };
#ifndef _WIN32
    cases.push_back({"a FIFO",
                     [&] {
                         fs::create_directories(records);
                         ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0);
                     },
                     inaccessible});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(root);
        fs::create_directories(root);
        c.spoil();
        const Status result = run(
            {server.url(), server.url() + "/releases", download_root, client},
            [this](SyncEvent event) { events.push_back(std::move(event)); }, trust,
            testing::quick_retries());
        ASSERT_FALSE(result);
        ASSERT_FALSE(events.empty());
        const auto* error = std::get_if<SyncError>(&events.back());
        ASSERT_NE(error, nullptr);
        EXPECT_TRUE(error->critical);
        EXPECT_THAT(error->message, StartsWith(c.start));
        EXPECT_THAT(error->message, ::testing::HasSubstr("(" + platform::path_display(record)));
        EXPECT_EQ(result.error(), error->message);
        EXPECT_FALSE(fs::exists(data / "a.pak"));
        events.clear();

        // The way out: the record goes (or the file in place of its folder).
        if (fs::is_regular_file(records)) fs::remove(records);
        fs::remove(record);
        EXPECT_THAT(run(
                        {server.url(), server.url() + "/releases", download_root, client},
                        [this](SyncEvent event) { events.push_back(std::move(event)); }, trust,
                        testing::quick_retries()),
                    testing::Succeeds());
        EXPECT_EQ(testing::read_text(data / "a.pak"), "pack a");
        EXPECT_EQ(testing::read_text(record), "5\n");
        events.clear();
    }
}

// A content server that takes the connection and never answers is waited
// for as long as a response may take, once: a time-out is no quick failure
// worth another try. Then the player is told it cannot be reached and goes
// on with what is installed.
TEST_F(SyncRun, AManifestThatNeverComesIsWaitedForOnce) {
    std::atomic<bool> done{false};
    std::atomic<int> asked{0};
    testing::LoopbackServer silent;
    silent.server().Get("/manifest", [&](const httplib::Request&, httplib::Response& response) {
        ++asked;
        // Bounded: 20 s at most, less once the test is over.
        for (int i = 0; i < 200 && !done; ++i) std::this_thread::sleep_for(100ms);
        response.status = 503;
    });
    silent.start();
    http.response_timeout = 1s;

    ::testing::internal::CaptureStderr();
    const Status result = sync(silent.url());
    ::testing::internal::GetCapturedStderr();
    done = true;

    EXPECT_THAT(result, testing::Succeeds());
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1],
              SyncEvent(SyncError{"Servidor no disponible, usando datos en caché. (GET /manifest "
                                  "failed: Timeout was reached: no response within 1 s)",
                                  false}));
    EXPECT_EQ(asked, 1);
}

// A server that takes its time but answers within the limits of a request
// delivers the update, however long the whole fetch took.
TEST_F(SyncRun, ASlowManifestStillDeliversTheUpdate) {
    proto::Manifest manifest;
    manifest.version = "1";
    manifest.packs = {serve_pack("a.pak", "1", "pack a")};
    server.set("/manifest", {.body = *proto::encode_manifest(manifest), .delay = 6s});

    ::testing::internal::CaptureStderr();
    EXPECT_THAT(sync(), testing::Succeeds());
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(events.back(), SyncEvent(Updated{"1"}));
    EXPECT_EQ(testing::read_text(data / "a.pak"), "pack a");
}

// A refused connection or a 503 from an edge is tried again a few times, quickly.
TEST_F(SyncRun, TheManifestFetchRetriesWithinItsLimit) {
    proto::Manifest manifest;
    manifest.version = "1";
    publish(manifest);
    std::atomic<int> asked{0};
    testing::LoopbackServer flaky;
    flaky.server().Get("/manifest", [&](const httplib::Request&, httplib::Response& response) {
        if (++asked < MANIFEST_ATTEMPTS) {
            response.status = 503;
            return;
        }
        response.set_content(*proto::encode_manifest(manifest), "application/octet-stream");
    });
    flaky.start();

    ::testing::internal::CaptureStderr();
    EXPECT_THAT(sync(flaky.url()), testing::Succeeds());
    const std::string diagnostics = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(asked, MANIFEST_ATTEMPTS);
    EXPECT_THAT(diagnostics, ::testing::HasSubstr("[sync] GET /manifest returned 503 Service "
                                                  "Unavailable; retrying in "));
    EXPECT_EQ(events.front(), SyncEvent(CheckingVersion{}));
    EXPECT_EQ(events.back(), SyncEvent(UpToDate{}));
}

TEST_F(SyncRun, EmptyManifestBodyIsAnEmptyManifest) {
    server.set("/manifest", {404, ""});
    ::testing::internal::CaptureStderr();
    const Status result = sync();
    const std::string diagnostics = ::testing::internal::GetCapturedStderr();

    EXPECT_THAT(result, testing::Succeeds());
    EXPECT_THAT(events, ElementsAre(SyncEvent(CheckingVersion{}), SyncEvent(UpToDate{})));
    EXPECT_EQ(diagnostics, "[sync] no game release for platform '" + PLATFORM + "' in manifest\n");
    EXPECT_EQ(testing::files_under(data),
              (std::map<std::string, std::string>{{"manifest.pb", ""}, {"version.txt", ""}}));
}

TEST_F(SyncRun, FailingPackStopsTheRunAndKeepsEarlierOnes) {
    testing::write_text(data / "b.pak", "old b");
    testing::write_text(data / "version.txt", "0");
    proto::Manifest manifest;
    manifest.version = "1";
    manifest.packs = {serve_pack("a.pak", "1", "pack a"), serve_pack("b.pak", "1", "pack b"),
                      serve_pack("c.pak", "1", "pack c")};
    manifest.releases = {serve_client("1.0", "game")};
    publish(manifest);

    struct Case {
        std::string label;
        Reply reply;
        std::string message;
    };
    const std::string url = pack_url("b.pak");
    for (const Case& c :
         {Case{"forbidden", {403, "no"}, "GET " + url + " returned 403 Forbidden"},
          Case{"unknown status", {599, "no"}, "GET " + url + " returned 599 <unknown status code>"},
          Case{"checksum mismatch",
               {200, "pack B"},
               "checksum mismatch for 'b.pak': expected " + manifest.packs[1].checksum_blake3 +
                   " got " + storage::blake3_hex("pack B")},
          Case{"cut body",
               {200, "pack b, but longer", Reply::Length::Cut},
               "reading " + url + ": "}}) {
        SCOPED_TRACE(c.label);
        fs::remove(data / "a.pak");
        server.set("/data/b.pak", c.reply);
        const std::size_t c_requests = server.count("/data/c.pak");

        const Status result = sync();
        ASSERT_FALSE(result);
        EXPECT_THAT(result.error(), StartsWith(c.message));
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), SyncEvent(SyncError{result.error(), true}));
        EXPECT_EQ(testing::read_text(data / "a.pak"), "pack a");
        EXPECT_EQ(testing::read_text(data / "b.pak"), "old b");
        // Only what the next run can continue is kept.
        EXPECT_EQ(fs::exists(data / "b.pak.download"), c.label == "cut body");
        EXPECT_EQ(server.count("/data/c.pak"), c_requests);
        EXPECT_EQ(testing::read_text(data / "version.txt"), "0");
        EXPECT_FALSE(fs::exists(data / "manifest.pb"));
        EXPECT_FALSE(fs::exists(client));
    }
}

// A pack is recorded as verified only once it is on the disk: one whose
// flush fails is left out of the record, and the run ends with its message
// before the manifest and the content version change, also when a later
// download fails first. The next run finds the pack intact by hashing it.
TEST_F(SyncRun, APackThatCannotBeFlushedIsNeitherRecordedNorTrusted) {
    install_first_version();
    const std::string old_manifest = testing::read_text(data / "manifest.pb");
    proto::Manifest manifest;
    manifest.version = "2";
    manifest.packs = {serve_pack("a.pak", "2", "pack a2"), serve_pack("b.pak", "2", "pack b2")};
    manifest.releases = {serve_client("1.0", "game 1.0")};
    publish(manifest);
    const std::string flush_failure = "installing pack 'a.pak': writing " +
                                      platform::path_display(data / "a.pak") + ": " +
                                      system_error_text(std::make_error_code(std::errc::io_error));
    {
        auto drill = storage::WriteFaultDrill::failing_flushes(
            data / "a.pak", std::make_error_code(std::errc::io_error));
        struct Case {
            std::string label;
            Reply b_reply;
            std::string message;
        };
        for (const Case& c : {Case{"b fails too",
                                   {403, "no"},
                                   "GET " + pack_url("b.pak") + " returned 403 Forbidden"},
                              Case{"b installed", {200, "pack b2"}, flush_failure}}) {
            SCOPED_TRACE(c.label);
            testing::write_text(data / "a.pak", "pack a");  // as the first version had it
            server.set("/data/b.pak", c.b_reply);
            const Status result = sync();
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), c.message);
            ASSERT_FALSE(events.empty());
            EXPECT_EQ(events.back(), SyncEvent(SyncError{result.error(), true}));
            const VerifiedPacks record = read_verified_packs(data);
            EXPECT_FALSE(record.packs.contains("a.pak"));
            EXPECT_EQ(testing::read_text(data / "version.txt"), "1");
            EXPECT_EQ(testing::read_text(data / "manifest.pb"), old_manifest);
        }
        // The pack that did reach the disk is vouched for.
        const VerifiedPacks record = read_verified_packs(data);
        ASSERT_TRUE(record.packs.contains("b.pak"));
        EXPECT_EQ(record.packs.at("b.pak").blake3_hex, manifest.packs[1].checksum_blake3);
    }

    const std::size_t a_requests = server.count("/data/a.pak");
    EXPECT_THAT(sync(), testing::Succeeds());
    EXPECT_EQ(server.count("/data/a.pak"), a_requests);
    EXPECT_EQ(testing::read_text(data / "a.pak"), "pack a2");
    EXPECT_EQ(testing::read_text(data / "version.txt"), "2");
}

TEST_F(SyncRun, DownloadWithoutLengthShowsAFullBar) {
    const std::string big(200000, 'x');
    proto::Manifest manifest;
    manifest.version = "1";
    manifest.packs = {serve_pack("big.pak", "1", big, Reply::Length::None),
                      serve_pack("empty.pak", "1", "", Reply::Length::None)};
    publish(manifest);

    EXPECT_THAT(sync(), testing::Succeeds());
    std::uint64_t last = 0;
    for (const SyncEvent& event : events) {
        if (const auto* chunk = std::get_if<Downloading>(&event)) {
            EXPECT_EQ(chunk->name, "big.pak");  // an empty body sends no event
            EXPECT_EQ(chunk->total, chunk->done);
            EXPECT_LE(chunk->done - last, 65536u);
            last = chunk->done;
        }
    }
    EXPECT_EQ(last, big.size());
    EXPECT_EQ(testing::read_text(data / "big.pak"), big);
    EXPECT_EQ(testing::read_text(data / "empty.pak"), "");
}

TEST_F(SyncRun, PackNamesThatLeaveTheDataFolderFail) {
    testing::write_text(dir / "evil.pak", "outside");
    std::vector<std::string> names = {"../evil.pak", "..\\evil.pak", "/etc/evil.pak", "", ".."};
    // A drive on Windows; an ordinary name elsewhere.
    if (platform::IS_WINDOWS) names.emplace_back("C:evil.pak");
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        proto::Manifest manifest;
        manifest.version = "1";
        manifest.packs = {pack_of(name, "1", "pwned")};
        server.set("/data/" + name, {200, "pwned"});
        publish(manifest);
        // Update mode, then verify mode: neither looks the name up nor writes it.
        for (const char* stored : {"0", "1"}) {
            testing::write_text(data / "version.txt", stored);
            const Status result = sync();
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), "invalid pack name '" + name + "': not a plain file name");
            EXPECT_EQ(events.back(), SyncEvent(SyncError{result.error(), true}));
        }
    }
    for (const std::string& path : server.paths()) EXPECT_THAT(path, Not(StartsWith("/data/")));
    EXPECT_EQ(testing::read_text(dir / "evil.pak"), "outside");
    auto stored = testing::files_under(root);
    // The check found nothing to trust and dated itself.
    EXPECT_EQ(stored.erase("data/" + std::string(config::VERIFIED_PACKS_FILE)), 1u);
    EXPECT_EQ(stored, (std::map<std::string, std::string>{{"data/version.txt", "1"}}));
}

// Names Windows cannot store are packs like any other on a system that can
// store them; on Windows they fail before any request for them.
TEST_F(SyncRun, PackNamesWindowsCannotStoreAreOrdinaryElsewhere) {
    proto::Manifest manifest;
    manifest.version = "1";
    for (const char* name : {"mapas:1.pak", "aux.pak", "sonidos.", "a*b.pak"}) {
        manifest.packs.push_back(serve_pack(name, "1", std::string("pack ") + name));
    }
    publish(manifest);
    const Status result = sync();
    if (platform::IS_WINDOWS) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "invalid pack name 'mapas:1.pak': not a plain file name");
        for (const std::string& path : server.paths()) EXPECT_THAT(path, Not(StartsWith("/data/")));
        return;
    }
    ASSERT_THAT(result, testing::Succeeds());
    for (const proto::DataPack& pack : manifest.packs) {
        EXPECT_EQ(testing::read_text(data / pack.name), "pack " + pack.name);
    }
    // The next start finds them in place and fetches none again.
    const auto pack_requests = [&] {
        return std::ranges::count_if(
            server.paths(), [](const std::string& path) { return path.starts_with("/data/"); });
    };
    const auto fetched = pack_requests();
    EXPECT_THAT(sync(), testing::Succeeds());
    EXPECT_EQ(pack_requests(), fetched);
}

TEST_F(SyncRun, UnreachableClientArchive) {
    const proto::Manifest first = install_first_version();
    proto::Manifest manifest = first;
    manifest.releases[0].version = "2.0";
    manifest.releases[0].archive_path = "builds/2.0/client.tar.gz";
    publish(manifest);
    const std::string url = server.url() + "/releases/builds/2.0/client.tar.gz";

    // With a client installed the player carries on with it.
    EXPECT_THAT(sync(), testing::Succeeds());
    EXPECT_THAT(
        events,
        ElementsAre(SyncEvent(CheckingVersion{}), SyncEvent(VerifyingFiles{}),
                    SyncEvent(SyncError{"Servidor de descargas no disponible, usando cliente "
                                        "instalado. (GET " +
                                            url + " returned 404 Not Found)",
                                        false})));
    EXPECT_EQ(config::read_client_version(client), "1.0");
    EXPECT_FALSE(fs::exists(root / ".dunmere-download-client.tar.gz"));

    // Without one, it is critical; the packs are stored all the same.
    fs::remove_all(client);
    fs::remove_all(data);
    const Status result = sync();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "GET " + url + " returned 404 Not Found");
    EXPECT_THAT(testing::fold_downloads(events),
                ElementsAre(SyncEvent(CheckingVersion{}), SyncEvent(Downloading{"a.pak", 6, 6}),
                            SyncEvent(Downloading{"b.pak", 6, 6}),
                            SyncEvent(SyncError{result.error(), true})));
    EXPECT_EQ(testing::read_text(data / "version.txt"), "1");
    EXPECT_FALSE(fs::exists(root / ".dunmere-download-client.tar.gz"));
}

TEST_F(SyncRun, ClientRecordedAtTheReleaseVersionIsNotFetched) {
    install_first_version();
    server.remove("/releases/builds/1.0/client.tar.gz");
    fs::remove(data / "a.pak");
    EXPECT_THAT(sync(), testing::Succeeds());
    EXPECT_EQ(events.back(), SyncEvent(Updated{"1", {{"a.pak"}}}));
    EXPECT_EQ(server.count("/releases/builds/1.0/client.tar.gz"), 1u);
}

// A start that finds the recorded game program gone or empty puts the
// client back, with its download's progress, and keeps what the player
// keeps in the client folder; a present program is left alone.
TEST_F(SyncRun, AStartPutsBackAGameProgramThatIsGoneOrEmpty) {
    const proto::Manifest manifest = install_first_version();
    const std::uint64_t archive = manifest.releases[0].compressed_size;
    struct Case {
        const char* name;
        std::function<void()> damage;
    };
    const Case cases[] = {
        {"deleted", [&] { fs::remove(client / "bin" / "game"); }},
        {"empty", [&] { testing::write_text(client / "bin" / "game", ""); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.damage();
        testing::write_text(client / "settings.ini", "volume=3");
        EXPECT_THAT(sync(), testing::Succeeds());
        EXPECT_THAT(testing::fold_downloads(events),
                    ElementsAre(SyncEvent(CheckingVersion{}), SyncEvent(VerifyingFiles{}),
                                SyncEvent(Downloading{GAME_CLIENT_NAME, archive, archive}),
                                SyncEvent(Installing{GAME_CLIENT_NAME}),
                                SyncEvent(Updated{"1", {.packs = {}, .client = true}})));
        EXPECT_EQ(testing::read_text(client / "bin" / "game"), "game 1.0");
        EXPECT_EQ(testing::read_text(client / "settings.ini"), "volume=3");
    }
    EXPECT_THAT(sync(), testing::Succeeds());
    EXPECT_EQ(events.back(), SyncEvent(UpToDate{}));
}

TEST_F(SyncRun, CorruptArchiveLeavesThePreviousClient) {
    install_first_version();
    const auto installed = testing::files_under(client);
    proto::Manifest manifest;
    manifest.version = "1";
    const std::string garbage = "this is not a gzip stream";
    server.set("/releases/builds/2.0/client.tar.gz", {200, garbage});
    manifest.packs = {pack_of("a.pak", "1", "pack a"), pack_of("b.pak", "1", "pack b")};
    manifest.releases = {
        {PLATFORM, "2.0", "builds/2.0/client.tar.gz", storage::blake3_hex(garbage), 0, "bin/game"}};
    publish(manifest);

    const Status result = sync();
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error(), StartsWith("untar: "));
    EXPECT_THAT(
        testing::fold_downloads(events),
        ElementsAre(SyncEvent(CheckingVersion{}), SyncEvent(VerifyingFiles{}),
                    SyncEvent(Downloading{GAME_CLIENT_NAME, garbage.size(), garbage.size()}),
                    SyncEvent(Installing{GAME_CLIENT_NAME}),
                    SyncEvent(SyncError{result.error(), true})));
    EXPECT_EQ(testing::files_under(client), installed);
    EXPECT_FALSE(fs::exists(root / ".dunmere-client-staging"));
    EXPECT_FALSE(fs::exists(root / ".dunmere-download-client.tar.gz"));
}

TEST_F(SyncRun, LeftoversOfAnInterruptedInstallAreCleared) {
    testing::write_text(root / ".dunmere-client-staging/stale.txt", "stale");
    testing::write_text(root / ".dunmere-client-old/bin/game", "older");
    testing::write_text(root / ".dunmere-download-client.tar.gz", "half an archive");
    testing::write_text(data / "a.pak.download", "half a pack");
    // An install stopped between the swap and the record: our marker, no record.
    testing::write_text(client / "bin/game", "game without a record");
    testing::write_text(client / ".dunmere-client", "");

    install_first_version();
    auto installed = testing::files_under(client);
    installed.erase("client.toml");
    installed.erase(".dunmere-client");
    EXPECT_EQ(installed, (std::map<std::string, std::string>{{"bin/game", "game 1.0"},
                                                             {"readme.txt", "1.0"}}));
    EXPECT_EQ(testing::files_under(data).count("a.pak.download"), 0u);
    std::set<std::string> beside;
    for (const auto& item : fs::directory_iterator(root))
        beside.insert(item.path().filename().string());
    EXPECT_EQ(beside, (std::set<std::string>{"client", "data"}));
}

// What a pack can still continue is left for its download (can_continue, the
// test the download itself makes); the rest of the rows are partial_packs_test's.
TEST_F(SyncRun, ARunClearsPartialsThatNoPackCanContinue) {
    const proto::Manifest manifest = install_first_version();
    const auto record = [](const std::string& blake3) {
        return "blake3 " + blake3 + "\nvalidator \n";
    };
    testing::write_text(data / "dropped.pak.download", "half a dropped pack");
    testing::write_text(data / "dropped.pak.download.resume", record(std::string(64, '0')));
    testing::write_text(data / "a.pak.download", "pack");
    testing::write_text(data / "a.pak.download.resume", record(manifest.packs[0].checksum_blake3));

    EXPECT_THAT(sync(), testing::Succeeds());
    EXPECT_FALSE(fs::exists(data / "dropped.pak.download"));
    EXPECT_FALSE(fs::exists(data / "dropped.pak.download.resume"));
    EXPECT_TRUE(can_continue(data / "a.pak.download", manifest.packs[0].checksum_blake3));
}

// A crash or a power cut in the middle of a run may leave the temporaries of
// its atomic writes and a client moved aside but not replaced. The next start
// clears the first and puts the second back, before it asks the server
// anything (here it cannot reach one at all); files that are not exactly ours,
// and a write of another launcher under way, are left alone.
TEST_F(SyncRun, AStartClearsWhatAnInterruptedRunLeft) {
    install_first_version();
    const auto installed = testing::files_under(client);

    const auto pid = std::to_string(platform::current_process_id());
    const auto old_enough = fs::file_time_type::clock::now() - 1h;
    struct Planted {
        fs::path file;
        bool stale = true;  // untouched for an hour; else just written
        bool removed = false;
    };
    const std::vector<Planted> planted = {
        {data / "verified-packs.txt.tmp-4242-0", true, true},
        {data / "manifest.pb.tmp-4242-17", true, true},
        {data / "version.txt.tmp-1-3", true, true},
        {root / "signatures/manifest.stable.0123456789abcdef.tmp-77-0", true, true},
        {client / "client.toml.tmp-88-1", true, true},
        {data / "manifest.pb.tmp-4243-0", false, false},          // another launcher writing now
        {data / ("manifest.pb.tmp-" + pid + "-9"), true, false},  // this process's own
        {data / "a.pak.tmp-4242-0", true, false},                 // a pack's name is not ours
        {data / "manifest.pb.tmp-4242", true, false},
        {data / "manifest.pb.tmp-42x-1", true, false},
        {data / "manifest.pb.tmp-4242-1.old", true, false},
        {client / "bin/client.toml.tmp-88-1", true, false},
    };
    for (const Planted& p : planted) {
        testing::write_text(p.file, "half written");
        if (p.stale) fs::last_write_time(p.file, old_enough);
    }
    // Moved aside by the swap of an install that never got to its second rename.
    fs::rename(client, root / ".dunmere-client-old");

    const std::string down = "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port());
    EXPECT_THAT(sync(down), testing::Succeeds());
    for (const Planted& p : planted) {
        EXPECT_EQ(fs::exists(p.file), !p.removed) << p.file;
    }
    auto client_now = testing::files_under(client);
    for (const Planted& p : planted) {
        client_now.erase(p.file.lexically_relative(client).generic_string());
    }
    EXPECT_EQ(client_now, installed);
    EXPECT_FALSE(fs::exists(root / ".dunmere-client-old"));
}

TEST_F(SyncRun, WithoutADownloadRootNothingHappens) {
    download_root.reset();
    EXPECT_THAT(sync(), testing::FailsWith("could not determine data directory"));
    EXPECT_THAT(events, IsEmpty());
}

// A folder the run cannot write stops it before anything is fetched, with a
// critical error that names the folder and says what the player can do.
TEST_F(SyncRun, AFolderThatCannotBeWrittenIsACriticalErrorNamingIt) {
    testing::SmallDisk read_only(64 * 1024, testing::SmallDisk::Mode::read_only);
    testing::write_text(dir / "a-file", "");
    proto::Manifest manifest;
    manifest.version = "1";
    manifest.releases = {serve_client("1.0", "game 1.0")};
    publish(manifest);
    struct Case {
        const char* name;
        fs::path root;
        fs::path client;
        fs::path named;  // the folder the message names
        bool needs_mount;
    };
    const Case cases[] = {
        {"a file where the root should be", dir / "a-file", dir / "a-file" / "client",
         dir / "a-file", false},
        {"a file where data/ should be", root, client, root / "data", false},
        {"a read-only root", read_only.path(), read_only / "client", read_only.path(), true},
        {"a client folder on a read-only disk", root, read_only / "cliente", read_only.path(),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_mount && !read_only.mounted()) {
            std::cout << "skipped: " << read_only.skip_reason() << "\n";
            continue;
        }
        fs::remove_all(root / "data");
        if (c.named == root / "data") testing::write_text(root / "data", "");
        download_root = c.root;
        client = c.client;
        const std::size_t asked_before = server.paths().size();

        const Status result = sync();
        const std::vector<std::string> all = server.paths();
        const std::vector<std::string> asked(all.begin() + asked_before, all.end());
        ASSERT_FALSE(result);
        EXPECT_THAT(result.error(),
                    StartsWith("No se puede escribir en una carpeta del juego: elige otra carpeta "
                               "de descargas en Ajustes"));
        EXPECT_THAT(result.error(),
                    ::testing::HasSubstr("intentarlo. (" + platform::path_display(c.named) + ": "));
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), SyncEvent(SyncError{result.error(), true}));
        if (c.client.parent_path() == c.root) {
            EXPECT_THAT(events, ElementsAre(SyncEvent(SyncError{result.error(), true})));
            EXPECT_THAT(asked, IsEmpty());
        } else {
            // Known only once the manifest says a client must be installed.
            EXPECT_THAT(asked, ElementsAre("/manifest"));
        }
    }
    fs::remove(root / "data");
}

// With the manifest's sizes the run counts all its downloads as one amount,
// from nothing before the first byte to the whole at the end of the last.
TEST_F(SyncRun, SizedDownloadsAreCountedAsOneRunTotal) {
    proto::Manifest manifest;
    manifest.version = "1";
    manifest.packs = {serve_pack("a.pak", "1", std::string(3000, 'a')),
                      serve_pack("b.pak", "1", std::string(200'000, 'b'))};
    manifest.releases = {serve_client("1.0", "game 1.0")};
    manifest.packs[0].download_size = 3000;
    manifest.packs[1].download_size = 200'000;
    manifest.releases[0].download_size = manifest.releases[0].compressed_size;
    const std::uint64_t total = 203'000 + manifest.releases[0].download_size;
    publish(manifest);

    EXPECT_THAT(sync(), testing::Succeeds());
    std::vector<RunProgress> totals;
    std::size_t installing_at = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (const auto* p = std::get_if<RunProgress>(&events[i])) totals.push_back(*p);
        if (std::holds_alternative<Installing>(events[i])) installing_at = i;
    }
    ASSERT_GE(totals.size(), 2u);
    EXPECT_EQ(totals.front(), (RunProgress{0, total, 0}));
    EXPECT_EQ(totals.back().done, total);
    for (const RunProgress& p : totals) EXPECT_EQ(p.total, total);
    for (std::size_t i = 1; i < totals.size(); ++i) EXPECT_GE(totals[i].done, totals[i - 1].done);
    // The final count comes before the unpacking, and the run ends as before.
    EXPECT_TRUE(std::holds_alternative<RunProgress>(events[installing_at - 1]));
    EXPECT_EQ(events.back(), SyncEvent(Updated{"1"}));
}

// The download root on a disk of 1 MiB, a manifest that announces 2 MB: the
// run stops before its first download, names the folder and says how much.
TEST_F(SyncRun, ADiskWithoutRoomForTheDownloadsStopsTheRunBeforeTheFirstByte) {
    testing::SmallDisk disk(1024 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << disk.skip_reason();
    const fs::path small_root = disk / "juegos";
    download_root = small_root;
    client = small_root / "client";
    proto::Manifest manifest;
    manifest.version = "1";
    manifest.packs = {serve_pack("a.pak", "1", "pack a")};
    manifest.packs[0].download_size = 2'000'000;
    publish(manifest);

    const Status result = sync();
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error(), StartsWith("No hay espacio suficiente en el disco: libera "));
    EXPECT_THAT(result.error(), ::testing::HasSubstr("(" + platform::path_display(small_root) +
                                                     ": hacen falta 2,0 MB y hay "));
    EXPECT_THAT(result.error(), EndsWith(" libres)"));
    EXPECT_THAT(events, ElementsAre(SyncEvent(CheckingVersion{}),
                                    SyncEvent(SyncError{result.error(), true})));
    EXPECT_THAT(server.paths(), ElementsAre("/manifest"));
    EXPECT_THAT(testing::files_under(small_root / "data"), IsEmpty());
}

// The client folder on another, small disk: the packs fit beside the root,
// the client (archive and unpacked copy) is measured against its own disk.
TEST_F(SyncRun, TheClientIsMeasuredAgainstTheDiskItGoesTo) {
    testing::SmallDisk disk(1024 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << disk.skip_reason();
    client = disk / "cliente";
    proto::Manifest manifest;
    manifest.version = "1";
    manifest.packs = {serve_pack("a.pak", "1", "pack a")};
    manifest.packs[0].download_size = 6;
    manifest.releases = {serve_client("1.0", "game 1.0")};
    manifest.releases[0].download_size = 300'000;  // 1,2 MB with the unpacked client
    publish(manifest);

    const Status result = sync();
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error(), ::testing::HasSubstr("(" + platform::path_display(disk.path()) +
                                                     ": hacen falta 1,2 MB y hay "));
    EXPECT_THAT(server.paths(), ElementsAre("/manifest"));

    // Room enough once the client is current: the packs alone fit.
    testing::write_text(client / "bin" / "game", "game 1.0");
    config::write_client(client, "1.0", "bin/game");
    EXPECT_THAT(sync(), testing::Succeeds());
    EXPECT_EQ(testing::read_text(data / "a.pak"), "pack a");
}

// A client folder that cannot be moved aside (here a disk mounted on it; on
// Windows, a client whose program runs) fails the install and leaves no
// staged copy beside it for the next run to trip over.
TEST_F(SyncRun, AClientThatCannotBeMovedAsideLeavesNoStagedCopy) {
    testing::SmallDisk disk(1024 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << disk.skip_reason();
    client = disk.path();
    proto::Manifest manifest;
    manifest.version = "1";
    manifest.releases = {serve_client("1.0", "game 1.0")};
    publish(manifest);

    const Status result = sync();
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error(), ::testing::HasSubstr("archiving old client: "));
    const config::ClientFolder folder{client};
    EXPECT_FALSE(fs::exists(folder.staging()));
    EXPECT_FALSE(fs::exists(folder.old()));
    EXPECT_TRUE(fs::is_empty(client));
}

// A bare client folder name lies in the working folder: the install makes it
// there, and a working folder that cannot be written is the folder named.
TEST_F(SyncRun, ARelativeClientFolderIsMadeInTheWorkingFolder) {
    struct WorkingFolder {
        explicit WorkingFolder(const fs::path& folder) : before(fs::current_path()) {
            fs::current_path(folder);
        }
        ~WorkingFolder() { fs::current_path(before); }
        fs::path before;
    };
    proto::Manifest manifest;
    manifest.version = "1";
    manifest.releases = {serve_client("1.0", "game 1.0")};
    publish(manifest);
    client = "client";
    fs::create_directories(dir / "work");
    {
        const WorkingFolder in(dir / "work");
        EXPECT_THAT(sync(), testing::Succeeds());
    }
    EXPECT_EQ(testing::read_text(dir / "work" / "client" / "bin/game"), "game 1.0");
    EXPECT_EQ(config::read_client_version(dir / "work" / "client"), "1.0");

    testing::SmallDisk read_only(64 * 1024, testing::SmallDisk::Mode::read_only);
    if (!read_only.mounted()) GTEST_SKIP() << read_only.skip_reason();
    const WorkingFolder in(read_only.path());
    const Status result = sync();
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error(), StartsWith("No se puede escribir en una carpeta del juego: "));
    EXPECT_THAT(result.error(),
                ::testing::HasSubstr("(" + platform::path_display(read_only.path()) + ": "));
}

}  // namespace
}  // namespace kestrin::sync
