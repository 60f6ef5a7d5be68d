// Client patches end to end: kestrin-publish writes the client index beside
// each archive, a server serves the site, and the launcher's client install
// builds the new client from the installed one and the chunks it lacks, or
// falls back to the whole archive, once, saying so in one line.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <optional>
#include <random>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "archive_maker.h"
#include "config/client_record.h"
#include "config/download_root.h"
#include "content_publisher.h"
#include "delta/client_index.h"
#include "dev_server.h"
#include "loopback_server.h"
#include "named_rows.h"
#include "platform/paths.h"
#include "small_disk.h"
#include "storage/blake3.h"
#include "storage/file_facts.h"
#include "storage/free_space.h"
#include "storage/reading.h"
#include "storage/write_faults.h"
#include "sync/client_install.h"
#include "sync/proto/manifest.h"
#include "sync/run.h"
#include "sync/space_check.h"
#include "sync/verified_packs.h"
#include "test_support.h"

namespace kestrin::tools {
namespace {

namespace fs = std::filesystem;
using kestrin::testing::read_text;
using kestrin::testing::TempDir;
using kestrin::testing::write_text;
using ::testing::HasSubstr;
using Kind = sync::ClientInstallOutcome::Kind;

std::string random_bytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(generator());
    return bytes;
}

// A client tree: path to content; a folder's content is "/", and files under
// bin/ are executable.
using Tree = std::map<std::string, std::string>;

Tree old_client() {
    return {{"bin", "/"},
            {"bin/game", random_bytes(400000, 1)},
            {"data", "/"},
            {"data/big.dat", random_bytes(700000, 2)},
            {"data/removed.txt", "going away"},
            {"data/same.txt", "unchanged"},
            {"data/small.txt", "version one"}};
}

// A few bytes of the game rewritten, a file added and one removed, one
// changed and an empty folder: the big asset stays as it was.
Tree new_client() {
    Tree tree = old_client();
    tree["bin/game"].replace(200000, 64, std::string(64, 'x'));
    tree.erase("data/removed.txt");
    tree["data/small.txt"] = "version two";
    tree["data/added.txt"] = random_bytes(30000, 3);
    tree["logs"] = "/";
    return tree;
}

void write_client_archive(const fs::path& archive, const Tree& tree) {
    std::vector<testing::ArchiveEntry> entries;
    for (const auto& [path, content] : tree) {
        if (content == "/") {
            entries.push_back(testing::folder_entry(path));
        } else if (path.starts_with("bin/")) {
            entries.push_back(testing::executable_entry(path, content));
        } else {
            entries.push_back(testing::file_entry(path, content));
        }
    }
    testing::write_archive(archive, testing::ArchiveFormat::TarZst, entries);
}

// The installed client as a tree (without the launcher's own record, the
// temporary of a record being written, and marker), executable files marked
// with a trailing "*".
Tree installed_tree(const fs::path& folder) {
    Tree tree;
    const std::string record_temporary = std::string(config::CLIENT_RECORD_FILE) + ".tmp-";
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        const std::string path = item.path().lexically_relative(folder).generic_string();
        if (path == config::CLIENT_RECORD_FILE || path == config::CLIENT_MARKER_FILE ||
            path.starts_with(record_temporary)) {
            continue;
        }
        if (item.is_directory()) {
            tree[path] = "/";
            continue;
        }
        const bool executable =
            (item.status().permissions() & fs::perms::owner_exec) != fs::perms::none;
        tree[path] = read_text(item.path()) + (executable ? "*" : "");
    }
    return tree;
}

Tree with_marks(Tree tree) {
    for (auto& [path, content] : tree) {
        if (path.starts_with("bin/")) content += "*";
    }
    return tree;
}

