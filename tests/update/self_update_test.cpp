// Self-update end to end: real packages made by the packer, a real installation
// in a temporary folder, the feed served on 127.0.0.1 and the stand-in launcher
// (update_test_app) run as a real process.

#include "update/self_update.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "loopback_server.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/target.h"
#include "signing/envelope.h"
#include "storage/write_faults.h"
#include "test_support.h"
#include "update/finish.h"
#include "update/package.h"
#include "update/swap.h"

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

// A launcher that the helper started names the helper's process id after
// the argument that says how the update went; the logs compared show it as
// "{helper}".
std::string with_helper_masked(std::string line) {
    for (const auto argument : {UPDATE_APPLIED_ARGUMENT, UPDATE_FAILED_ARGUMENT}) {
        const auto at = line.find(std::string(argument) + " ");
        if (at == std::string::npos) continue;
        const auto digits = at + argument.size() + 1;
        if (digits < line.size() &&
            line.find_first_not_of("0123456789", digits) == std::string::npos) {
            line.replace(digits, std::string::npos, "{helper}");
        }
    }
    return line;
}

const std::string kApplied = " " + std::string(UPDATE_APPLIED_ARGUMENT) + " {helper}";
const std::string kFailed = " " + std::string(UPDATE_FAILED_ARGUMENT) + " {helper}";

// The number at the end of the log line that starts with `prefix`.
std::optional<std::uint64_t> number_after(const std::vector<std::string>& lines,
                                          const std::string& prefix) {
    for (const auto& line : lines) {
        if (!line.starts_with(prefix)) continue;
        std::uint64_t value = 0;
        const char* end = line.data() + line.size();
        const auto parsed = std::from_chars(line.data() + prefix.size(), end, value);
        if (parsed.ec == std::errc() && parsed.ptr == end) return value;
    }
    return std::nullopt;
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
                                const std::string name = request.matches[1];
                                if (name == endless_file) {
                                    serve_endlessly(response);
                                    return;
                                }
                                const auto file = feed / name;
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

    // The entry program, at the installation's root under the program's name
    // (as the installer puts it there).
    void install_entry() { fs::copy_file(KESTRIN_ENTRY_PROGRAM, root / kProgram); }
    int run_entry(const std::vector<std::string>& arguments) {
        return run(root / kProgram, arguments);
    }

    std::vector<std::string> log_lines() const {
        auto lines = lines_of(log);
        for (auto& line : lines) line = with_helper_masked(std::move(line));
        return lines;
    }
    std::vector<std::string> raw_log_lines() const { return lines_of(log); }
    std::vector<std::string> stderr_lines() const { return lines_of(stderr_file); }
    std::string installed_marker() const {
        return testing::read_text(root / "current" / "marker.txt");
    }

    // Nothing but the layout's own files: no download, unpacked update or helper left over.
    bool packages_empty() const {
        std::error_code ec;
        return fs::is_empty(root / "packages", ec) && !ec;
    }

    // A body that never ends, as a broken or hostile host may send: 64 KiB
    // chunks until the reader hangs up (or, bounding a reader that never
    // does, 4 GiB).
    static void serve_endlessly(httplib::Response& response) {
        response.set_chunked_content_provider(
            "application/octet-stream", [](std::size_t offset, httplib::DataSink& sink) {
                static const std::string chunk(65536, 'x');
                return offset < (std::size_t{4} << 30) && sink.write(chunk.data(), chunk.size());
            });
    }

    testing::TempDir dir;
    testing::ScopedEnv env;
    // A feed file served as an endless body instead of its contents.
    std::string endless_file;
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
        "start v2" + kApplied,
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
        {"package endless",
         [](UpdateBed& bed) {
             bed.publish(bed.make_app("v2"), "2.0.0");
             bed.endless_file = kApp + "-2.0.0-full.zip";
         },
         "[update] download failed: " + kApp + "-2.0.0-full.zip is larger than the ", 2,
         " bytes the feed gives"},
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
        "start v1" + kFailed,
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

// A new launcher that ends before it has said it started (here: at once, as
// one missing a library would) gives way to the old one again: the previous
// version is kept until that word comes.
TEST(SelfUpdate, UpdateThatEndsBeforeItHasStartedIsRolledBack) {
    UpdateBed bed;
    bed.install_v1();
    bed.publish(bed.make_app("v2"), "2.0.0");
    bed.env.set("KESTRIN_UPDATE_TEST_FAILING_MARKER", "v2");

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
        "start v2" + kApplied,
        "crash v2",
        "start v1" + kFailed,
        "status v1 " + kChecking,
        "end v1",
    };
    EXPECT_EQ(bed.log_lines(), expected);
    const auto errors = bed.stderr_lines();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors[0], "[update] apply failed: the updated launcher ended before it had started");
    EXPECT_EQ(bed.installed_marker(), "v1");
    EXPECT_FALSE(fs::exists(bed.root / "previous"));
}

