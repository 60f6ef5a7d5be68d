// The development server on loopback: static files from both roots, the
// development login, the users file, a publish switching the tree under a
// running server, and the program's clean end on SIGINT/SIGTERM.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <csignal>
#include <mutex>

#include "child_process.h"
#include "content_publisher.h"
#include "dev_server.h"
#include "loopback_server.h"
#include "storage/blake3.h"
#include "storage/reading.h"
#include "sync/proto/manifest.h"
#include "test_support.h"
#include "users_file.h"

namespace kestrin::tools {
namespace {

namespace fs = std::filesystem;
using kestrin::testing::read_text;
using kestrin::testing::TempDir;
using kestrin::testing::write_text;
using ::testing::HasSubstr;
using ::testing::Not;

// The hashing cost for every password the tests create, handed to make_user and set_user_password;
// raising it slows each login check and password change here.
constexpr unsigned kFastIterations = 1000;
// The JSON bodies in the login test spell this password out again, so change both together. The
// log check searches for its first word, which must stay part of it. The ñ also makes the login
// compare non-ASCII bytes.
constexpr const char* kPassword = "contraseña de prueba";

// SetUp only builds the directory tree. The server starts when a test calls start(), so a test can
// first rewrite files or leave the users out. content(), releases() and server_->stop()
// dereference server_ and need a successful start() before them.
class DevServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(dir_ / "site" / "content" / "data");
        fs::create_directories(dir_ / "site" / "releases" / "clients");
        write_text(dir_ / "site" / "content" / "manifest", std::string("\x0a\x01\x31", 3));
        write_text(dir_ / "site" / "content" / "data" / "big.pak", std::string(200000, 'b'));
        write_text(dir_ / "site" / "content" / ".hidden", "hidden");
        write_text(dir_ / "site" / "releases" / "clients" / "game.tar.gz", "archive");
        write_text(dir_ / "secret.txt", "SECRET");
        // The path /data/escape contains no dots and lies under the root by name; only looking at
        // the link itself shows that it leads outside.
        fs::create_symlink(dir_ / "secret.txt", dir_ / "site" / "content" / "data" / "escape");
    }

    void start(bool with_users = true) {
        DevServerOptions options;
        options.content_root = dir_ / "site" / "content";
        options.release_root = dir_ / "site" / "releases";
        // Port 0 lets the system pick a free port, so tests can run side by side; content_port()
        // and release_port() give the real numbers afterwards.
        options.content_port = 0;
        options.release_port = 0;
        if (with_users) {
            // The user goes through format_user_line and UserTable::parse instead of straight into
            // the table, so a login here also depends on the text format surviving a round trip.
            auto demo = make_user("demo", kPassword, kFastIterations);
            auto table = UserTable::parse(format_user_line(*demo) + "\n");
            ASSERT_TRUE(table) << table.error();
            options.users = std::move(*table);
        }
        // The server calls this while the test thread may be in log(), so both take mutex_.
        options.log = [this](const std::string& line) {
            std::lock_guard lock(mutex_);
            log_.push_back(line);
        };
        auto server = DevServer::start(std::move(options));
        ASSERT_TRUE(server) << server.error();
        server_.emplace(std::move(*server));
    }

    // Each call builds a new client, so no connection state carries over from one request to the
    // next.
    httplib::Client content() const {
        return httplib::Client("127.0.0.1", server_->content_port());
    }
    httplib::Client releases() const {
        return httplib::Client("127.0.0.1", server_->release_port());
    }

    // Returns a copy made under the lock, so the caller can walk it while the server goes on
    // logging.
    std::vector<std::string> log() {
        std::lock_guard lock(mutex_);
        return log_;
    }

    TempDir dir_;
    // Before the server: it may still log a request while it stops.
    std::mutex mutex_;
    std::vector<std::string> log_;
    // Declared last and so destroyed first: the server ends while the log and the temporary tree
    // still exist. It is optional because the fixture exists before start() runs.
    std::optional<DevServer> server_;
};