// Serves the site's release root, every request recorded: ranges honoured
// (by the server library) unless told to ignore them.
class ReleaseServer {
  public:
    explicit ReleaseServer(fs::path root) : root_(std::move(root)) {
        server_.server().Get(".*",
                             [this](const httplib::Request& request, httplib::Response& response) {
                                 const fs::path file = root_ / request.path.substr(1);
                                 auto bytes = storage::read_file(file);
                                 if (!bytes) {
                                     response.status = 404;
                                     return;
                                 }
                                 std::lock_guard lock(mutex_);
                                 if (ignore_ranges_ && request.has_header("Range"))
                                     response.status = 200;
                                 response.set_content(*bytes, "application/octet-stream");
                             });
        server_.start();
    }
    void ignore_ranges() {
        std::lock_guard lock(mutex_);
        ignore_ranges_ = true;
    }
    std::string url() const { return server_.url(); }
    // How many requests asked for a path ending in `suffix`.
    std::size_t count_ending(const std::string& suffix) const {
        std::size_t count = 0;
        for (const auto& request : server_.requests()) count += request.path.ends_with(suffix);
        return count;
    }

  private:
    fs::path root_;
    std::mutex mutex_;
    bool ignore_ranges_ = false;
    testing::LoopbackServer server_;  // last: stops before what it reads goes away
};

struct InstallRun {
    sync::ClientInstallOutcome outcome;
    std::string stderr_text;
    std::vector<sync::SyncEvent> events;
};

class ClientPatchTest : public ::testing::Test {
  protected:
    void SetUp() override { fs::create_directories(dir_ / "packs"); }

    // Publishes `tree` as the client; the release the manifest names.
    sync::proto::GameRelease publish(const Tree& tree, const std::string& version) {
        write_client_archive(dir_ / "game.tar.zst", tree);
        ContentOptions options;
        options.site = site();
        options.packs = dir_ / "packs";
        options.version = version;
        options.clients.push_back(
            {std::string(sync::PLATFORM_KEY), dir_ / "game.tar.zst", "bin/game", version});
        auto report = publish_content(options);
        EXPECT_TRUE(report) << report.error();
        return report ? report->manifest.releases.at(0) : sync::proto::GameRelease{};
    }

    InstallRun install(const std::string& releases_host, const sync::proto::GameRelease& release) {
        InstallRun run;
        net::HttpClient client;
        ::testing::internal::CaptureStderr();
        run.outcome = sync::update_game_client(releases_host, client_folder(), release, client,
                                               [&](sync::SyncEvent e) { run.events.push_back(e); });
        run.stderr_text = ::testing::internal::GetCapturedStderr();
        return run;
    }

    // Serves the published site with the dev server, its request lines kept;
    // the settings of a player's sync run against it.
    sync::SyncSettings serve_site() {
        DevServerOptions options;
        options.content_root = site() / "content";
        options.release_root = site() / "releases";
        options.content_port = 0;
        options.release_port = 0;
        options.log = [this](const std::string& line) {
            std::lock_guard lock(server_log_mutex_);
            server_log_.push_back(line);
        };
        auto server = DevServer::start(std::move(options));
        EXPECT_TRUE(server) << server.error();
        if (!server) return {};
        dev_server_.emplace(std::move(*server));
        return {"http://127.0.0.1:" + std::to_string(dev_server_->content_port()),
                "http://127.0.0.1:" + std::to_string(dev_server_->release_port()), dir_ / "player",
                client_folder()};
    }

    // How many requests the dev server answered for the client archive itself.
    std::size_t whole_archive_requests() {
        std::lock_guard lock(server_log_mutex_);
        return static_cast<std::size_t>(std::ranges::count_if(
            server_log_,
            [](const std::string& line) { return line.find(".tar.zst ") != line.npos; }));
    }

    // One sync run; its last event. It must succeed and say nothing on standard error.
    sync::SyncEvent sync_run(const sync::SyncSettings& settings, bool repair) {
        std::vector<sync::SyncEvent> events;
        ::testing::internal::CaptureStderr();
        const Status result = sync::run(
            settings, [&](sync::SyncEvent event) { events.push_back(event); },
            sync::VerifyOptions{.repair = repair});
        const std::string errors = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(result) << result.error();
        EXPECT_EQ(errors, "");
        return events.empty() ? sync::SyncEvent{} : events.back();
    }