// A crash or a power cut after the swap, before the new launcher has said it
// started (here: the helper and the new launcher are killed while it is held
// before its check): the new version is in place and the old one still kept,
// and the next start runs the new one, which lets the old one go.
TEST(SelfUpdate, KilledBeforeTheNewLauncherConfirmedTheNextStartRunsTheNewOne) {
    UpdateBed bed;
    bed.install_v1();
    bed.publish(bed.make_app("v2"), "2.0.0");
    bed.env.set("KESTRIN_UPDATE_TEST_HOLD_MARKER", "v2");
    bed.env.set("KESTRIN_UPDATE_TEST_HOLD_FILE", (bed.dir / "never").string());

    EXPECT_EQ(bed.run_installed(), 0);
    std::optional<std::uint64_t> helper;
    std::optional<std::uint64_t> v2;
    ASSERT_TRUE(eventually([&] {
        const auto lines = bed.raw_log_lines();
        helper = number_after(lines, "start v2 " + std::string(UPDATE_APPLIED_ARGUMENT) + " ");
        v2 = number_after(lines, "held v2 ");
        return helper && v2;
    }));
    // Started, not confirmed: the old version is still the way back.
    EXPECT_EQ(bed.installed_marker(), "v2");
    EXPECT_EQ(testing::read_text(bed.root / "previous" / "marker.txt"), "v1");

    for (const auto pid : {*helper, *v2}) {
        EXPECT_TRUE(testing::kill_process(pid));
        EXPECT_TRUE(platform::wait_for_process_exit(pid, std::chrono::minutes(2)));
    }
    EXPECT_EQ(bed.installed_marker(), "v2");
    EXPECT_EQ(testing::read_text(bed.root / "previous" / "marker.txt"), "v1");

    bed.env.unset("KESTRIN_UPDATE_TEST_HOLD_MARKER");
    EXPECT_EQ(bed.run_installed(), 0);
    const auto log = bed.log_lines();
    const std::vector<std::string> last_start = {"start v2", "status v2 " + kChecking, "end v2"};
    ASSERT_GE(log.size(), last_start.size());
    EXPECT_EQ(std::vector<std::string>(log.end() - std::ssize(last_start), log.end()), last_start);
    EXPECT_EQ(bed.installed_marker(), "v2");
    EXPECT_FALSE(fs::exists(bed.root / "previous"));
    EXPECT_TRUE(bed.packages_empty());
}

