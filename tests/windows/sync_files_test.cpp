// The sync run on the Windows file system: a download root under %APPDATA%
// with spaces and letters outside ASCII, and files that another program keeps
// open while the run wants to replace them (Windows refuses to rename over, or
// rename the folder of, a file open without delete sharing).

#include <gmock/gmock.h>
#include <gtest/gtest.h>
// Also brings windows.h, after the socket declarations the loopback server needs.
#include <winsock2.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "archive_maker.h"
#include "config/client_record.h"
#include "config/settings.h"
#include "content_server.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "storage/blake3.h"
#include "sync/run.h"
#include "sync_test_support.h"
#include "test_support.h"

namespace kestrin::sync {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::Reply;
using ::testing::StartsWith;

const std::string PLATFORM(sync::PLATFORM_KEY);

bool present(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(path, ignored);
}

// True when running under Wine rather than Windows: Wine's ntdll exports
// wine_get_version.
bool under_wine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Another process that keeps `file` open without write or delete sharing
// until it goes out of scope (file_holder.cpp). `program` is the holder's
// executable, a copy of it placed where a test wants a running program. The
// holder and the test talk through files in `control`, a folder of its own.
class HeldFile {
  public:
    HeldFile(const fs::path& program, const fs::path& file, fs::path control)
        : control_(std::move(control)) {
        fs::create_directories(control_);
        const std::vector<std::string> arguments = {platform::path_display(file),
                                                    platform::path_display(control_)};
        auto started = platform::spawn_detached(program, arguments);
        if (!started) throw std::runtime_error("starting the file holder: " + started.error());
        if (!wait_for(control_ / "held")) throw std::runtime_error("the file holder did not start");
    }
    // Waits until the holder has let go and ended its wait, so that no holder
    // outlives its test (it shares the test's output, which CTest reads to the end).
    ~HeldFile() {
        testing::write_text(control_ / "release", "");
        (void)wait_for(control_ / "done");
        std::error_code ignored;
        fs::remove_all(control_, ignored);
    }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

  private:
    static bool wait_for(const fs::path& signal) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!present(signal)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    fs::path control_;
};

// The launcher as a player has it: no KESTRIN_CONFIG, everything under
// %APPDATA%\dunmere, and %APPDATA% in a profile whose name has spaces and
// accented and non-Latin letters. One loopback server is both the content
// server and, under /releases, the release host. The folders are resolved from
// %APPDATA% as the shell resolves them, so the whole path from the variable
// to the files is the player's.
class WindowsSync : public ::testing::Test {
  protected:
    WindowsSync() {
        fs::create_directories(appdata);
        env.set("APPDATA", platform::path_display(appdata));
    }

    Status sync() {
        events.clear();
        return run({server.url(), server.url() + "/releases", config::install_root(),
                    config::client_install_dir()},
                   [this](SyncEvent event) { events.push_back(std::move(event)); });
    }

    void publish(const std::string& version, const std::string& pack_content,
                 const std::string& client_version) {
        server.set("/data/a.pak", {200, pack_content});
        const std::string archive =
            testing::archive_bytes(testing::ArchiveFormat::Zip,
                                   {testing::file_entry("bin/game.exe", "game " + client_version),
                                    testing::file_entry("readme.txt", client_version)});
        const std::string path = "builds/" + client_version + "/client.zip";
        server.set("/releases/" + path, {200, archive});

        proto::Manifest manifest;
        manifest.version = version;
        manifest.packs = {testing::pack_of("a.pak", version, pack_content)};
        manifest.releases = {{PLATFORM, client_version, path, storage::blake3_hex(archive),
                              archive.size(), "bin/game.exe"}};
        server.set("/manifest", {200, *proto::encode_manifest(manifest)});
    }

    std::vector<SyncError> errors() const {
        std::vector<SyncError> found;
        for (const auto& event : events) {
            if (const auto* error = std::get_if<SyncError>(&event)) found.push_back(*error);
        }
        return found;
    }

