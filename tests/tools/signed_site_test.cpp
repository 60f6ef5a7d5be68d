// Signed content and launcher feeds end to end: kestrin-publish signs a site,
// the dev server serves it, and a tampering proxy between it and the launcher
// code changes what an attacker on the path could change. Every change is
// refused with nothing of it installed and the installed game still running;
// the same proxy, left alone, passes a sound update through.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "child_process.h"
#include "config/client_record.h"
#include "content_publisher.h"
#include "dev_server.h"
#include "fixtures.h"
#include "launcher_publisher.h"
#include "signing/envelope.h"
#include "signing/trust.h"
#include "sync/events.h"
#include "sync/run.h"
#include "tampering_proxy.h"
#include "test_support.h"
#include "update/feed.h"
#include "update/manager.h"
#include "update/package.h"

namespace kestrin::tools {
namespace {

namespace fs = std::filesystem;
using kestrin::testing::ProxiedAnswer;
using kestrin::testing::read_text;
using kestrin::testing::write_text;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The start of the Spanish message for an unavailable server with cached data in use. It ends with
// an open bracket because the reason follows inside brackets, so tests can match this fixed part
// and the reason separately.
const std::string kUnavailable = "Servidor no disponible, usando datos en caché. (";
const std::string kFeedPlatform(update::UPDATE_FEED_PLATFORM);

// Every file under `folder` with its content, by relative path.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    // Passing an error code keeps the walk from throwing: a folder that does not exist gives an
    // empty map. Keys use forward slashes and are relative, so snapshots of different folders can
    // be compared. Folders themselves are not recorded.
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        if (it->is_regular_file()) {
            files[it->path().lexically_relative(folder).generic_string()] = read_text(it->path());
        }
    }
    return files;
}

// Keeps the full relative path as the key. Callers pass a prefix ending in a slash, such as
// "data/", so that a sibling whose name merely begins with "data" is left out.
std::map<std::string, std::string> under(const std::map<std::string, std::string>& files,
                                         const std::string& prefix) {
    std::map<std::string, std::string> part;
    for (const auto& [path, content] : files) {
        if (path.starts_with(prefix)) part.emplace(path, content);
    }
    return part;
}

// A signed site with two content versions and two launcher builds, served by
// the dev server behind one tampering proxy per host.
class SignedSite : public ::testing::Test {
  protected:
    // The order matters: the key file must exist before the first signed publish, the site is
    // published before the server starts, and the proxies need the ports the running server
    // reports.
    void SetUp() override {
        auto key = signing::PrivateKey::generate();
        auto other = signing::PrivateKey::generate();
        ASSERT_TRUE(key && other);
        write_text(dir_ / "keys" / "signing.key", *key->to_pem());
        // Only the first key goes into the trust list. The second is a working key of the same
        // kind, kept to sign files that must be refused for their signer alone.
        trust_.keys = {key->public_key()};
        untrusted_.emplace(std::move(*other));
        signing_.key_file = dir_ / "keys" / "signing.key";

        write_text(dir_ / "packs" / "a.pak", std::string(70000, 'a'));
        write_text(dir_ / "packs" / "b.pak", "pack b, first");
        // The game is a shell script that prints its version, so running it shows which client is
        // really installed.
        testing::make_tar_gz(dir_ / "v1" / "game.tar.gz", {{"bin/game", "#!/bin/sh\necho v1\n"}});
        testing::make_tar_gz(dir_ / "v2" / "game.tar.gz", {{"bin/game", "#!/bin/sh\necho v2\n"}});

        DevServerOptions serve;
        // This is the path that moves from tree to tree, not one particular tree, so a version
        // published later is served without restarting the server.
        serve.content_root = site() / "content";
        serve.release_root = site() / "releases";
        // Port 0 asks the system for a free port, which lets test runs share a machine. The actual
        // numbers are read back from the server below.
        serve.content_port = 0;
        serve.release_port = 0;
        fs::create_directories(site() / "releases");
        ASSERT_TRUE(publish_content_version("1", dir_ / "v1" / "game.tar.gz"));
        auto server = DevServer::start(std::move(serve));
        ASSERT_TRUE(server) << server.error();
        server_.emplace(std::move(*server));
        content_proxy_.emplace(server_->content_port());
        release_proxy_.emplace(server_->release_port());
    }

