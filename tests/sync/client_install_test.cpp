#include "sync/client_install.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "archive_maker.h"
#include "config/client_record.h"
#include "content_server.h"
#include "platform/paths.h"
#include "platform/target.h"
#include "small_disk.h"
#include "storage/write_faults.h"
#include "sync/run.h"
#include "sync_test_support.h"
#include "test_support.h"

namespace kestrin::sync {

void PrintTo(const ClientInstallOutcome& outcome, std::ostream* out) {
    static constexpr const char* kNames[] = {"Installed", "ServerUnavailable", "InstallFailed"};
    *out << kNames[static_cast<int>(outcome.kind)] << "{" << outcome.message << "}";
}

namespace {

namespace fs = std::filesystem;
using Kind = ClientInstallOutcome::Kind;
using ::testing::IsEmpty;
using testing::Reply;
using ::testing::StartsWith;

// The client folder is {tmp}/games/client; the release host is the loopback
// server under /releases.
class ClientInstall : public ::testing::Test {
  protected:
    proto::GameRelease serve(const std::string& archive_path, const std::string& bytes) {
        server.set("/releases/" + archive_path, {200, bytes});
        return {std::string(sync::PLATFORM_KEY), "2.0", archive_path,
                storage::blake3_hex(bytes),      0,     "bin/game"};
    }

    ClientInstallOutcome install(const proto::GameRelease& release) {
        return install_from(server.url() + "/releases", release);
    }
    ClientInstallOutcome install_from(const std::string& host, const proto::GameRelease& release) {
        return update_game_client(host, client_folder, release, http,
                                  [this](SyncEvent event) { events.push_back(std::move(event)); });
    }

    // A client an earlier install put in place, with its record.
    void install_old_client() {
        testing::write_text(client_dir / "bin/game", "old game");
        config::write_client(client_dir, "1.0", "bin/game");
    }

    // The names in {tmp}/games besides the client folder.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& item : fs::directory_iterator(games)) {
            if (item.path().filename() != "client")
                names.push_back(item.path().filename().string());
        }
        return names;
    }

    testing::TempDir dir;
    fs::path games = dir / "games";
    fs::path client_dir = games / "client";
    std::optional<fs::path> client_folder = client_dir;
    testing::ContentServer server;
    net::HttpClient http{testing::quick_retries()};
    std::vector<SyncEvent> events;
    const std::string game_archive = testing::archive_bytes(
        testing::ArchiveFormat::TarZst, {testing::file_entry("bin/game", "new game")});
};

TEST_F(ClientInstall, ReplacesThePreviousClientAndRecordsTheRelease) {
    install_old_client();
    testing::write_text(client_dir / "old-only.txt", "old");
    testing::write_text(games / ".dunmere-client-old/stale", "from a crash");

    const auto release = serve("builds/2.0/win64/client.tar.zst", game_archive);
    EXPECT_EQ(install(release), ClientInstallOutcome::installed());
    EXPECT_THAT(server.paths(),
                ::testing::ElementsAre("/releases/builds/2.0/win64/client.tar.zst"));
    EXPECT_EQ(testing::read_text(client_dir / "bin/game"), "new game");
    EXPECT_FALSE(fs::exists(client_dir / "old-only.txt"));
    EXPECT_EQ(config::read_client_version(client_dir), "2.0");
    EXPECT_THAT(leftovers(), IsEmpty());
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), SyncEvent(Installing{GAME_CLIENT_NAME}));
}

TEST_F(ClientInstall, DownloadFileIsNamedAfterTheLastSegmentOnly) {
    // A folder in the way of the download file shows its name (an empty one
    // would simply be removed, like anything else that is not a file).
    const fs::path download = games / ".dunmere-download-client.tar.zst";
    testing::write_text(download / "inside", "x");
    const auto outcome = install(serve("builds/2.0/client.tar.zst", game_archive));
    EXPECT_EQ(outcome.kind, Kind::InstallFailed);
    EXPECT_THAT(outcome.message, StartsWith("creating " + platform::path_display(download) + ": "));
    EXPECT_EQ(server.count("/releases/builds/2.0/client.tar.zst"), 1u);
}