    // A copy of the file holder, so that the running program sits where a test wants it.
    fs::path holder_at(const fs::path& where) {
        fs::copy_file(KESTRIN_FILE_HOLDER, where, fs::copy_options::overwrite_existing);
        return where;
    }

    testing::LauncherEnv env;
    testing::TempDir dir;
    fs::path appdata = dir.path() / u8"Datos de programa" / u8"Jugador Ñandú 試験";
    fs::path root = appdata / "dunmere";
    fs::path data = root / "data";
    fs::path client = root / "client";
    testing::ContentServer server;
    std::vector<SyncEvent> events;
};

TEST_F(WindowsSync, FirstInstallAndVerifyUnderAnAppdataWithSpacesAndAccents) {
    publish("1", "pack one", "1.0");
    ASSERT_THAT(sync(), testing::Succeeds());
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(testing::read_text(data / "a.pak"), "pack one");
    EXPECT_EQ(testing::read_text(client / "bin" / "game.exe"), "game 1.0");
    EXPECT_EQ(testing::read_text(data / "version.txt"), "1");
    EXPECT_EQ(config::read_client_version(client), "1.0");

    // The second run reads everything back through the same paths and asks
    // for nothing.
    const std::size_t pack_requests = server.count("/data/a.pak");
    ASSERT_THAT(sync(), testing::Succeeds());
    EXPECT_TRUE(errors().empty());
    EXPECT_TRUE(std::holds_alternative<UpToDate>(events.back()));
    EXPECT_EQ(server.count("/data/a.pak"), pack_requests);
}

TEST_F(WindowsSync, PackOpenInAnotherProgramIsNotReplacedAndTheOldCopyStays) {
    publish("1", "pack one", "1.0");
    ASSERT_THAT(sync(), testing::Succeeds());
    publish("2", "pack two", "1.0");
    {
        const HeldFile held(holder_at(dir / "holder.exe"), data / "a.pak", dir / "holder-control");
        EXPECT_FALSE(sync().has_value() && errors().empty());
        ASSERT_EQ(errors().size(), 1u);
        EXPECT_THAT(errors()[0].message, HasSubstr("installing pack 'a.pak': "));
        EXPECT_EQ(testing::read_text(data / "a.pak"), "pack one");
        EXPECT_EQ(testing::read_text(data / "version.txt"), "1");
    }
    // Once the other program lets go, the next run puts the new pack in place.
    ASSERT_THAT(sync(), testing::Succeeds());
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(testing::read_text(data / "a.pak"), "pack two");
    EXPECT_FALSE(present(data / "a.pak.download"));
}

TEST_F(WindowsSync, ClientInUseIsNotSwappedAndStaysWhole) {
    publish("1", "pack one", "1.0");
    ASSERT_THAT(sync(), testing::Succeeds());
    publish("1", "pack one", "2.0");
    {
        // The old client's own program is running and keeps one of its files open.
        const HeldFile held(holder_at(client / "bin" / "running.exe"), client / "readme.txt",
                            dir / "holder-control");
        (void)sync();
        if (under_wine() && errors().empty()) {
            // Wine renames a folder whatever its files' sharing modes are, so
            // the swap goes through where Windows refuses it.
            GTEST_SKIP() << "Wine lets a folder with an open file be renamed; Windows does not";
        }
        ASSERT_EQ(errors().size(), 1u);
        EXPECT_THAT(errors()[0].message, StartsWith("archiving old client: "));
        EXPECT_EQ(testing::read_text(client / "readme.txt"), "1.0");
        EXPECT_EQ(testing::read_text(client / "bin" / "game.exe"), "game 1.0");
        EXPECT_EQ(config::read_client_version(client), "1.0");
    }
    ASSERT_THAT(sync(), testing::Succeeds());
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(testing::read_text(client / "readme.txt"), "2.0");
    EXPECT_FALSE(present(root / ".dunmere-client-old"));
    EXPECT_FALSE(present(root / ".dunmere-client-staging"));
}

}  // namespace
}  // namespace kestrin::sync