    fs::path site() const { return dir_ / "site"; }
    fs::path client_folder() const { return dir_ / "player" / "client"; }
    fs::path archive_of(const sync::proto::GameRelease& release) const {
        return site() / "releases" / release.archive_path;
    }

    TempDir dir_;
    std::mutex server_log_mutex_;
    std::vector<std::string> server_log_;
    std::optional<DevServer> dev_server_;  // last: stops before what it serves goes away
};

TEST_F(ClientPatchTest, ThroughTheDevServerAPatchFetchesOnlyWhatChangedAndInstallsByteExact) {
    const auto first = publish(old_client(), "1");
    std::vector<std::string> log;
    std::mutex log_mutex;
    DevServerOptions options;
    options.content_root = site() / "content";
    options.release_root = site() / "releases";
    options.content_port = 0;
    options.release_port = 0;
    options.log = [&](const std::string& line) {
        std::lock_guard lock(log_mutex);
        log.push_back(line);
    };
    auto server = DevServer::start(std::move(options));
    ASSERT_TRUE(server) << server.error();
    const std::string host = "http://127.0.0.1:" + std::to_string(server->release_port());

    auto installed = install(host, first);
    ASSERT_EQ(installed.outcome.kind, Kind::Installed) << installed.outcome.message;
    EXPECT_EQ(installed_tree(client_folder()), with_marks(old_client()));
    EXPECT_EQ(installed.stderr_text, "");  // a first install has nothing to patch

    const auto second = publish(new_client(), "2");
    ASSERT_FALSE(second.client_index_blake3.empty());
    {
        std::lock_guard lock(log_mutex);
        log.clear();
    }
    auto patched = install(host, second);
    ASSERT_EQ(patched.outcome.kind, Kind::Installed) << patched.outcome.message;
    EXPECT_EQ(patched.stderr_text, "");
    EXPECT_EQ(installed_tree(client_folder()), with_marks(new_client()));
    EXPECT_EQ(config::read_client_version(client_folder()), "2");
    EXPECT_FALSE(fs::exists(config::ClientFolder{client_folder()}.fetched_chunks()));
    EXPECT_FALSE(fs::exists(config::ClientFolder{client_folder()}.staging()));

    // The index and ranges of the chunk file; never the archive.
    std::lock_guard lock(log_mutex);
    EXPECT_THAT(log, ::testing::Contains(HasSubstr(".cidx 200")));
    EXPECT_THAT(log, ::testing::Contains(HasSubstr(".chunks 206")));
    EXPECT_THAT(log, ::testing::Not(::testing::Contains(HasSubstr("game.tar.zst 2"))));
    // Fetched: about the changed chunks, far below the archive.
    std::uint64_t fetched = 0;
    for (const auto& event : patched.events) {
        if (const auto* chunk = std::get_if<sync::Downloading>(&event)) fetched = chunk->done;
    }
    EXPECT_GT(fetched, 0u);
    EXPECT_LT(fetched, fs::file_size(archive_of(second)) / 4);
}

// Each way a patch can go wrong ends in one whole download and one line.
struct Fallback {
    std::string name;
    // Spoils the published site or the server before the patch.
    std::function<void(const fs::path& archive, ReleaseServer& server,
                       sync::proto::GameRelease& release)>
        spoil;
    std::string reason;
};

class ClientPatchFallback : public ClientPatchTest,
                            public ::testing::WithParamInterface<Fallback> {};