TEST_F(ClientInstall, ArchivePathEndingInASlashHasNoKnownFormat) {
    const auto outcome = install(serve("builds/2.0/", game_archive));
    EXPECT_EQ(outcome, ClientInstallOutcome::install_failed(
                           "unsupported archive format: .dunmere-download-client-archive"));
    EXPECT_THAT(leftovers(), IsEmpty());
    EXPECT_FALSE(fs::exists(client_dir));
}

TEST_F(ClientInstall, ArchiveNamesThatAreNotPlainFileNamesAreRefusedBeforeAnyRequest) {
    std::vector<std::string> paths = {"builds/..", "builds/.", "..\\client.tar.zst",
                                      "builds/client.tar.zst\n"};
    // A drive on Windows; an ordinary name elsewhere.
    if (platform::IS_WINDOWS) paths.emplace_back("builds/C:client.zip");
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        std::string shown = path.substr(path.rfind('/') + 1);
        for (char& c : shown) c = c == '\n' ? '?' : c;
        EXPECT_EQ(install(serve(path, game_archive)),
                  ClientInstallOutcome::install_failed("invalid archive file name '" + shown +
                                                       "' in the game release"));
    }
    EXPECT_THAT(server.paths(), IsEmpty());
    EXPECT_THAT(leftovers(), IsEmpty());
}

TEST_F(ClientInstall, ArchiveNamesWindowsCannotStoreWorkElsewhere) {
    if (platform::IS_WINDOWS) GTEST_SKIP() << "Windows refuses these names (above)";
    EXPECT_EQ(install(serve("builds/aux:2.0.tar.zst", game_archive)),
              ClientInstallOutcome::installed());
    EXPECT_EQ(testing::read_text(client_dir / "bin/game"), "new game");
    EXPECT_THAT(leftovers(), IsEmpty());
}

TEST_F(ClientInstall, ReleaseHostFailuresAreServerUnavailable) {
    install_old_client();
    const std::string down = "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port());
    struct Case {
        std::string label;
        std::string host;
        Reply reply;
        std::string message;
        std::vector<std::string> leftovers;  // what a later install continues
    };
    const std::string url = server.url() + "/releases/c.tar.zst";
    for (const Case& c :
         {Case{"not found",
               server.url() + "/releases",
               {404, ""},
               "GET " + url + " returned 404 Not Found",
               {}},
          Case{"server down",
               down + "/releases",
               {},
               "GET " + down + "/releases/c.tar.zst failed: ",
               {}},
          Case{"cut body",
               server.url() + "/releases",
               {200, game_archive, Reply::Length::Cut},
               "reading " + url + ": ",
               {".dunmere-download-c.tar.zst", ".dunmere-download-c.tar.zst.resume"}}}) {
        SCOPED_TRACE(c.label);
        auto release = serve("c.tar.zst", game_archive);
        server.set("/releases/c.tar.zst", c.reply);
        ::testing::internal::CaptureStderr();
        const auto outcome = install_from(c.host, release);
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(outcome.kind, Kind::ServerUnavailable);
        EXPECT_THAT(outcome.message, StartsWith(c.message));
        EXPECT_THAT(leftovers(), ::testing::UnorderedElementsAreArray(c.leftovers));
        EXPECT_EQ(testing::read_text(client_dir / "bin/game"), "old game");
    }
}

TEST_F(ClientInstall, ChecksumMismatchIsAnInstallFailure) {
    install_old_client();
    auto release = serve("c.tar.zst", game_archive);
    const std::string expected = storage::blake3_hex("something else");
    release.checksum_blake3 = expected;
    EXPECT_EQ(install(release), ClientInstallOutcome::install_failed(
                                    "checksum mismatch for game client: expected " + expected +
                                    " got " + storage::blake3_hex(game_archive)));
    EXPECT_THAT(leftovers(), IsEmpty());
    EXPECT_EQ(testing::read_text(client_dir / "bin/game"), "old game");
    EXPECT_THAT(events,
                ::testing::Not(::testing::Contains(SyncEvent(Installing{GAME_CLIENT_NAME}))));
}