    fs::path site() const { return dir_ / "site"; }

    // Publishes whatever the packs folder holds at that moment, so tests edit the packs first. The
    // report is dropped and only success or the error text is passed on.
    Status publish_content_version(const std::string& version, const fs::path& client) {
        ContentOptions options;
        options.site = site();
        options.packs = dir_ / "packs";
        options.version = version;
        options.signing = signing_;
        options.clients.push_back(
            {std::string(sync::PLATFORM_KEY), client, "bin/game", "client-" + version});
        auto report = publish_content(options);
        if (!report) return fail(report.error());
        return {};
    }

    // Each version gets its own app folder, whose one file contains the version. Successive calls
    // add builds to the same site and replace the feed that describes them.
    Status publish_launcher_version(const std::string& version) {
        write_text(dir_ / ("app-" + version) / "kestrin-launcher", "launcher " + version);
        LauncherOptions options;
        options.site = site();
        options.app = dir_ / ("app-" + version);
        options.version = version;
        options.platform = kFeedPlatform;
        options.signing = signing_;
        auto report = publish_launcher(options);
        if (!report) return fail(report.error());
        return {};
    }

    // Makes `player` the download folder the syncs and the game use.
    void use_player(const fs::path& player) { player_ = player; }

    // One sync of the player folder `player` through the proxies.
    std::vector<sync::SyncEvent> sync_player(const fs::path& player, const signing::Trust& trust) {
        // Remembered in the fixture so that run_installed_game() afterwards looks at the folder
        // that has just been synced.
        use_player(player);
        std::vector<sync::SyncEvent> events;
        const Status result = sync::run(
            {content_proxy_->url(), release_proxy_->url(), player_, player_ / "client"},
            [&](sync::SyncEvent event) { events.push_back(std::move(event)); }, trust);
        (void)result;  // the events say all the tests need
        return events;
    }

    // The output of the installed game (a shell script) as the client record names it.
    std::string run_installed_game() {
        // Looks the executable up anew on each call, so it follows a change of client. Without a
        // record it returns a fixed text, which no expected game output contains. Naming /bin/sh
        // means the script runs even without its execute permission.
        const auto executable = config::client_executable(player_ / "client");
        if (!executable) return "no client recorded";
        return testing::run_program("/bin/sh", {executable->string()}).output;
    }

    // Reads from disk and bypasses the server and the proxies, so the result is what was published
    // whatever rule is active.
    std::string served(const std::string& relative) { return read_text(site() / relative); }

    // Members are destroyed in reverse order, so the proxies go first, then the server, and this
    // folder outlives everything that reads from it. Keep it at the top.
    testing::TempDir dir_;
    fs::path player_;
    SigningOptions signing_;
    signing::Trust trust_;
    std::optional<signing::PrivateKey> untrusted_;
    std::optional<DevServer> server_;
    std::optional<testing::TamperingProxy> content_proxy_;
    std::optional<testing::TamperingProxy> release_proxy_;
};

// Gives null both for an empty list and for a run that ended in something other than an error. The
// pointer leads into the vector, so the caller must keep the events alive while using it.
const sync::SyncError* final_error(const std::vector<sync::SyncEvent>& events) {
    return events.empty() ? nullptr : std::get_if<sync::SyncError>(&events.back());
}