TEST_P(ClientPatchFallback, EndsInOneWholeDownloadAndOneLine) {
    ReleaseServer server(site() / "releases");
    const auto first = publish(old_client(), "1");
    ASSERT_EQ(install(server.url(), first).outcome.kind, Kind::Installed);
    auto second = publish(new_client(), "2");
    const std::size_t archives_before = server.count_ending(".tar.zst");
    GetParam().spoil(archive_of(second), server, second);

    auto run = install(server.url(), second);
    ASSERT_EQ(run.outcome.kind, Kind::Installed) << run.outcome.message;
    EXPECT_EQ(installed_tree(client_folder()), with_marks(new_client()));
    EXPECT_EQ(server.count_ending(".tar.zst") - archives_before, 1u);
    EXPECT_THAT(run.stderr_text, ::testing::StartsWith("[sync] client patch not used ("));
    EXPECT_THAT(run.stderr_text, HasSubstr(GetParam().reason));
    EXPECT_THAT(run.stderr_text, ::testing::EndsWith("); downloading the whole archive\n"));
    EXPECT_EQ(std::ranges::count(run.stderr_text, '\n'), 1);
    EXPECT_FALSE(fs::exists(config::ClientFolder{client_folder()}.fetched_chunks()));
}

void flip_byte(const fs::path& file, std::size_t at) {
    std::string bytes = read_text(file);
    bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
    write_text(file, bytes);
}

fs::path with_suffix(const fs::path& archive, std::string_view suffix) {
    fs::path path = archive;
    path += std::string(suffix);
    return path;
}

const Fallback FALLBACKS[] = {
    {"no index on the host",
     [](const fs::path& archive, ReleaseServer&, sync::proto::GameRelease&) {
         fs::remove(with_suffix(archive, delta::CLIENT_INDEX_SUFFIX));
     },
     "returned 404 Not Found"},
    {"an index the manifest does not name",
     [](const fs::path& archive, ReleaseServer&, sync::proto::GameRelease&) {
         flip_byte(with_suffix(archive, delta::CLIENT_INDEX_SUFFIX), 100);
     },
     "is not the one the manifest names"},
    {"a chunk that does not match",
     [](const fs::path& archive, ReleaseServer&, sync::proto::GameRelease&) {
         const fs::path chunks = with_suffix(archive, delta::CLIENT_CHUNKS_SUFFIX);
         // Every byte of the stored chunks: whichever are fetched, one is spoiled.
         std::string bytes = read_text(chunks);
         for (char& byte : bytes) byte = static_cast<char>(byte ^ 0x01);
         write_text(chunks, bytes);
     },
     "a fetched chunk does not"},
    {"no chunk file",
     [](const fs::path& archive, ReleaseServer&, sync::proto::GameRelease&) {
         fs::remove(with_suffix(archive, delta::CLIENT_CHUNKS_SUFFIX));
     },
     "returned 404 Not Found"},
    {"a built file that does not match",
     [](const fs::path& archive, ReleaseServer&, sync::proto::GameRelease& release) {
         // An index the manifest vouches for, whose digest of one file is wrong.
         const fs::path index_file = with_suffix(archive, delta::CLIENT_INDEX_SUFFIX);
         auto index = delta::parse_client_index(read_text(index_file)).value();
         for (auto& entry : index.entries) {
             if (entry.path == "data/small.txt") entry.digest[0] ^= 1;
         }
         const std::string bytes = delta::encode_client_index(index);
         write_text(index_file, bytes);
         release.client_index_blake3 = storage::blake3_hex(bytes);
     },
     "the built file 'data/small.txt' does not match the index"},
    {"a host that ignores ranges",
     [](const fs::path&, ReleaseServer& server, sync::proto::GameRelease&) {
         server.ignore_ranges();
     },
     "the server ignored the ranges"},
};

INSTANTIATE_TEST_SUITE_P(Rows, ClientPatchFallback, ::testing::ValuesIn(FALLBACKS),
                         testing::RowName{});

TEST_F(ClientPatchTest, AReleaseWithoutAnIndexIsDownloadedWholeWithOneLine) {
    ReleaseServer server(site() / "releases");
    ASSERT_EQ(install(server.url(), publish(old_client(), "1")).outcome.kind, Kind::Installed);
    auto second = publish(new_client(), "2");
    second.client_index_blake3.clear();
    auto run = install(server.url(), second);
    ASSERT_EQ(run.outcome.kind, Kind::Installed) << run.outcome.message;
    EXPECT_EQ(installed_tree(client_folder()), with_marks(new_client()));
    EXPECT_EQ(run.stderr_text,
              "[sync] client patch not used (the release has no client index); downloading the "
              "whole archive\n");
    EXPECT_EQ(server.count_ending(".tar.zst"), 2u);  // the first install's and this one
}