TEST_F(ClientInstall, ABareRelativeFolderIsInTheWorkingFolder) {
    fs::create_directories(games);
    const testing::ScopedCurrentPath cwd(games);
    client_folder = fs::path("client");
    EXPECT_EQ(install(serve("c.tar.zst", game_archive)), ClientInstallOutcome::installed());
    EXPECT_EQ(testing::read_text(client_dir / "bin/game"), "new game");
    EXPECT_EQ(config::read_client_version(client_dir), "2.0");
    EXPECT_THAT(leftovers(), IsEmpty());
}

TEST_F(ClientInstall, InstallFolderProblems) {
    const auto release = serve("c.tar.zst", game_archive);
    client_folder = fs::path();
    EXPECT_EQ(install(release),
              ClientInstallOutcome::install_failed("invalid client install directory"));
    client_folder = fs::path("/");
    EXPECT_EQ(install(release),
              ClientInstallOutcome::install_failed("invalid client install directory"));

    testing::write_text(dir / "a-file", "");
    client_folder = dir / "a-file/games/client";
    const auto outcome = install(release);
    EXPECT_EQ(outcome.kind, Kind::InstallFailed);
    EXPECT_THAT(outcome.message, StartsWith("creating install parent: "));

    client_folder.reset();
    EXPECT_EQ(install(release),
              ClientInstallOutcome::install_failed("could not determine client install directory"));
    EXPECT_THAT(server.paths(), IsEmpty());
}

// "/games/client/" is the folder "/games/client", so the staging folder and the
// old install go beside it, not inside it (where moving it aside would fail).
TEST_F(ClientInstall, TrailingSeparatorNamesTheSameFolder) {
    install_old_client();
    // Appended to the path itself: its narrow string() is not the path on
    // Windows once the folder's name holds a letter beyond ASCII.
    client_folder = fs::path(client_dir) += "/";
    EXPECT_EQ(install(serve("c.tar.zst", game_archive)), ClientInstallOutcome::installed());
    EXPECT_EQ(testing::read_text(client_dir / "bin/game"), "new game");
    EXPECT_THAT(leftovers(), IsEmpty());
}

// A folder the launcher did not make is never replaced: the install stops
// before any download, names the folder, and touches nothing in it.
TEST_F(ClientInstall, AFolderThatIsNotOursIsLeftAlone) {
    struct Case {
        std::string label;
        std::function<void()> prepare;
    };
    const std::vector<Case> cases = {
        {"the player's own files",
         [&] { testing::write_text(client_dir / "photos/cat.jpg", "cat"); }},
        {"a file in its place", [&] { testing::write_text(client_dir, "not a folder"); }},
        {"a record that does not read",
         [&] { testing::write_text(client_dir / "client.toml", "this is not toml ["); }},
#ifndef _WIN32
        {"a link in its place",
         [&] {
             testing::write_text(dir / "elsewhere/notes.txt", "mine");
             fs::create_directories(games);
             fs::create_directory_symlink(dir / "elsewhere", client_dir);
         }},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        testing::TempDir scratch;
        fs::remove_all(games);
        c.prepare();
        const auto before = testing::files_under(games);

        const auto outcome = install(serve("c.tar.zst", game_archive));
        EXPECT_EQ(outcome, ClientInstallOutcome::install_failed(
                               "La carpeta del cliente contiene archivos que no instaló el "
                               "launcher: vacíala o elige otra carpeta de descargas en Ajustes. "
                               "No se ha tocado nada. (" +
                               platform::path_display(client_dir) + ")"));
        EXPECT_EQ(testing::files_under(games), before);
    }
    EXPECT_THAT(server.paths(), IsEmpty());
}

// What the launcher may replace: nothing at all, an empty folder, or a folder
// with its marker (an install stopped before the record was written).
TEST_F(ClientInstall, AnEmptyOrMarkedFolderIsReplaced) {
    for (const bool marked : {false, true}) {
        SCOPED_TRACE(marked ? "marked" : "empty");
        fs::remove_all(games);
        fs::create_directories(client_dir);
        if (marked) {
            testing::write_text(client_dir / "bin/game", "game without a record");
            testing::write_text(client_dir / ".dunmere-client", "");
        }
        EXPECT_EQ(install(serve("c.tar.zst", game_archive)), ClientInstallOutcome::installed());
        EXPECT_EQ(testing::read_text(client_dir / "bin/game"), "new game");
        EXPECT_TRUE(fs::is_regular_file(client_dir / ".dunmere-client"));
    }
}