// Installs version 1 once, moves the site on to version 2, then lets a copy of that installation
// sync through each kind of tampering. The refusal expected depends on what was altered: manifest,
// pack or client archive.
TEST_F(SignedSite, TamperedContentIsRefusedAndTheInstalledGameKeepsRunning) {
    const fs::path installed = dir_ / "installed";
    auto first = sync_player(installed, trust_);
    ASSERT_FALSE(first.empty());
    ASSERT_EQ(first.back(), sync::SyncEvent(sync::Updated{"1"}));
    ASSERT_THAT(run_installed_game(), HasSubstr("v1"));
    // Saved now because the next publish replaces both files. Together they form a correctly
    // signed pair, which the replay case needs.
    const std::string old_manifest = served("content/manifest");
    const std::string old_signature = served("content/manifest.sig");

    // Changing this pack forces the sync to download b.pak, so the altered pack in one of the
    // cases is really requested.
    write_text(dir_ / "packs" / "b.pak", "pack b, second");
    ASSERT_TRUE(publish_content_version("2", dir_ / "v2" / "game.tar.gz"));
    // The launcher feed is signed with the same key, which gives the mix-up case a valid signature
    // over the wrong kind of file.
    ASSERT_TRUE(publish_launcher_version("1.0.0"));
    const std::string new_manifest = served("content/manifest");
    const std::string feed_path =
        "/launcher/" + kFeedPlatform + "/releases." + kFeedPlatform + ".json";
    const std::string feed = served("releases" + feed_path);
    const std::string feed_signature = served("releases" + feed_path + ".sig");
    const std::string archive_path = "/clients/" + std::string(sync::PLATFORM_KEY) + "/";

    // Describes the real bytes it is given, so in the case that uses it the signer is the only
    // thing wrong.
    auto signed_by = [&](const signing::PrivateKey& key, std::string_view file,
                         signing::SignedKind kind) {
        const auto envelope =
            signing::describe_file(file, kind, "live", 100, std::time(nullptr) + 3600);
        return *signing::make_signature_file(envelope, key);
    };
    // The returned rule holds its own copies of the path and body, because it is stored in the
    // case table and runs long after this call has returned.
    auto replace = [](const std::string& path, std::string body) {
        return [path, body](const std::string& requested, ProxiedAnswer& answer) {
            if (requested == path) answer = {200, body};
        };
    };

    // Names the stage at which the sync must stop, which decides how much of the player folder has
    // to be unchanged afterwards.
    enum class Refused { manifest, pack, client, nothing };
    struct Case {
        std::string label;
        testing::TamperingProxy::Rule content_rule;
        testing::TamperingProxy::Rule release_rule;
        Refused refused;
        std::string reason;
        bool accept_newest_first = false;
        std::chrono::seconds clock_ahead{0};
    };
    const std::vector<Case> cases = {
        {"one byte of the manifest",
         [](const std::string& path, ProxiedAnswer& answer) {
             if (path == "/manifest") testing::flip_one_byte(answer.body);
         },
         {},
         Refused::manifest,
         "is not the signed one"},
        {"one byte of the signature",
         [](const std::string& path, ProxiedAnswer& answer) {
             if (path == "/manifest.sig") testing::flip_one_byte(answer.body);
         },
         {},
         Refused::manifest,
         "manifest signature: "},
        {"one byte of a pack",
         [](const std::string& path, ProxiedAnswer& answer) {
             if (path == "/data/b.pak") testing::flip_one_byte(answer.body);
         },
         {},
         Refused::pack,
         "b.pak"},
        {"one byte of the client archive",
         {},
         [&](const std::string& path, ProxiedAnswer& answer) {
             if (path.starts_with(archive_path)) testing::flip_one_byte(answer.body);
         },
         Refused::client,
         ""},
        {"signature missing",
         [](const std::string& path, ProxiedAnswer& answer) {
             if (path == "/manifest.sig") answer = {404, ""};
         },
         {},
         Refused::manifest,
         "GET /manifest.sig failed: 404 Not Found"},
        {"the content host answering with an error page",
         [](const std::string& path, ProxiedAnswer& answer) {
             if (path.starts_with("/manifest")) answer = {503, "<html>Down</html>"};
         },
         {},
         Refused::manifest,
         "(GET /manifest failed: 503 Service Unavailable)"},
        {"older signed manifest replayed after a newer one",
         [&](const std::string& path, ProxiedAnswer& answer) {
             // Both files are exchanged together. With just one of them, manifest and signature
             // would not match and the replay check would not be what refuses them.
             if (path == "/manifest") answer = {200, old_manifest};
             if (path == "/manifest.sig") answer = {200, old_signature};
         },
         {},
         Refused::manifest,
         "(a replayed signature)",
         true},
        {"expired",
         {},
         {},
         Refused::manifest,
         "the signature expired at",
         false,
         std::chrono::days(60)},
        {"signed by an untrusted key",
         replace("/manifest.sig",
                 signed_by(*untrusted_, new_manifest, signing::SignedKind::manifest)),
         {},
         Refused::manifest,
         "a key that is not trusted"},
        {"the feed and its signature served as the manifest",
         [&](const std::string& path, ProxiedAnswer& answer) {
             // Signature and content agree and the key is trusted, so the kind recorded in the
             // signature is the only ground for refusal.
             if (path == "/manifest") answer = {200, feed};
             if (path == "/manifest.sig") answer = {200, feed_signature};
         },
         {},
         Refused::manifest,
         "is for a feed, not a manifest"},
        {"untampered", {}, {}, Refused::nothing, ""},
    };

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.label);
        const fs::path player = dir_ / ("player-" + std::to_string(i));
        // Each case works on its own copy at version 1, so what one case changes, or remembers
        // about accepted manifests, cannot influence another.
        fs::copy(installed, player, fs::copy_options::recursive);
        // Needed even though sync_player() sets it too, because the game is run before this case's
        // first sync unless the newest version is accepted first.
        use_player(player);
        // Clears the rules of the previous case, so the optional sync below reaches the real
        // version 2.
        content_proxy_->set_rule({});
        release_proxy_->set_rule({});
        // An old manifest counts as replayed only once a newer one has been accepted, so this case
        // updates to version 2 before the older pair is offered.
        if (c.accept_newest_first) {
            ASSERT_EQ(sync_player(player, trust_).back(), sync::SyncEvent(sync::Updated{"2"}));
        }
        // Taken after the optional update, so the comparison covers only the sync under test.
        const auto before = snapshot(player);
        const std::string game_before = run_installed_game();

        content_proxy_->set_rule(c.content_rule);
        release_proxy_->set_rule(c.release_rule);
        signing::Trust trust = trust_;
        const auto ahead = c.clock_ahead;
        // Shifts the time used for judging signatures without touching the system clock. With 60
        // days the shift is 60 * 86400 = 5184000 seconds; with the default of zero it is the real
        // time.
        trust.clock = [ahead] { return std::time(nullptr) + ahead.count(); };
        const auto events = sync_player(player, trust);
        const auto after = snapshot(player);
        const auto* error = final_error(events);

        switch (c.refused) {
            case Refused::manifest:
                ASSERT_NE(error, nullptr);
                // A refused manifest is not critical, since the player can go on with the
                // installed files. The whole folder must be identical, not just the game and
                // packs.
                EXPECT_FALSE(error->critical);
                EXPECT_THAT(error->message, StartsWith(kUnavailable));
                EXPECT_THAT(error->message, HasSubstr(c.reason));
                EXPECT_EQ(after, before);
                break;
            case Refused::pack:
                ASSERT_NE(error, nullptr);
                EXPECT_TRUE(error->critical);
                EXPECT_THAT(error->message, HasSubstr(c.reason));
                // The manifest itself was accepted here, so other files in the player folder may
                // differ. Packs and client must not: a good pack of the same update may not be
                // installed next to a refused one.
                EXPECT_EQ(under(after, "data/"), under(before, "data/"));
                EXPECT_EQ(under(after, "client/"), under(before, "client/"));
                break;
            case Refused::client:
                ASSERT_NE(error, nullptr);
                EXPECT_TRUE(error->critical);
                // Only the client folder is compared, because the packs of the new version were
                // sound and may already be in place by the time the archive is refused.
                EXPECT_EQ(under(after, "client/"), under(before, "client/"));
                break;
            case Refused::nothing:
                EXPECT_EQ(events.back(), sync::SyncEvent(sync::Updated{"2"}));
                EXPECT_THAT(run_installed_game(), HasSubstr("v2"));
                // Skips the check after the switch, which expects the game to be the same as
                // before; here it has moved from v1 to v2.
                continue;
        }
        EXPECT_EQ(run_installed_game(), game_before);
    }
}

