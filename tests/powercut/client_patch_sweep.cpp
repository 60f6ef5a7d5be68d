// The sweep over a client patch: the publisher writes the client index
// beside each archive, and the launcher builds the new client from the
// installed one and the chunks it lacks. A cut at any point leaves the old
// client whole or the new one, each as its record says.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "archive_maker.h"
#include "config/client_record.h"
#include "config/download_root.h"
#include "content_publisher.h"
#include "loopback_server.h"
#include "powercut_mount.h"
#include "storage/reading.h"
#include "sweep.h"
#include "sync/client_install.h"
#include "sync/run.h"
#include "test_support.h"

namespace kestrin::testing {
namespace {

namespace fs = std::filesystem;
using Kind = sync::ClientInstallOutcome::Kind;

// path -> content; a folder's content is "/".
using Tree = std::map<std::string, std::string>;

// The same seed gives the same bytes on every call, so a tree can be rebuilt later and compared
// with what was installed. Different seeds keep the files from sharing content.
std::string noise(std::size_t size, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(generator());
    return bytes;
}

Tree old_client() {
    return {{"bin", "/"},
            {"bin/game", noise(300000, 1)},
            {"data", "/"},
            {"data/big.dat", noise(500000, 2)},
            {"data/removed.txt", "going away"},
            {"data/small.txt", "version one"}};
}

// Covers the ways a file can differ between versions: changed in part, removed, rewritten, added,
// and left alone (data/big.dat).
Tree new_client() {
    Tree tree = old_client();
    // Overwrites 64 bytes with 64 others, so the file stays 300000 bytes long and the content on
    // both sides of the change is the same as in the old client.
    tree["bin/game"].replace(150000, 64, std::string(64, 'x'));
    tree.erase("data/removed.txt");
    tree["data/small.txt"] = "version two";
    tree["data/added.txt"] = noise(30000, 3);
    return tree;
}

// The installed client without the launcher's own files in it.
Tree installed_tree(const fs::path& folder) {
    Tree tree;
    const std::string record_temporary = std::string(config::CLIENT_RECORD_FILE) + ".tmp-";
    std::error_code ec;
    // With the error code, a folder that cannot be opened gives an empty tree instead of an
    // exception, and the comparison then fails with a readable difference.
    for (const auto& item : fs::recursive_directory_iterator(folder, ec)) {
        // Keys use forward slashes and are relative to the client folder, to match those in
        // old_client and new_client.
        const std::string path = item.path().lexically_relative(folder).generic_string();
        if (path == config::CLIENT_RECORD_FILE || path == config::CLIENT_MARKER_FILE ||
            path.starts_with(record_temporary)) {
            continue;
        }
        // A file that cannot be read becomes "?", which is no file's content in either tree, so it
        // shows up as a mismatch.
        tree[path] = item.is_directory() ? "/" : try_read_text(item.path()).value_or("?");
    }
    return tree;
}

// Serves the published site's releases, ranges honoured by the server library.
class ReleaseServer {
  public:
    // The handler is registered before the server starts and keeps a pointer to this object, so
    // the object must stay where it is while serving. Since server_ is declared after root_, it is
    // destroyed first, while the path the handler reads still exists.
    explicit ReleaseServer(fs::path root) : root_(std::move(root)) {
        server_.server().Get(".*",
                             [this](const httplib::Request& request, httplib::Response& response) {
                                 // The leading slash has to go: joining a path with an absolute
                                 // one would discard root_.
                                 auto bytes = storage::read_file(root_ / request.path.substr(1));
                                 if (!bytes) {
                                     response.status = 404;
                                     return;
                                 }
                                 response.set_content(*bytes, "application/octet-stream");
                             });
        server_.start();
    }
    std::string url() const { return server_.url(); }
    bool asked_by_ranges(const std::string& suffix) const {
        for (const auto& request : server_.requests()) {
            if (request.path.ends_with(suffix) && request.headers.contains("Range")) return true;
        }
        return false;
    }

  private:
    fs::path root_;
    LoopbackServer server_;
};

// Publishes two releases into one site, serves them over loopback, then has the sweep install the
// old one, update to the new one, and check what is left and that a second run completes.
TEST(PowerCutSweepClient, ClientPatch) {
    if (auto why = power_cut_unavailable()) GTEST_SKIP() << *why;
    TempDir dir;
    fs::create_directories(dir / "packs");
    auto publish = [&](const Tree& tree, const std::string& version) {
        std::vector<ArchiveEntry> entries;
        // The map's order puts a folder before what it contains ("bin" before "bin/game"), so the
        // archive lists them that way too.
        for (const auto& [path, content] : tree) {
            entries.push_back(content == "/" ? folder_entry(path) : file_entry(path, content));
        }
        write_archive(dir / "game.tar.zst", ArchiveFormat::TarZst, entries);
        tools::ContentOptions options;
        options.site = dir / "site";
        options.packs = dir / "packs";
        options.version = version;
        options.clients.push_back(
            {std::string(sync::PLATFORM_KEY), dir / "game.tar.zst", "bin/game", version});
        auto report = tools::publish_content(options);
        // An ASSERT cannot be used in a lambda that returns a value. A failed publish therefore
        // returns an empty release, and the check on client_index_blake3 below ends the test for
        // the new one.
        EXPECT_TRUE(report) << report.error();
        return report ? report->manifest.releases.at(0) : sync::proto::GameRelease{};
    };
    // Both calls share the site and packs folders and overwrite the same archive file, so the old
    // version must be published first.
    const sync::proto::GameRelease old_release = publish(old_client(), "1.0");
    const sync::proto::GameRelease new_release = publish(new_client(), "2.0");
    ASSERT_FALSE(new_release.client_index_blake3.empty());
    ReleaseServer server(dir / "site" / "releases");

    // Makes a new HTTP client for each call, so no connection state passes from an interrupted run
    // to the one that recovers.
    auto install = [&](const fs::path& root, const sync::proto::GameRelease& release) {
        net::HttpClient client;
        return sync::update_game_client(server.url(), root / "player" / "client", release, client,
                                        [](sync::SyncEvent) {});
    };
    const SweepCounts counts = sweep({
        "client patch",
        [&](const fs::path& backing) {
            ASSERT_EQ(install(backing, old_release).kind, Kind::Installed);
        },
        [&](const fs::path& root) { (void)install(root, new_release); },
        [&](const fs::path& root) {
            // Looks at the state before the recovery run below changes it.
            const fs::path client = root / "player" / "client";
            // Halfway through the swap no client is in place (the old one
            // waits beside it); a recorded one must be whole.
            if (const auto version = config::read_client_version(client)) {
                EXPECT_EQ(installed_tree(client), *version == "2.0" ? new_client() : old_client())
                    << "client " << *version << " is recorded but its files are not it";
            }
            // The update is run again on whatever was left, and must end as Installed with the new
            // record and exactly the new files, removed.txt gone included.
            EXPECT_EQ(install(root, new_release).kind, Kind::Installed);
            EXPECT_EQ(config::read_client_version(client), "2.0");
            EXPECT_EQ(installed_tree(client), new_client());
        },
    });
    // Without this, a sweep that met no operations would pass the next check as 0 equal to 0.
    EXPECT_GT(counts.operations, 0u);
    EXPECT_EQ(counts.recovered, counts.tried);
    // A full download would leave the same files and pass the checks above. A Range request for a
    // .chunks file shows that parts were fetched.
    EXPECT_TRUE(server.asked_by_ranges(".chunks")) << "the update was not a client patch";
}

}  // namespace
}  // namespace kestrin::testing