#ifndef _WIN32
// Links that came with the archive under the names the install writes are
// replaced by the install's own files, never written through.
TEST_F(ClientInstall, TheRecordAndMarkerNeverFollowALinkFromTheArchive) {
    const std::string archive = testing::archive_bytes(
        testing::ArchiveFormat::TarZst,
        {testing::file_entry("bin/game", "new game"), testing::file_entry("readme.txt", "keep me"),
         testing::symlink_entry("client.toml", "readme.txt"),
         testing::symlink_entry(".dunmere-client", "bin/game")});
    EXPECT_EQ(install(serve("c.tar.zst", archive)), ClientInstallOutcome::installed());
    EXPECT_EQ(testing::read_text(client_dir / "readme.txt"), "keep me");
    EXPECT_EQ(testing::read_text(client_dir / "bin/game"), "new game");
    EXPECT_FALSE(fs::is_symlink(client_dir / "client.toml"));
    EXPECT_FALSE(fs::is_symlink(client_dir / ".dunmere-client"));
    EXPECT_EQ(config::read_client_version(client_dir), "2.0");
}
#endif

// A write that fails during the install (a full disk here) ends with its
// message; the installed client stays and nothing partial is left beside it.
TEST_F(ClientInstall, AFailedWriteKeepsTheInstalledClientAndLeavesNothing) {
    install_old_client();
    // Bytes that do not compress, so the archive itself is large.
    std::string noise(400000, '\0');
    std::uint32_t state = 12345;
    for (char& c : noise) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
    const std::string big = testing::archive_bytes(testing::ArchiveFormat::TarZst,
                                                   {testing::file_entry("bin/game", noise)});
    const auto release = serve("c.tar.zst", big);
    ClientInstallOutcome outcome;
    {
        storage::WriteFaultDrill drill(games, 1000);
        outcome = install(release);
    }
    EXPECT_EQ(outcome.kind, Kind::InstallFailed);
    EXPECT_THAT(outcome.message, StartsWith("Disco lleno: libera espacio o elige otra carpeta de "
                                            "descargas en Ajustes, y vuelve a intentarlo. (" +
                                            platform::path_display(games) + ": "));
    EXPECT_THAT(leftovers(), IsEmpty());
    EXPECT_TRUE(testing::read_text(client_dir / "bin/game") == "old game");
    EXPECT_EQ(config::read_client_version(client_dir), "1.0");
}

// What a power cut finds depends on the order of the steps on the disk: every
// file of the new build and then every folder is flushed before the rename that
// puts the build in place, and the record is flushed and renamed only after it.
TEST_F(ClientInstall, TheNewBuildIsOnTheDiskBeforeItIsSwappedInAndRecordedAfter) {
    install_old_client();
    const std::string archive = testing::archive_bytes(
        testing::ArchiveFormat::TarZst,
        {testing::file_entry("bin/game", "new game"), testing::file_entry("bin/data/one.dat", "1"),
         testing::file_entry("bin/data/two.dat", "2"), testing::folder_entry("saves"),
         testing::file_entry("readme.txt", "new")});
    std::vector<storage::WriteFaultDrill::Step> steps;
    {
        auto drill = storage::WriteFaultDrill::recording(games);
        ASSERT_EQ(install(serve("c.tar.zst", archive)), ClientInstallOutcome::installed());
        steps = drill.steps();
    }
    using Step = storage::WriteFaultDrill::Step;
    const auto at = [&](const Step& wanted) {
        return std::distance(steps.begin(), std::ranges::find(steps, wanted));
    };
    const auto staging = games / ".dunmere-client-staging";
    const auto old = games / ".dunmere-client-old";
    const auto moved_aside = at({Step::Kind::Rename, client_dir, old});
    const auto swapped_in = at({Step::Kind::Rename, staging, client_dir});
    ASSERT_LT(swapped_in, std::ssize(steps));
    EXPECT_LT(moved_aside, swapped_in);

    // Every file and folder the client now holds, but its record, was flushed
    // in the staging folder before the swap; the files before the folders.
    std::ptrdiff_t last_file = -1;
    std::ptrdiff_t first_folder = std::ssize(steps);
    for (const auto& item : fs::recursive_directory_iterator(client_dir)) {
        const auto relative = item.path().lexically_relative(client_dir);
        if (relative == "client.toml") continue;
        SCOPED_TRACE(relative.string());
        const bool folder = item.is_directory();
        const auto flushed =
            at({folder ? Step::Kind::FolderFlush : Step::Kind::FileFlush, staging / relative, {}});
        EXPECT_LT(flushed, swapped_in);
        if (folder) {
            first_folder = std::min(first_folder, flushed);
        } else {
            last_file = std::max(last_file, flushed);
        }
    }
    EXPECT_LT(at({Step::Kind::FolderFlush, staging, {}}), swapped_in);
    EXPECT_LT(last_file, first_folder);

    // The record: flushed under its temporary name, renamed into the new
    // client folder after the swap, and that folder flushed after it.
    const auto record = std::ranges::find_if(steps, [&](const Step& step) {
        return step.kind == Step::Kind::Rename && step.to == client_dir / "client.toml";
    });
    ASSERT_NE(record, steps.end());
    EXPECT_GT(record - steps.begin(), swapped_in);
    EXPECT_LT(at({Step::Kind::FileFlush, record->path, {}}), record - steps.begin());
    EXPECT_GT(
        std::distance(steps.begin(), std::find(record, steps.end(),
                                               Step{Step::Kind::FolderFlush, client_dir, {}})),
        record - steps.begin());
    EXPECT_LT(
        std::distance(steps.begin(), std::find(record, steps.end(),
                                               Step{Step::Kind::FolderFlush, client_dir, {}})),
        std::ssize(steps));
}

