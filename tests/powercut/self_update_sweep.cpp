// The sweep over the launcher's self-update: the stand-in launcher of the
// update tests, installed at version 1 on the mount with the entry program at
// the installation's root, finds version 2 in the feed, downloads it and
// hands it to the update helper, which swaps it in and starts it; every one
// of those processes works on the mount. A cut at any point must leave an
// installation whose entry program starts a whole version (putting back one
// that a cut between the swap's renames left aside), and that start must end
// on version 2, whole.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "loopback_server.h"
#include "platform/target.h"
#include "powercut_mount.h"
#include "sweep.h"
#include "test_support.h"
#include "update/finish.h"
#include "update/installation.h"
#include "update/package.h"

namespace kestrin::testing {
namespace {

namespace fs = std::filesystem;

const std::string APP = "kestrin-launcher";
const std::string PROGRAM = APP + std::string(platform::PROGRAM_SUFFIX);

// Runs `program` and waits until it and every process it started have ended:
// they all inherit the writing end of a pipe, whose reading end sees the end
// of the file once the last of them is gone. No clock involved.
void run_to_the_end(const fs::path& program) {
    int pipe_ends[2];
    ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipe_ends[1], 100);  // without O_CLOEXEC: handed down to every descendant
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipe_ends[1]);
    char byte = 0;
    while (::read(pipe_ends[0], &byte, 1) != 0) {
        if (errno != EINTR) break;
    }
    ::close(pipe_ends[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

std::string marker_of(const fs::path& current) {
    return try_read_text(current / "marker.txt").value_or("(no marker)");
}

TEST(PowerCutSweepUpdate, SelfUpdate) {
    if (auto why = power_cut_unavailable()) GTEST_SKIP() << *why;
    TempDir dir;
    ScopedEnv env;
    const fs::path feed = dir / "feed";
    LoopbackServer server;
    const std::string platform_name(update::UPDATE_FEED_PLATFORM);
    server.server().Get("/launcher/" + platform_name + R"(/([^/]+))",
                        [&](const httplib::Request& request, httplib::Response& response) {
                            auto body = try_read_text(feed / std::string(request.matches[1]));
                            if (!body) {
                                response.status = 404;
                                return;
                            }
                            response.set_content(*body, "application/octet-stream");
                        });
    server.start();
    env.set("KESTRIN_UPDATE_TEST_HOST", server.url() + "//");
    env.set("KESTRIN_UPDATE_TEST_LOG", (dir / "launcher.log").string());

    const std::string program_bytes = read_text(KESTRIN_UPDATE_TEST_APP);
    auto publish = [&](const std::string& marker, const std::string& version) {
        const fs::path app = dir / ("build-" + marker);
        fs::create_directories(app);
        fs::copy_file(KESTRIN_UPDATE_TEST_APP, app / PROGRAM);
        write_text(app / "marker.txt", marker);
        auto release = update::pack_release(app, APP, version, "stable", feed);
        EXPECT_TRUE(release) << release.error();
        return release ? release->package_file : fs::path{};
    };
    const fs::path v1 = publish("v1", "1.0.0");
    publish("v2", "2.0.0");

    // What a start finds in `current`: a whole version, by its descriptor.
    auto expect_whole = [&](const fs::path& current) {
        auto descriptor = update::read_descriptor(current);
        ASSERT_TRUE(descriptor) << "no launcher to start: " << descriptor.error();
        const std::string marker = descriptor->version == "2.0.0" ? "v2" : "v1";
        EXPECT_EQ(marker_of(current), marker) << "version " << descriptor->version;
        EXPECT_EQ(try_read_text(current / PROGRAM), program_bytes)
            << "version " << descriptor->version;
    };

    const SweepCounts counts = sweep({
        "self-update",
        [&](const fs::path& backing) {
            ASSERT_TRUE(update::install_package(v1, backing / "installed"));
            // Where the installer puts it: what the shortcut starts.
            fs::copy_file(KESTRIN_ENTRY_PROGRAM, backing / "installed" / PROGRAM);
        },
        [&](const fs::path& root) { run_to_the_end(root / "installed" / PROGRAM); },
        [&](const fs::path& root) {
            const fs::path current = root / "installed" / update::CURRENT_FOLDER;
            run_to_the_end(root / "installed" / PROGRAM);
            expect_whole(current);
            EXPECT_EQ(marker_of(current), "v2");
        },
    });
    EXPECT_GT(counts.operations, 0u);
    EXPECT_EQ(counts.recovered, counts.tried);
    // The runs did get as far as the swap: version 2 was started by the helper.
    EXPECT_NE(try_read_text(dir / "launcher.log")
                  .value_or("")
                  .find("start v2 " + std::string(update::UPDATE_APPLIED_ARGUMENT)),
              std::string::npos);
}

}  // namespace
}  // namespace kestrin::testing