TEST_F(DevServerTest, ServesBothRootsAndNothingOutsideThem) {
    start();
    auto manifest = content().Get("/manifest");
    // An httplib result is empty when no response arrived, so it is tested before any -> on it.
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->status, 200);
    EXPECT_EQ(manifest->body, std::string("\x0a\x01\x31", 3));

    auto pack = content().Get("/data/big.pak");
    ASSERT_TRUE(pack);
    EXPECT_EQ(pack->status, 200);
    EXPECT_EQ(pack->body, std::string(200000, 'b'));
    EXPECT_EQ(pack->get_header_value("Content-Length"), "200000");

    auto archive = releases().Get("/clients/game.tar.gz");
    ASSERT_TRUE(archive);
    EXPECT_EQ(archive->status, 200);
    EXPECT_EQ(archive->body, "archive");
    // Each root only on its own port.
    EXPECT_EQ(releases().Get("/manifest")->status, 404);

    // Besides directories, a missing file, a dotfile and the link, the list holds parent steps
    // both plain and percent-encoded: %2e is a dot and %2f a slash, so ..%2f..%2f becomes ../../
    // only after decoding. /data//big.pak must fail although /data/big.pak exists.
    for (const char* path : {"/", "/data", "/missing", "/.hidden", "/data/escape", "/../secret.txt",
                             "/data/../../secret.txt", "/data/%2e%2e/%2e%2e/secret.txt",
                             "/data/..%2f..%2fsecret.txt", "/data//big.pak"}) {
        SCOPED_TRACE(path);
        auto refused = content().Get(path);
        ASSERT_TRUE(refused);
        // Any 4xx will do, but not a 5xx: a refused path is the client's error. The body checks
        // also rule out an error page that repeats the path, since /.hidden contains "hidden".
        EXPECT_GE(refused->status, 400);
        EXPECT_LT(refused->status, 500);
        EXPECT_THAT(refused->body, Not(HasSubstr("SECRET")));
        EXPECT_THAT(refused->body, Not(HasSubstr("hidden")));
    }
}

// Delta updates ask for ranges of a pack. Several ranges get the first one
// alone, which the launcher takes as "one range at a time".
TEST_F(DevServerTest, AnswersRangesOfAFileWithItsTrueSize) {
    std::string bytes(200000, '\0');
    // Neighbouring bytes differ, so a range that starts one byte off shows up; the uniform file
    // from SetUp would look the same at every offset. Bytes 10 to 19 are "klmnopqrst".
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
    write_text(dir_ / "site" / "content" / "data" / "big.pak", bytes);
    start();
    // In the last case a lower range comes second and an open-ended one third, so "first" means
    // first as written: the ranges are neither sorted nor merged.
    for (const char* ranges : {"bytes=10-19", "bytes=10-19,100-109", "bytes=10-19,0-5,199990-"}) {
        SCOPED_TRACE(ranges);
        auto answer = content().Get("/data/big.pak", {{"Range", ranges}});
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 206);
        // Range ends are inclusive, so 10-19 is ten bytes, and the number after the slash is the
        // size of the whole file, not of the part sent.
        EXPECT_EQ(answer->get_header_value("Content-Range"), "bytes 10-19/200000");
        EXPECT_EQ(answer->body, bytes.substr(10, 10));
    }
}