// The helper's order on the disk: every file of the new version, then every
// folder, is flushed before the renames that swap it in; the previous version
// goes only once the new launcher has said it started.
TEST(UpdateHelper, FlushesTheNewVersionBeforeTheSwap) {
    UpdateBed bed;
    bed.install_v1();
    const auto v2 = bed.make_app("v2");
    testing::write_text(v2 / "lib/qml/Window.qml", "Item {}");
    ASSERT_TRUE(extract_package(bed.publish(v2, "2.0.0").package_file,
                                bed.root / "packages" / "staging-1"));
    const auto staged = bed.root / "packages" / "staging-1";
    std::vector<fs::path> files;
    for (const auto& item : fs::recursive_directory_iterator(staged)) {
        if (item.is_regular_file()) files.push_back(item.path());
    }

    using Step = storage::WriteFaultDrill::Step;
    std::vector<Step> steps;
    {
        auto drill = storage::WriteFaultDrill::recording(bed.root);
        const auto finished = finish_update({bed.root, "staging-1", kProgram, 0});
        ASSERT_TRUE(finished) << finished.error();
        steps = drill.steps();
    }
    ASSERT_TRUE(eventually([&] { return contains(bed.log_lines(), "end v2"); }));
    EXPECT_EQ(bed.installed_marker(), "v2");
    EXPECT_FALSE(fs::exists(bed.root / "previous"));

    const auto at = [&](const Step& wanted) {
        return std::distance(steps.begin(), std::ranges::find(steps, wanted));
    };
    const auto current = bed.root / "current";
    const auto previous = bed.root / "previous";
    const auto moved_aside = at({Step::Kind::Rename, current, previous});
    const auto swapped_in = at({Step::Kind::Rename, staged, current});
    ASSERT_LT(swapped_in, std::ssize(steps));
    EXPECT_LT(moved_aside, swapped_in);
    for (const fs::path& file : files) {
        EXPECT_LT(at({Step::Kind::FileFlush, file, {}}), at({Step::Kind::FolderFlush, staged, {}}))
            << file;
    }
    EXPECT_LT(at({Step::Kind::FolderFlush, staged / "lib/qml", {}}),
              at({Step::Kind::FolderFlush, staged, {}}));
    EXPECT_LT(at({Step::Kind::FolderFlush, staged, {}}), moved_aside);
}

// The last log line that starts a launcher: "start {marker}{arguments}".
std::string last_start(const std::vector<std::string>& lines) {
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (it->starts_with("start ")) return *it;
    }
    return "";
}

const std::string kPutBack =
    " was missing after an interrupted update; the previous version is "
    "current again";

// What a shortcut starts: the entry program runs the installed launcher with
// the same arguments, puts back the previous version when a swap was cut
// between its renames, and says so when there is nothing whole to start.
TEST(EntryProgram, StartsTheInstalledLauncherAndRepairsAnInterruptedSwap) {
    UpdateBed bed;
    bed.env.unset("KESTRIN_UPDATE_TEST_HOST");
    bed.install_v1();
    bed.install_entry();
    const std::vector<std::string> arguments = {"--uno", "dos tres", "cuatro"};

    EXPECT_EQ(bed.run_entry(arguments), 0);
    EXPECT_EQ(bed.log_lines(),
              (std::vector<std::string>{"start v1 --uno dos tres cuatro", "end v1"}));
    EXPECT_EQ(bed.stderr_lines(), std::vector<std::string>{});

    // The layout a cut between the helper's two renames leaves.
    fs::rename(bed.root / "current", bed.root / "previous");
    EXPECT_EQ(bed.run_entry(arguments), 0);
    EXPECT_EQ(last_start(bed.log_lines()), "start v1 --uno dos tres cuatro");
    const std::string note = "[entry] " + platform::path_display(bed.root / "current") + kPutBack;
    EXPECT_EQ(bed.stderr_lines(), std::vector<std::string>{note});
    EXPECT_EQ(testing::read_text(bed.root / "entry.log"), note + "\n");
    EXPECT_EQ(bed.installed_marker(), "v1");
    EXPECT_FALSE(fs::exists(bed.root / "previous"));

    // Nothing whole anywhere: it says so and fails, starting nothing.
    fs::remove_all(bed.root / "current");
    const auto starts = bed.log_lines().size();
    EXPECT_EQ(bed.run_entry(arguments), 1);
    EXPECT_EQ(bed.log_lines().size(), starts);
    const auto errors = bed.stderr_lines();
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_TRUE(errors[1].starts_with("[entry] no whole version to start: ")) << errors[1];
    EXPECT_TRUE(errors[2].starts_with(
        "[entry] starting " + platform::path_display(bed.root / "current" / kProgram) + ": "))
        << errors[2];
}

