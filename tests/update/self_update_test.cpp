// Self-update end to end: real packages made by the packer, a real installation
// in a temporary folder, the feed served on 127.0.0.1 and the stand-in launcher
// (update_test_app) run as a real process.

#include "update/self_update.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "loopback_server.h"
#include "platform/paths.h"
#include "platform/target.h"
#include "signing/envelope.h"
#include "test_support.h"
#include "update/finish.h"
#include "update/package.h"

namespace kestrin::update {
namespace {

namespace fs = std::filesystem;

// The application's id, and the file name of its program.
const std::string kApp = "kestrin-launcher";
const std::string kProgram = kApp + std::string(platform::PROGRAM_SUFFIX);
const std::string kChecking = "Buscando actualización del launcher...";
const std::string kDownloading = "Descargando actualización del launcher...";
const std::string kRestarting = "Reiniciando para actualizar...";

// No lines while the file is missing or cannot be read yet (another program
// may still hold it open): the callers poll.
std::vector<std::string> lines_of(const fs::path& file) {
    std::vector<std::string> lines;
    const auto text = testing::try_read_text(file);
    if (!text) return lines;
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);) {
        // Windows writes the standard error stream in text mode: "\r\n".
        if (line.ends_with('\r')) line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Polls (bounded, two minutes) until `done` holds.
bool eventually(const std::function<bool()>& done) {
    for (int attempt = 0; attempt < 6000; ++attempt) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

// An installation, a feed folder served on loopback, and the logs of every
// launcher that runs.
class UpdateBed {
  public:
    UpdateBed() {
        const std::string platform(update::UPDATE_FEED_PLATFORM);
        server.server().Get("/launcher/" + platform + R"(/([^/]+))",
                            [this](const httplib::Request& request, httplib::Response& response) {
                                const auto file = feed / std::string(request.matches[1]);
                                std::error_code ec;
                                if (!fs::is_regular_file(file, ec)) {
                                    response.status = 404;
                                    return;
                                }
                                response.set_content(testing::read_text(file),
                                                     "application/octet-stream");
                            });
        server.start();
        env.set("KESTRIN_UPDATE_TEST_LOG", log.string());
        env.set("KESTRIN_UPDATE_TEST_HOST", server.url() + "//");
    }

    // A build of the stand-in launcher, told apart by its marker file.
    fs::path make_app(const std::string& marker, bool with_program = true) {
        const auto app = dir / ("build-" + marker);
        fs::create_directories(app);
        if (with_program) fs::copy_file(KESTRIN_UPDATE_TEST_APP, app / kProgram);
        testing::write_text(app / "marker.txt", marker);
        return app;
    }

    PublishedRelease publish(const fs::path& app, const std::string& version) {
        auto release = pack_release(app, kApp, version, "stable", feed);
        EXPECT_TRUE(release) << release.error();
        return release ? *release : PublishedRelease{};
    }

    void install_v1() {
        const auto v1 = publish(make_app("v1"), "1.0.0");
        ASSERT_TRUE(install_package(v1.package_file, root));
    }

    // Changes the feed's entry for `version`.
    void edit_feed_entry(const std::string& version,
                         const std::function<void(nlohmann::json&)>& edit) {
        const auto file = feed / "releases.stable.json";
        auto json = nlohmann::json::parse(testing::read_text(file));
        for (auto& asset : json["Assets"]) {
            if (asset["Version"] == version) edit(asset);
        }
        testing::write_text(file, json.dump());
    }

    // Runs a program with its standard error appended to stderr_file and
    // waits (bounded) for it to end; its exit status, or -1.
    int run(const fs::path& program, const std::vector<std::string>& arguments = {},
            const fs::path& working_folder = {}) {
        return testing::run_program(program, arguments, stderr_file, working_folder,
                                    std::chrono::minutes(2))
            .value_or(-1);
    }

    int run_installed() { return run(root / "current" / kProgram); }

    std::vector<std::string> log_lines() const { return lines_of(log); }
    std::vector<std::string> stderr_lines() const { return lines_of(stderr_file); }
    std::string installed_marker() const {
        return testing::read_text(root / "current" / "marker.txt");
    }

    // Nothing but the layout's own files: no download, unpacked update or helper left over.
    bool packages_empty() const {
        std::error_code ec;
        return fs::is_empty(root / "packages", ec) && !ec;
    }

    testing::TempDir dir;
    testing::ScopedEnv env;
    testing::LoopbackServer server;
    fs::path root = dir / "installed";
    fs::path feed = dir / "feed";
    fs::path log = dir / "launcher.log";
    fs::path stderr_file = dir / "stderr.txt";
};

TEST(SelfUpdate, InstalledLauncherUpdatesToTheNewestReleaseAndTheOldOneIsGone) {
    UpdateBed bed;
    bed.install_v1();
    bed.publish(bed.make_app("v1.5"), "1.5.0");
    bed.publish(bed.make_app("v2"), "2.0.0");
    // Started from inside its own folder, the way a desktop shortcut does it.
    bed.env.set("KESTRIN_UPDATE_TEST_CWD", (bed.dir / "cwd.txt").string());

    EXPECT_EQ(bed.run(bed.root / "current" / kProgram, {}, bed.root / "current"), 0);
    ASSERT_TRUE(eventually([&] { return contains(bed.log_lines(), "end v2"); }));
    ASSERT_TRUE(
        eventually([&] { return !fs::exists(bed.root / "previous") && bed.packages_empty(); }));

    const std::vector<std::string> expected = {
        "start v1",
        "status v1 " + kChecking,
        "status v1 " + kDownloading,
        "status v1 " + kRestarting,
        "start v2",
        "status v2 " + kChecking,
        "end v2",
    };
    EXPECT_EQ(bed.log_lines(), expected);
    EXPECT_EQ(bed.stderr_lines(), std::vector<std::string>{});
    EXPECT_EQ(bed.installed_marker(), "v2");
    EXPECT_EQ(testing::read_text(bed.dir / "cwd.txt"), "v2 " + (bed.root / "current").string());
    const auto descriptor = read_descriptor(bed.root / "current");
    ASSERT_TRUE(descriptor);
    EXPECT_EQ(descriptor->version, "2.0.0");

    // The feed was asked with the installed version, the id and the kept staging id.
    const auto staging = staging_id(bed.root);
    const std::string platform(update::UPDATE_FEED_PLATFORM);
    std::vector<std::string> targets;
    for (const auto& request : bed.server.requests()) targets.push_back(request.target);
    EXPECT_EQ(targets,
              (std::vector<std::string>{
                  "/launcher/" + platform + "/releases.stable.json?localVersion=1.0.0&id=" + kApp +
                      "&stagingId=" + staging,
                  "/launcher/" + platform + "/" + kApp + "-2.0.0-full.zip",
                  "/launcher/" + platform + "/releases.stable.json?localVersion=2.0.0&id=" + kApp +
                      "&stagingId=" + staging,
              }));
}

TEST(SelfUpdate, LauncherOutsideAnInstallationSkipsTheUpdate) {
    UpdateBed bed;
    bed.publish(bed.make_app("v2"), "2.0.0");

    EXPECT_EQ(bed.run(KESTRIN_UPDATE_TEST_APP), 0);
    EXPECT_EQ(bed.log_lines(), (std::vector<std::string>{"start -", "end -"}));
    const auto errors = bed.stderr_lines();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].starts_with("[update] self-update skipped (not packaged?): "))
        << errors[0];
    EXPECT_GT(errors[0].size(),
              std::string("[update] self-update skipped (not packaged?): ").size());
    EXPECT_TRUE(bed.server.requests().empty());
}

TEST(SelfUpdate, FailuresAreReportedAndTheInstalledLauncherGoesOn) {
    struct Case {
        const char* name;
        std::function<void(UpdateBed&)> arrange;
        std::string line_start;  // of the one diagnostic line
        std::size_t statuses;    // how many status texts were shown
        std::string line_end = {};
    };
    const std::vector<Case> cases = {
        {"no newer release", [](UpdateBed&) {}, "", 1},
        {"feed missing (404)",
         [](UpdateBed& bed) { fs::remove(bed.feed / "releases.stable.json"); },
         "[update] check failed: GET " + std::string("http://127.0.0.1:"), 1,
         " failed: 404 Not Found"},
        {"feed not JSON",
         [](UpdateBed& bed) { testing::write_text(bed.feed / "releases.stable.json", "<html>"); },
         "[update] check failed: the feed is not JSON: ", 1},
        {"feed lists nonsense",
         [](UpdateBed& bed) {
             testing::write_text(bed.feed / "releases.stable.json",
                                 R"({"Assets":[{"Size":"big"}]})");
         },
         "[update] check failed: the feed lists a bad asset: ", 1},
        {"bad hash",
         [](UpdateBed& bed) {
             bed.publish(bed.make_app("v2"), "2.0.0");
             bed.edit_feed_entry("2.0.0",
                                 [](nlohmann::json& a) { a["SHA256"] = std::string(64, 'A'); });
         },
         "[update] download failed: " + kApp + "-2.0.0-full.zip has the SHA256 ", 2},
        {"size mismatch",
         [](UpdateBed& bed) {
             bed.publish(bed.make_app("v2"), "2.0.0");
             bed.edit_feed_entry("2.0.0",
                                 [](nlohmann::json& a) { a["Size"] = a["Size"].get<int>() + 1; });
         },
         "[update] download failed: " + kApp + "-2.0.0-full.zip has ", 2},
        {"package file missing",
         [](UpdateBed& bed) { fs::remove(bed.publish(bed.make_app("v2"), "2.0.0").package_file); },
         "[update] download failed: GET ", 2},
        {"package not an archive",
         [](UpdateBed& bed) {
             const auto package = bed.publish(bed.make_app("v2"), "2.0.0").package_file;
             testing::write_text(package, "not a zip at all");
             const auto digests = digest_file(package).value();
             bed.edit_feed_entry("2.0.0", [&](nlohmann::json& a) {
                 a["Size"] = digests.size;
                 a["SHA256"] = digests.sha256;
             });
         },
         "[update] apply failed: unpacking ", 3},
        {"package without the launcher",
         [](UpdateBed& bed) { bed.publish(bed.make_app("v2", false), "2.0.0"); },
         "[update] apply failed: the package has no " + kProgram, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateBed bed;
        bed.install_v1();
        c.arrange(bed);

        EXPECT_EQ(bed.run_installed(), 0);
        const auto log = bed.log_lines();
        const std::vector<std::string> all_statuses = {
            "status v1 " + kChecking, "status v1 " + kDownloading, "status v1 " + kRestarting};
        std::vector<std::string> expected{"start v1"};
        expected.insert(expected.end(), all_statuses.begin(), all_statuses.begin() + c.statuses);
        expected.push_back("end v1");
        EXPECT_EQ(log, expected);

        const auto errors = bed.stderr_lines();
        if (c.line_start.empty()) {
            EXPECT_TRUE(errors.empty());
        } else {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_TRUE(errors[0].starts_with(c.line_start)) << errors[0];
            EXPECT_TRUE(errors[0].ends_with(c.line_end)) << errors[0];
        }
        EXPECT_EQ(bed.installed_marker(), "v1");
        EXPECT_FALSE(fs::exists(bed.root / "previous"));
        EXPECT_TRUE(bed.packages_empty());
    }
}

TEST(SelfUpdate, WithTrustedKeysOnlyASignedFeedIsFollowed) {
    auto key = signing::PrivateKey::generate();
    ASSERT_TRUE(key);
    const auto sign_feed = [&](UpdateBed& bed) {
        const auto feed_file = bed.feed / "releases.stable.json";
        const auto envelope =
            signing::describe_file(testing::read_text(feed_file), signing::SignedKind::feed,
                                   "stable", 1, std::time(nullptr) + 3600);
        testing::write_text(bed.feed / "releases.stable.json.sig",
                            *signing::make_signature_file(envelope, *key));
    };
    struct Case {
        const char* name;
        std::function<void(UpdateBed&)> arrange;
        std::string line_start;  // empty: the update is applied
    };
    const std::vector<Case> cases = {
        {"signed", sign_feed, ""},
        {"signature missing", [](UpdateBed&) {}, "[update] check failed: GET http://127.0.0.1:"},
        {"feed changed after signing",
         [&](UpdateBed& bed) {
             sign_feed(bed);
             bed.edit_feed_entry("2.0.0", [](nlohmann::json& a) { a["NotesMarkdown"] = "x"; });
         },
         "[update] check failed: feed signature: the file ("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateBed bed;
        bed.env.set("APPDATA", (bed.dir / "appdata").string());
        bed.env.set("KESTRIN_UPDATE_TEST_TRUSTED_KEY",
                    signing::format_public_key(key->public_key()));
        bed.install_v1();
        bed.publish(bed.make_app("v2"), "2.0.0");
        c.arrange(bed);

        EXPECT_EQ(bed.run_installed(), 0);
        if (c.line_start.empty()) {
            EXPECT_TRUE(eventually([&] { return contains(bed.log_lines(), "end v2"); }));
            EXPECT_EQ(bed.installed_marker(), "v2");
            continue;
        }
        const auto errors = bed.stderr_lines();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_TRUE(errors[0].starts_with(c.line_start)) << errors[0];
        EXPECT_EQ(bed.installed_marker(), "v1");
        EXPECT_TRUE(bed.packages_empty());
    }
}

TEST(SelfUpdate, UpdateThatCannotStartIsRolledBackAndNotRetriedInThatStart) {
    UpdateBed bed;
    bed.install_v1();
    // The new program is unpacked but cannot be started: the helper must put v1 back.
    const auto v2 = bed.make_app("v2");
#ifdef _WIN32
    // Not a program Windows can load.
    testing::write_text(v2 / kProgram, "not a program");
#else
    fs::permissions(v2 / kProgram,
                    fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all,
                    fs::perm_options::remove);
    fs::permissions(v2 / kProgram, fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::add);
#endif
    bed.publish(v2, "2.0.0");

    EXPECT_EQ(bed.run_installed(), 0);
    ASSERT_TRUE(eventually([&] {
        const auto log = bed.log_lines();
        return std::count(log.begin(), log.end(), "end v1") == 1 && bed.packages_empty();
    }));

    const std::vector<std::string> expected = {
        "start v1",
        "status v1 " + kChecking,
        "status v1 " + kDownloading,
        "status v1 " + kRestarting,
        "start v1 " + std::string(UPDATE_FAILED_ARGUMENT),
        "status v1 " + kChecking,
        "end v1",
    };
    EXPECT_EQ(bed.log_lines(), expected);
    const auto errors = bed.stderr_lines();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_TRUE(errors[0].starts_with("[update] apply failed: starting the updated launcher: "))
        << errors[0];
    EXPECT_EQ(errors[1],
              "[update] check failed: the last update could not be applied; it is tried again at "
              "the next start");
    EXPECT_EQ(bed.installed_marker(), "v1");
    EXPECT_FALSE(fs::exists(bed.root / "previous"));
}

TEST(UpdateHelper, RefusesArgumentsItDidNotWrite) {
    // Absolute by this platform's rule.
    const std::string root = platform::path_display(fs::current_path() / "kestrin");
    const FinishRequest good{platform::path_from_utf8(root), "staging-1", kProgram, 42};
    const auto arguments = finish_arguments(good);
    const auto parsed = parse_finish_arguments(arguments);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->root, good.root);
    EXPECT_EQ(parsed->staging_name, "staging-1");
    EXPECT_EQ(parsed->program_name, kProgram);
    EXPECT_EQ(parsed->launcher_pid, 42u);

    const std::string apply(APPLY_UPDATE_ARGUMENT);
    for (const std::vector<std::string>& bad : {
             std::vector<std::string>{apply, root, "staging-1", kProgram},
             std::vector<std::string>{apply, "relative/root", "staging-1", kProgram, "42"},
             std::vector<std::string>{apply, root, "../elsewhere", kProgram, "42"},
             std::vector<std::string>{apply, root, "staging-1", "../../bin/sh", "42"},
             std::vector<std::string>{apply, root, "staging-1", kProgram, "42x"},
             std::vector<std::string>{apply, root, "staging-1", kProgram, "-1"},
         }) {
        EXPECT_FALSE(parse_finish_arguments(bad)) << bad[1] << " " << bad[2] << " " << bad[3];
    }
}

}  // namespace
}  // namespace kestrin::update