// Covers the launcher's own update path: version 1.0.0 is installed, 1.1.0 is published, and the
// update manager asks for it through the release proxy.
TEST_F(SignedSite, TamperedLauncherFeedOrPackageIsRefused) {
    ASSERT_TRUE(publish_launcher_version("1.0.0"));
    const fs::path feed_folder = site() / "releases" / "launcher" / kFeedPlatform;
    const std::string feed_name = "releases." + kFeedPlatform + ".json";
    // The feed and its signature are read before 1.1.0 is published, since that publish rewrites
    // both.
    const std::string old_feed = read_text(feed_folder / feed_name);
    const std::string old_signature = read_text(feed_folder / (feed_name + ".sig"));
    ASSERT_TRUE(update::install_package(feed_folder / "kestrin-launcher-1.0.0-full.zip",
                                        dir_ / "installed"));
    ASSERT_TRUE(publish_launcher_version("1.1.0"));

    const std::string feed_path = "/launcher/" + kFeedPlatform + "/" + feed_name;
    const std::string package_path =
        "/launcher/" + kFeedPlatform + "/kestrin-launcher-1.1.0-full.zip";
    // Shared by all cases, so their order counts. The untampered case runs first and accepts the
    // newest feed, which is what lets the later replay of the older one be recognised.
    const fs::path record = dir_ / "record";
    // Runs a whole update attempt under one rule with a newly created manager. Errors are prefixed
    // with the step that failed, so a case can require that a bad feed stops at "check:" and a bad
    // package only at "download:".
    auto check = [&](const testing::TamperingProxy::Rule& rule) -> Status {
        release_proxy_->set_rule(rule);
        auto manager =
            update::UpdateManager::create(update::feed_location(release_proxy_->url()),
                                          dir_ / "installed" / "current" / "kestrin-launcher",
                                          update::FeedSignatureCheck{trust_, record});
        if (!manager) return fail("create: " + manager.error());
        auto found = manager->check_for_updates();
        if (!found) return fail("check: " + found.error());
        if (!*found) return fail("check: no update");
        auto downloaded = manager->download(**found);
        if (!downloaded) return fail("download: " + downloaded.error());
        return {};
    };

    struct Case {
        std::string label;
        testing::TamperingProxy::Rule rule;
        std::string reason;  // empty: the update is found and downloaded
    };
    const std::vector<Case> cases = {
        {"untampered", {}, ""},
        {"one byte of the feed",
         [&](const std::string& path, ProxiedAnswer& answer) {
             if (path == feed_path) testing::flip_one_byte(answer.body);
         },
         "check: feed signature: the file"},
        {"one byte of the launcher package",
         [&](const std::string& path, ProxiedAnswer& answer) {
             // The feed is left alone, so the update is found and the download begins. The package
             // is then refused because its SHA256 differs from the one the signed feed gives.
             if (path == package_path) testing::flip_one_byte(answer.body);
         },
         "download: kestrin-launcher-1.1.0-full.zip has the SHA256"},
        {"signature missing",
         [&](const std::string& path, ProxiedAnswer& answer) {
             if (path == feed_path + ".sig") answer = {404, ""};
         },
         "404 Not Found"},
        {"older signed feed replayed (freezing the launcher)",
         [&](const std::string& path, ProxiedAnswer& answer) {
             if (path == feed_path) answer = {200, old_feed};
             if (path == feed_path + ".sig") answer = {200, old_signature};
         },
         "(a replayed signature)"},
        {"the manifest's signature used for the feed",
         [&](const std::string& path, ProxiedAnswer& answer) {
             // The manifest is served with its own signature, so the pair is consistent and made
             // with the trusted key; only its kind is wrong for a feed.
             if (path == feed_path) answer = {200, served("content/manifest")};
             if (path == feed_path + ".sig") answer = {200, served("content/manifest.sig")};
         },
         "is for a manifest, not a feed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto installed_before = snapshot(dir_ / "installed" / "current");
        const Status result = check(c.rule);
        if (c.reason.empty()) {
            EXPECT_TRUE(result) << result.error();
        } else {
            ASSERT_FALSE(result);
            EXPECT_THAT(result.error(), HasSubstr(c.reason));
        }
        // Holds for the successful case too: finding and downloading an update must leave the
        // installed launcher as it is.
        EXPECT_EQ(snapshot(dir_ / "installed" / "current"), installed_before);
    }
}

}  // namespace
}  // namespace kestrin::tools