#ifndef _WIN32
// A kill or a power cut at any point of the helper's swap: a copy of the
// test's process runs the real helper and ends at its n-th step on the disk
// (a flush or a rename in the installation), for every n until the helper
// finishes before it; both with an update that works and with one the helper
// rolls back. Each time, the entry program then starts a whole version, old
// or new, with its arguments, and a cut between two renames is repaired.
TEST(EntryProgram, AKillAtAnyStepOfTheSwapLeavesAVersionThatTheEntryStarts) {
    struct Scenario {
        const char* name;
        bool update_fails;
    };
    for (const Scenario scenario : {Scenario{"an update that works", false},
                                    Scenario{"an update that is rolled back", true}}) {
        SCOPED_TRACE(scenario.name);
        constexpr int STOPPED = 86;
        constexpr int FINISHED = 87;
        const bool failed_before = ::testing::Test::HasFailure();
        int gaps = 0;
        int stop_at = 1;
        for (;; ++stop_at) {
            SCOPED_TRACE("stopped at step " + std::to_string(stop_at));
            UpdateBed bed;
            // Only the launchers the helper starts check the feed; the
            // entry's starts in between do not update on their own.
            const std::string host = bed.server.url();
            bed.env.unset("KESTRIN_UPDATE_TEST_HOST");
            if (scenario.update_fails) bed.env.set("KESTRIN_UPDATE_TEST_FAILING_MARKER", "v2");
            bed.install_v1();
            bed.install_entry();
            ASSERT_TRUE(extract_package(bed.publish(bed.make_app("v2"), "2.0.0").package_file,
                                        bed.root / "packages" / "staging-1"));

            const pid_t child = ::fork();
            ASSERT_NE(child, -1);
            if (child == 0) {
                int steps = 0;
                auto drill = storage::WriteFaultDrill::calling_back(bed.root, [&] {
                    if (++steps == stop_at) std::_Exit(STOPPED);
                });
                ::setenv("KESTRIN_UPDATE_TEST_HOST", host.c_str(), 1);
                // The launchers it starts write where the entry's starts do.
                (void)std::freopen(bed.stderr_file.c_str(), "a", stderr);
                (void)finish_update({bed.root, "staging-1", kProgram, 0});
                std::_Exit(FINISHED);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status));
            if (WEXITSTATUS(status) == FINISHED) {
                // The helper's own end: the new version confirmed, or the old one back.
                const std::string expected = scenario.update_fails ? "v1" : "v2";
                ASSERT_TRUE(eventually([&] {
                    return contains(bed.log_lines(), "end " + expected) &&
                           !fs::exists(bed.root / "previous");
                }));
                EXPECT_EQ(bed.installed_marker(), expected);
                break;
            }
            ASSERT_EQ(WEXITSTATUS(status), STOPPED);

            const bool gap = !fs::exists(bed.root / "current");
            gaps += gap ? 1 : 0;
            const auto stderr_before = bed.stderr_lines().size();
            const int exit_status = bed.run_entry({"--desde-el-acceso"});
            const auto started = last_start(bed.log_lines());
            ASSERT_TRUE(started == "start v1 --desde-el-acceso" ||
                        started == "start v2 --desde-el-acceso")
                << started;
            const std::string marker = started.substr(6, 2);
            // The stand-in's v2 of the failing update ends at once with status 3.
            EXPECT_EQ(exit_status, marker == "v2" && scenario.update_fails ? 3 : 0);
            EXPECT_EQ(bed.installed_marker(), marker);
            EXPECT_TRUE(is_whole_version(bed.root / "current", kProgram));
            const auto errors = bed.stderr_lines();
            const bool noted = std::any_of(
                errors.begin() + static_cast<std::ptrdiff_t>(stderr_before), errors.end(),
                [](const std::string& line) { return line.ends_with(kPutBack); });
            EXPECT_EQ(noted, gap);
            if (gap) {
                EXPECT_EQ(marker, "v1");
                EXPECT_FALSE(fs::exists(bed.root / "previous"));
            }
            if (::testing::Test::HasFailure() && !failed_before) break;
        }
        // The cut between the renames was among the steps (right after the
        // first rename and after its folder flush): of the swap, and of the
        // roll-back too.
        EXPECT_EQ(gaps, scenario.update_fails ? 4 : 2);
    }
}
#endif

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