// A record that cannot be written fails the install: the new build is taken
// out again and the old client, with its record, is back in place, so the
// next start installs the release again rather than trusting a client that
// nothing names.
TEST_F(ClientInstall, ARecordThatCannotBeWrittenKeepsThePreviousClient) {
    for (const bool first_install : {false, true}) {
        SCOPED_TRACE(first_install ? "first install" : "replacing a client");
        fs::remove_all(games);
        if (!first_install) install_old_client();
        const auto before = fs::exists(client_dir) ? testing::files_under(client_dir)
                                                   : std::map<std::string, std::string>{};
        ClientInstallOutcome outcome;
        {
            // Only the record's write reaches the client folder's own name.
            auto drill = storage::WriteFaultDrill::failing_flushes(
                client_dir, std::make_error_code(std::errc::io_error));
            outcome = install(serve("c.tar.zst", game_archive));
        }
        EXPECT_EQ(outcome.kind, Kind::InstallFailed);
        EXPECT_THAT(outcome.message,
                    StartsWith("recording the installed client: writing " +
                               platform::path_display(client_dir / "client.toml") + ": "));
        EXPECT_THAT(leftovers(), IsEmpty());
        if (first_install) {
            EXPECT_FALSE(fs::exists(client_dir));
        } else {
            EXPECT_EQ(testing::files_under(client_dir), before);
            EXPECT_EQ(config::read_client_version(client_dir), "1.0");
        }
    }
}

// A swap whose folder cannot be flushed may not survive a power cut: nothing
// is recorded of it, and the client there was before is back in place.
TEST_F(ClientInstall, ASwapTheDiskMayNotKeepIsNotRecorded) {
    install_old_client();
    const auto before = testing::files_under(client_dir);
    ClientInstallOutcome outcome;
    {
        auto drill = storage::WriteFaultDrill::failing_folder_flushes(
            games, std::make_error_code(std::errc::io_error));
        outcome = install(serve("c.tar.zst", game_archive));
    }
    EXPECT_EQ(outcome.kind, Kind::InstallFailed);
    EXPECT_THAT(outcome.message, StartsWith("flushing " + platform::path_display(games) +
                                            " to the disk after installing the client: "));
    EXPECT_THAT(leftovers(), IsEmpty());
    EXPECT_EQ(testing::files_under(client_dir), before);
    EXPECT_EQ(config::read_client_version(client_dir), "1.0");
}