TEST_F(DevServerTest, LoginAnswersTheWayTheLauncherExpects) {
    start();
    struct Case {
        const char* what;
        std::string body;
        int status;
        const char* reply;
    };
    // An unknown name with the right password gets the same status and text as a wrong password,
    // so the reply does not tell which users exist. Bodies that are not an object with string
    // fields get 400 instead of 401.
    const std::vector<Case> cases = {
        {"good", R"({"username":"demo","password":"contraseña de prueba"})", 200,
         "\"token\":\"dev-"},
        {"bad password", R"({"username":"demo","password":"contraseña"})", 401,
         "Usuario o contraseña incorrectos"},
        {"unknown user", R"({"username":"nadie","password":"contraseña de prueba"})", 401,
         "Usuario o contraseña incorrectos"},
        {"malformed JSON", R"({"username":"demo","password":)", 400, "no válida"},
        {"password not a string", R"({"username":"demo","password":12})", 400, "no válida"},
        {"not an object", R"(["demo","contraseña de prueba"])", 400, "no válida"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto reply = content().Post("/login", c.body, "application/json");
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
        EXPECT_THAT(reply->body, HasSubstr(c.reply));
    }
    // Stopping first matters because a request may be logged after its reply has reached the
    // client; reading earlier could miss the last lines.
    server_->stop();
    const auto lines = log();
    EXPECT_THAT(lines, ::testing::Contains(HasSubstr("POST /login 200")));
    for (const auto& line : lines) {
        // This word begins both the right and the wrong password, so one search covers both. It
        // would also catch a log line quoting the 401 text.
        EXPECT_THAT(line, Not(HasSubstr("contraseña"))) << "a password reached the log";
    }
}

TEST_F(DevServerTest, LoginWithoutAUsersFileIsUnavailable) {
    start(false);
    auto reply =
        content().Post("/login", R"({"username":"demo","password":"x"})", "application/json");
    ASSERT_TRUE(reply);
    // The body is well formed, so this is neither the 400 for a bad request nor the 401 for a bad
    // login: without a table no login can be judged.
    EXPECT_EQ(reply->status, 503);
}

TEST(DevServerPorts, ABusyPortIsAClearErrorAndLeavesNothingBound) {
    TempDir dir;
    testing::LoopbackServer busy;
    busy.start();
    const int free_port = testing::unused_loopback_port();
    // Both rounds and the final start share free_port. Whichever port is bound first, one round
    // fails after the free one was already taken, and a port kept by that failure would make a
    // later bind fail.
    for (const bool content_busy : {true, false}) {
        SCOPED_TRACE(content_busy ? "content port busy" : "release port busy");
        DevServerOptions options;
        options.content_root = dir.path();
        options.release_root = dir.path();
        options.content_port = content_busy ? busy.port() : free_port;
        options.release_port = content_busy ? free_port : busy.port();
        auto server = DevServer::start(std::move(options));
        ASSERT_FALSE(server);
        EXPECT_THAT(server.error(),
                    HasSubstr(std::string("binding the ") + (content_busy ? "content" : "release") +
                              " port 127.0.0.1:" + std::to_string(busy.port())));
    }
    // The port bound before the failure was given back.
    DevServerOptions again;
    again.content_root = dir.path();
    again.release_root = dir.path();
    again.content_port = free_port;
    again.release_port = 0;
    EXPECT_TRUE(DevServer::start(std::move(again)));
}

TEST(UsersFile, StoresSaltedHashesAndChangesOnePasswordAtATime) {
    TempDir dir;
    const fs::path file = dir / "users";
    ASSERT_TRUE(set_user_password(file, "demo", "first", kFastIterations));
    ASSERT_TRUE(set_user_password(file, "other", "first", kFastIterations));
    // Setting a password for an existing name replaces its entry, which is why the table below has
    // two users and not three.
    ASSERT_TRUE(set_user_password(file, "demo", "second", kFastIterations));

    const std::string text = read_text(file);
    EXPECT_THAT(text, Not(HasSubstr("first")));
    EXPECT_THAT(text, Not(HasSubstr("second")));
    // The mask keeps just the permission bits; what remains must be exactly read and write for the
    // owner, with nothing for group or others.
    EXPECT_EQ((fs::status(file).permissions() & fs::perms::all),
              fs::perms::owner_read | fs::perms::owner_write);

    auto table = UserTable::load(file);
    ASSERT_TRUE(table) << table.error();
    ASSERT_EQ(table->users().size(), 2u);
    // Same password, different salts.
    EXPECT_NE(table->users()[0].salt, table->users()[1].salt);
    EXPECT_TRUE(table->check("demo", "second"));
    EXPECT_FALSE(table->check("demo", "first"));
    EXPECT_TRUE(table->check("other", "first"));
    EXPECT_FALSE(table->check("nobody", "first"));

    write_text(file, text + "broken line\n");
    auto broken = UserTable::load(file);
    ASSERT_FALSE(broken);
    // The appended line is number 4, so the file written for two users already holds three lines.
    // The error has to point at the line that failed to parse.
    EXPECT_THAT(broken.error(), HasSubstr("line 4"));
    // A file that does not parse is refused for changes too, so a password update cannot go ahead
    // on a table that was only partly read.
    EXPECT_FALSE(set_user_password(file, "demo", "third", kFastIterations));
    // Neither call can blame the file: "fresh" does not exist, and the first call of this test
    // showed that a missing file is accepted. The name with a colon and the empty password are
    // what get refused.
    EXPECT_FALSE(set_user_password(dir / "fresh", "a:b", "x", kFastIterations));
    EXPECT_FALSE(set_user_password(dir / "fresh", "demo", "", kFastIterations));
}

// While a publish writes the new tree, the server keeps serving the old one
// whole; after the switch it serves the new one whole.
TEST(PublishWhileServing, TheOldTreeIsServedUntilTheNewOneIsComplete) {
    TempDir dir;
    fs::create_directories(dir / "packs");
    write_text(dir / "packs" / "a.pak", "version one of a");
    write_text(dir / "packs" / "b.pak", "version one of b");
    ContentOptions options;
    options.site = dir / "site";
    options.packs = dir / "packs";
    options.version = "1";
    ASSERT_TRUE(publish_content(options));

    DevServerOptions serve;
    serve.content_root = dir / "site" / "content";
    serve.release_root = dir / "site" / "releases";
    serve.content_port = 0;
    serve.release_port = 0;
    auto server = DevServer::start(std::move(serve));
    ASSERT_TRUE(server) << server.error();
    httplib::Client client("127.0.0.1", server->content_port());

    // The served manifest and every pack it names, fetched as a player would.
    const auto fetch_consistent_version = [&]() -> std::string {
        auto reply = client.Get("/manifest");
        if (!reply || reply->status != 200) return "no manifest";
        auto manifest = sync::proto::decode_manifest(reply->body);
        if (!manifest) return "undecodable manifest";
        for (const auto& pack : manifest->packs) {
            auto data = client.Get("/data/" + pack.name);
            if (!data || data->status != 200) return "missing " + pack.name;
            if (storage::blake3_hex(data->body) != pack.checksum_blake3)
                return "mismatched " + pack.name;
        }
        return manifest->version;
    };

    // Version two covers a changed pack (a), an untouched one (b) and an added one (c).
    write_text(dir / "packs" / "a.pak", "version two of a");
    write_text(dir / "packs" / "c.pak", "new in two");
    options.version = "2";
    std::vector<std::string> seen_during;
    // Each progress step fetches the whole served version from inside the publish. At the
    // Switching step the fetch comes before the marker and must still find version 1, so that step
    // has to be reported before the switch happens.
    auto report = publish_content(options, [&](const PublishProgress& step) {
        seen_during.push_back(fetch_consistent_version());
        if (step.stage == PublishProgress::Stage::Switching) seen_during.push_back("switch");
    });
    ASSERT_TRUE(report) << report.error();

    // One step adds one entry and Switching adds two, so four entries mean at least two steps were
    // observed before the switch.
    ASSERT_GE(seen_during.size(), 4u);
    EXPECT_EQ(seen_during.back(), "switch");
    // The bound leaves out the last entry, the marker. A second Switching step would put a
    // "switch" among the checked entries and fail.
    for (std::size_t i = 0; i + 1 < seen_during.size(); ++i) EXPECT_EQ(seen_during[i], "1") << i;
    EXPECT_EQ(fetch_consistent_version(), "2");
}

TEST(DevServerProgram, EndsCleanlyOnInterruptAndTerminate) {
    TempDir dir;
    fs::create_directories(dir / "site" / "content");
    fs::create_directories(dir / "site" / "releases");
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        testing::ChildProcess server(
            KESTRIN_DEVSERVER_EXE,
            {"serve", (dir / "site").string(), "--content-port", "0", "--release-port", "0"});
        // The signal must wait for this output: sent before the program handles signals, it would
        // kill the process by default action and no clean exit could be seen.
        ASSERT_TRUE(server.wait_for_output("ready", std::chrono::seconds(30))) << server.output();
        EXPECT_THAT(server.output(), HasSubstr("http://127.0.0.1:"));
        server.send_signal(signal);
        const auto status = server.wait_for_exit(std::chrono::seconds(30));
        // An empty status means the process did not end within the time limit, so it is checked
        // before the exit code is read.
        ASSERT_TRUE(status.has_value()) << server.output();
        EXPECT_EQ(*status, 0);
        EXPECT_THAT(server.output(), HasSubstr("stopped"));
    }
}

}  // namespace
}  // namespace kestrin::tools
