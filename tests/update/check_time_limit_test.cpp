// The update check ends by its time limit however slowly the release host
// answers, so the content sync after it is never held back for long.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "loopback_server.h"
#include "test_support.h"
#include "update/feed.h"
#include "update/manager.h"
#include "update/package.h"

namespace kestrin::update {
namespace {

using namespace std::chrono_literals;

TEST(UpdateCheck, EndsByItsTimeLimitWhenTheHostStalls) {
    testing::TempDir dir;
    testing::write_text(dir / "v1" / "kestrin-launcher", "#!/bin/sh\necho v1\n");
    const auto v1 = pack_release(dir / "v1", "kestrin-launcher", "1.0.0", "stable", dir / "feed");
    ASSERT_TRUE(v1) << v1.error();
    const auto root = dir / "installed";
    ASSERT_TRUE(install_package(v1->package_file, root));

    std::atomic<bool> released{false};
    testing::LoopbackServer server;
    server.server().Get(".*", [&](const httplib::Request&, httplib::Response& response) {
        // Holds the answer back for up to 10 s, until the test is done.
        for (int i = 0; i < 100 && !released; ++i) std::this_thread::sleep_for(100ms);
        response.set_content("{}", "application/json");
    });
    server.start();

    auto manager =
        UpdateManager::create(server.url() + "/feed", root / "current" / "kestrin-launcher");
    ASSERT_TRUE(manager) << manager.error();
    manager->set_check_time_limit(300ms);
    const auto update = manager->check_for_updates();
    released = true;
    ASSERT_FALSE(update);
    EXPECT_THAT(update.error(), ::testing::HasSubstr("over the total time limit of 300 ms"));
}

}  // namespace
}  // namespace kestrin::update