// A crash between the two renames of the swap leaves no client folder, and the
// old client complete and marked beside it: the next start puts it back.
TEST_F(ClientInstall, AnInterruptedSwapIsUndone) {
    const auto old = games / ".dunmere-client-old";
    struct Case {
        std::string label;
        std::function<void()> arrange;
        bool put_back;
    };
    const std::vector<Case> cases = {
        {"marked client moved aside",
         [&] {
             testing::write_text(old / "bin/game", "old game");
             testing::write_text(old / ".dunmere-client", "");
             testing::write_text(old / "client.toml", "version = \"1.0\"\n");
             testing::write_text(games / ".dunmere-client-staging/bin/game", "half");
         },
         true},
        {"recorded client from before the mark",
         [&] {
             testing::write_text(old / "bin/game", "old game");
             testing::write_text(old / "client.toml", "version = \"1.0\"\n");
         },
         true},
        {"client folder still there",
         [&] {
             testing::write_text(old / "bin/game", "old game");
             testing::write_text(old / ".dunmere-client", "");
             testing::write_text(client_dir / "bin/game", "new game");
         },
         false},
        {"folder of someone else's files",
         [&] { testing::write_text(old / "photos/cat.jpg", "cat"); }, false},
        {"empty", [&] { fs::create_directories(old); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(games);
        c.arrange();
        const auto moved_aside = testing::files_under(old);
        const bool had_client = fs::exists(client_dir);

        restore_interrupted_swap(client_dir);
        if (c.put_back) {
            EXPECT_FALSE(fs::exists(old));
            EXPECT_EQ(testing::files_under(client_dir), moved_aside);
        } else {
            EXPECT_TRUE(fs::is_directory(old));
            EXPECT_EQ(fs::exists(client_dir), had_client);
        }
    }
    restore_interrupted_swap(std::nullopt);
}

// A body that runs past the size the manifest gives is the release host's
// fault, like any other bad body.
TEST_F(ClientInstall, ABodyLongerThanTheReleaseSaysIsRefused) {
    install_old_client();
    auto release = serve("c.tar.zst", game_archive);
    server.set("/releases/c.tar.zst",
               {200, std::string(65536, 'x'), Reply::Length::Repeated, std::uint64_t{1} << 20});
    release.download_size = game_archive.size();
    const auto outcome = install(release);
    EXPECT_EQ(outcome.kind, Kind::ServerUnavailable);
    EXPECT_THAT(outcome.message, ::testing::HasSubstr("the body is larger than the " +
                                                      std::to_string(game_archive.size())));
    EXPECT_THAT(leftovers(), IsEmpty());
}

// The disk fills while the archive is unpacked (it is small, its files are
// not): the install says the disk is full, names the folder, keeps the
// stage's detail, and puts everything back.
TEST_F(ClientInstall, FullDiskDuringTheUnpackKeepsTheOldClient) {
    testing::SmallDisk disk(1024 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << disk.skip_reason();
    const fs::path client = disk / "games" / "client";
    client_folder = client;
    testing::write_text(client / "bin/game", "old game");
    config::write_client(client, "1.0", "bin/game");
    const std::string record = testing::read_text(client / "client.toml");

    const std::string zeros(4 * 1024 * 1024, '\0');
    const auto outcome = install(
        serve("c.tar.zst", testing::archive_bytes(testing::ArchiveFormat::TarZst,
                                                  {testing::file_entry("bin/game", zeros)})));
    EXPECT_EQ(outcome.kind, Kind::InstallFailed);
    EXPECT_THAT(outcome.message, StartsWith("Disco lleno: libera espacio"));
    EXPECT_THAT(outcome.message,
                ::testing::HasSubstr("(" + platform::path_display(disk / "games") + ": "));
    EXPECT_THAT(outcome.message, ::testing::HasSubstr("untar: writing 'bin/game': "));
    EXPECT_THAT(outcome.message, ::testing::HasSubstr("No space left on device"));
    EXPECT_EQ(testing::read_text(client / "bin/game"), "old game");
    EXPECT_EQ(testing::read_text(client / "client.toml"), record);
    std::vector<std::string> beside;
    for (const auto& item : fs::directory_iterator(disk / "games")) {
        beside.push_back(item.path().filename().string());
    }
    EXPECT_THAT(beside, ::testing::ElementsAre("client"));
}

}  // namespace
}  // namespace kestrin::sync