// An installed file changed behind the launcher's back (the game wrote into
// it, the player damaged it) is no source: its chunks that still match are
// used, and the built client is the new one exactly.
TEST_F(ClientPatchTest, ADamagedInstalledFileIsRebuiltFromItsChunks) {
    ReleaseServer server(site() / "releases");
    ASSERT_EQ(install(server.url(), publish(old_client(), "1")).outcome.kind, Kind::Installed);
    flip_byte(client_folder() / "data" / "big.dat", 500000);
    fs::remove(client_folder() / "data" / "same.txt");
    write_text(client_folder() / "data" / "notes.txt", "the player's own");

    auto run = install(server.url(), publish(new_client(), "2"));
    ASSERT_EQ(run.outcome.kind, Kind::Installed) << run.outcome.message;
    EXPECT_EQ(run.stderr_text, "");
    EXPECT_EQ(installed_tree(client_folder()), with_marks(new_client()));
    EXPECT_EQ(server.count_ending(".tar.zst"), 1u);  // the first install only
}

// The run asks for the room a patch really writes (the new client and the
// chunks it lacks), not for a whole archive's install: a disk with room for
// the patch but not for the archive and its unpacked copy is updated.
TEST_F(ClientPatchTest, ADiskWithRoomForThePatchButNotTheArchiveIsPatched) {
    testing::SmallDisk disk(8 * 1024 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << disk.skip_reason();
    publish(old_client(), "1");
    auto settings = serve_site();
    settings.client_folder = disk / "client";
    ASSERT_TRUE(std::holds_alternative<sync::Updated>(sync_run(settings, false)));

    const auto second = publish(new_client(), "2");
    // Room left: the patch's need with a margin, well below the archive's (1 + 3) × its size.
    const std::uint64_t patch_need = 2 * fs::file_size(archive_of(second));
    const auto available = storage::free_space(disk.path());
    ASSERT_TRUE(available);
    ASSERT_GT(*available, patch_need);
    write_text(disk / "ballast", std::string(*available - patch_need, 'b'));
    ASSERT_LT(*storage::free_space(disk.path()), sync::space_for_client(second));

    EXPECT_TRUE(std::holds_alternative<sync::Updated>(sync_run(settings, false)));
    EXPECT_EQ(installed_tree(disk / "client"), with_marks(new_client()));
    EXPECT_EQ(whole_archive_requests(), 1u);  // the first install only
}

// A player's file planted at the kept chunks' name, as a hard link or a
// link, is neither read nor written through: it loses that name only, and the
// patch fetches its chunks afresh.
TEST_F(ClientPatchTest, AFileOfSomeoneElsesAtTheKeptChunksNameIsLeftAlone) {
    for (const bool hard_link : {true, false}) {
        SCOPED_TRACE(hard_link ? "hard link" : "symbolic link");
        fs::remove_all(site());
        fs::remove_all(client_folder());
        ReleaseServer server(site() / "releases");
        ASSERT_EQ(install(server.url(), publish(old_client(), "1")).outcome.kind, Kind::Installed);
        const fs::path players = dir_ / "players-file.txt";
        write_text(players, std::string(44 * 1024, 'p'));
        const fs::path kept = config::ClientFolder{client_folder()}.fetched_chunks();
        if (hard_link) {
            fs::create_hard_link(players, kept);
        } else {
            fs::create_symlink(players, kept);
        }

        auto run = install(server.url(), publish(new_client(), "2"));
        ASSERT_EQ(run.outcome.kind, Kind::Installed) << run.outcome.message;
        EXPECT_EQ(installed_tree(client_folder()), with_marks(new_client()));
        EXPECT_EQ(read_text(players), std::string(44 * 1024, 'p'));
        EXPECT_THAT(run.stderr_text, HasSubstr("is not a file of our own"));
        fs::remove(players);
    }
}

// A write that fails at any point of a patch (a full disk, a crash there)
// leaves the old client complete; a clean run then installs the new one,
// going on from the chunks the failed one kept.
TEST_F(ClientPatchTest, AFailureAtAnyWriteLeavesTheOldClientAndACleanRunTheNew) {
    ReleaseServer server(site() / "releases");
    ASSERT_EQ(install(server.url(), publish(old_client(), "1")).outcome.kind, Kind::Installed);
    const auto second = publish(new_client(), "2");
    // Bytes each new file takes before the disk is full: at once, in the
    // middle of the fetched chunks, and in the staged client's files.
    for (const std::uint64_t limit : {0ULL, 1000ULL, 70000ULL, 500000ULL}) {
        SCOPED_TRACE(limit);
        {
            storage::WriteFaultDrill drill(dir_ / "player", limit);
            auto failed = install(server.url(), second);
            EXPECT_EQ(failed.outcome.kind, Kind::InstallFailed);
            // Naming the folder the client goes in, not one the failed patch removed.
            EXPECT_THAT(failed.outcome.message,
                        ::testing::StartsWith("Disco lleno: libera espacio"));
            EXPECT_THAT(failed.outcome.message,
                        HasSubstr("(" + platform::path_display(dir_ / "player") + ": "));
        }
        EXPECT_EQ(installed_tree(client_folder()), with_marks(old_client()));
        EXPECT_EQ(config::read_client_version(client_folder()), "1");
    }
    // The chunks were all fetched by a failed run: the clean one fetches none.
    const std::size_t archives_before = server.count_ending(".tar.zst");
    const std::size_t chunk_requests_before = server.count_ending(".chunks");
    auto clean = install(server.url(), second);
    ASSERT_EQ(clean.outcome.kind, Kind::Installed) << clean.outcome.message;
    EXPECT_EQ(clean.stderr_text, "");
    EXPECT_EQ(installed_tree(client_folder()), with_marks(new_client()));
    EXPECT_EQ(server.count_ending(".tar.zst"), archives_before);
    EXPECT_EQ(server.count_ending(".chunks"), chunk_requests_before);
}

// An ordinary start (which sees the game program gone), "Reparar archivos",
// and the full check of every 14 days, with the game program deleted and an
// asset damaged: both come back through a client patch, the run says how
// many files it rebuilt, and what the player and the game keep in the client
// folder besides the build stays as it was.
TEST_F(ClientPatchTest, RepairAndTheFullCheckRestoreTheClientsFilesAndKeepTheOthers) {
    publish(new_client(), "1");
    const auto settings = serve_site();
    ASSERT_EQ(sync_run(settings, false), sync::SyncEvent{sync::Updated{"1"}});
    const fs::path data_dir = config::DownloadRoot{dir_ / "player"}.data().path;

    struct Trigger {
        std::string name;
        std::function<bool()> arrange;  // whether the run is a repair
    };
    const Trigger triggers[] = {
        {"an ordinary start", [] { return false; }},
        {"Reparar archivos", [] { return true; }},
        {"the full check fifteen days on",
         [&] {
             auto record = sync::read_verified_packs(data_dir);
             record.full_check =
                 std::chrono::duration_cast<std::chrono::seconds>(
                     (std::chrono::system_clock::now() - std::chrono::days(15)).time_since_epoch())
                     .count();
             EXPECT_TRUE(sync::write_verified_packs(data_dir, record));
             return false;
         }},
    };
    for (const Trigger& trigger : triggers) {
        SCOPED_TRACE(trigger.name);
        fs::remove(client_folder() / "bin" / "game");
        flip_byte(client_folder() / "data" / "big.dat", 1000);
        write_text(client_folder() / "settings.ini", "volume=3");
        fs::create_directories(client_folder() / "shots");
        write_text(client_folder() / "shots" / "one.png", "a picture");
        const auto settings_changed = fs::file_time_type::clock::now() - std::chrono::hours(30);
        fs::last_write_time(client_folder() / "settings.ini", settings_changed);
        Tree expected = with_marks(new_client());
        expected["settings.ini"] = "volume=3";
        expected["shots"] = "/";
        expected["shots/one.png"] = "a picture";
        const std::size_t archives_before = whole_archive_requests();

        const sync::Restored restored{.packs = {}, .client = true, .client_files = 2};
        const sync::SyncEvent restored_event = sync::Updated{"1", restored};
        EXPECT_EQ(sync_run(settings, trigger.arrange()), restored_event);
        EXPECT_EQ(installed_tree(client_folder()), expected);
        EXPECT_EQ(fs::last_write_time(client_folder() / "settings.ini"), settings_changed);
        EXPECT_EQ(config::read_client_version(client_folder()), "1");
        EXPECT_EQ(whole_archive_requests(), archives_before);
    }

    // An intact client is left as it is.
    const auto before = storage::file_facts(client_folder() / "data" / "big.dat");
    EXPECT_EQ(sync_run(settings, true), sync::SyncEvent{sync::UpToDate{}});
    EXPECT_EQ(storage::file_facts(client_folder() / "data" / "big.dat"), before);
}

#ifndef _WIN32
// A crash at any point of a patch: a copy of the launcher's process ends at
// its n-th step (bytes of chunks arriving, a file created, flushed or
// renamed in the player's folder), for every n until the patch finishes
// before it. The next start finds the old client or the new one, whole, and
// its run installs the new one from what was kept, never the whole archive.
TEST_F(ClientPatchTest, AKillAtAnyPointLeavesTheOldOrTheNewClientAndACleanRunTheNew) {
    publish(old_client(), "1");
    const auto settings = serve_site();
    ASSERT_EQ(sync_run(settings, false), sync::SyncEvent{sync::Updated{"1"}});
    const fs::path player = dir_ / "player";
    const fs::path as_installed = dir_ / "as-installed";
    fs::copy(player, as_installed, fs::copy_options::recursive);
    publish(new_client(), "2");
    const config::ClientFolder folder{client_folder()};

    constexpr int STOPPED = 86;
    constexpr int FAILED = 87;
    int stop_at = 1;
    for (;; ++stop_at) {
        SCOPED_TRACE("stopped at step " + std::to_string(stop_at));
        fs::remove_all(player);
        fs::copy(as_installed, player, fs::copy_options::recursive);
        const pid_t child = ::fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            int steps = 0;
            const auto step = [&] {
                if (++steps == stop_at) std::_Exit(STOPPED);
            };
            auto drill = storage::WriteFaultDrill::calling_back(player, step);
            const Status result = sync::run(settings, [&](const sync::SyncEvent& event) {
                if (std::holds_alternative<sync::Downloading>(event)) step();
            });
            std::_Exit(result ? 0 : FAILED);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_NE(WEXITSTATUS(status), FAILED);
        if (WEXITSTATUS(status) == 0) break;
        ASSERT_EQ(WEXITSTATUS(status), STOPPED);

        sync::restore_interrupted_swap(client_folder());
        const Tree found = installed_tree(client_folder());
        EXPECT_TRUE(found == with_marks(old_client()) || found == with_marks(new_client()));

        const std::size_t archives_before = whole_archive_requests();
        sync_run(settings, false);
        EXPECT_EQ(installed_tree(client_folder()), with_marks(new_client()));
        EXPECT_EQ(config::read_client_version(client_folder()), "2");
        EXPECT_EQ(whole_archive_requests(), archives_before);
        for (const fs::path& leftover : {folder.staging(), folder.old(), folder.fetched_chunks()}) {
            EXPECT_FALSE(fs::exists(leftover)) << leftover;
        }
        if (::testing::Test::HasFailure()) break;
    }
    // Steps enough to have stopped in the fetch, the build, the flush and the swap.
    EXPECT_GT(stop_at, 20);
    EXPECT_EQ(installed_tree(client_folder()), with_marks(new_client()));
}
#endif

}  // namespace
}  // namespace kestrin::tools
