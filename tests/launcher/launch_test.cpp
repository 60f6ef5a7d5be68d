#include "launcher/launch.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "argv_record.h"
#include "config/defaults.h"
#include "platform/paths.h"
#include "test_support.h"

namespace kestrin::launcher {
namespace {

using platform::path_display;

#ifdef _WIN32
constexpr const char* kGameFile = "game.exe";
#else
constexpr const char* kGameFile = "game";
#endif

// A TOML literal string: no escapes, so Windows paths go in as they are.
std::string literal(const std::filesystem::path& path) {
    return "'" + path_display(path) + "'";
}

class LaunchGame : public ::testing::Test {
  protected:
    void SetUp() override {
        env.set("KESTRIN_CONFIG", path_display(config_file));
        env.set("KESTRIN_ARGV_RECORD", path_display(record_file));
        testing::write_text(config_file, "");
    }

    // Installs the stand-in game as a client in `client_dir` with this record.
    void install_client(const std::filesystem::path& client_dir, const std::string& executable) {
        std::filesystem::create_directories(client_dir / "bin");
        std::filesystem::copy_file(testing::argv_recorder_path(), client_dir / "bin" / kGameFile);
        testing::write_text(client_dir / "client.toml",
                            "version = '1.0.0'\nexecutable = '" + executable + "'\n");
    }

    std::vector<std::string> launch_and_record(const std::string& token) {
        const auto launched = launch_game(token);
        EXPECT_TRUE(launched) << launched.error();
        if (!launched) return {};
        const auto record = testing::wait_for_argv_record(record_file);
        EXPECT_TRUE(record);
        return record ? record->arguments : std::vector<std::string>{};
    }

    testing::TempDir dir;
    testing::LauncherEnv env;
    std::filesystem::path config_file = dir / "session.toml";
    std::filesystem::path record_file = dir / "record";
};

TEST_F(LaunchGame, DefaultsWithAppdataAndNoClientInstalled) {
    const auto appdata = dir / "appdata";
    env.set("APPDATA", path_display(appdata));
    env.set("GAME_EXECUTABLE", path_display(testing::argv_recorder_path()));

    const std::vector<std::string> expected = {
        "--session-token=tok-123",
        "--server-url=" + std::string(config::DEFAULT_SERVER_URL),
        "--auth-url=" + std::string(config::DEFAULT_AUTH_URL),
        "--database=dunmere-server",
        "--locale=es_ES",
        "--data-dir=" + path_display(appdata / "dunmere" / "data"),
    };
    EXPECT_EQ(launch_and_record("tok-123"), expected);
}

TEST_F(LaunchGame, FileAndVariablesFeedTheArgumentsInFixedOrder) {
    const auto downloads = dir / "downloads";
    testing::write_text(config_file,
                        "[game]\n"
                        "server_url = 'https://db.test/'\n"
                        "auth_url = 'https://auth.test//'\n"
                        "database_name = 'file-db'\n"
                        "[settings]\n"
                        "download_dir = " +
                            literal(downloads) +
                            "\n"
                            "language = 'en_US'\n");
    env.set("DUNMERE_SERVER_URL", "   ");     // blank: the file's value is used
    env.set("DUNMERE_DATABASE", " env db ");  // set: wins, untrimmed
    install_client(downloads / "client", std::string("bin/") + kGameFile);

    const std::string token = R"(a b "quoted" back\slash trailing\)";
    const std::vector<std::string> expected = {
        "--session-token=" + token,
        "--server-url=https://db.test/",
        "--auth-url=https://auth.test//",
        "--database= env db ",
        "--locale=en_US",
        "--data-dir=" + path_display(downloads / "data"),
    };
    EXPECT_EQ(launch_and_record(token), expected);
}

TEST_F(LaunchGame, GameExecutableWinsAndNoInstallRootDropsTheDataDir) {
    // No download_dir and no APPDATA: there is no install root.
    env.set("DUNMERE_CLIENT_DIR", path_display(dir / "client"));
    testing::write_text(dir / "client" / "client.toml", "version = '1'\nexecutable = 'absent'\n");
    env.set("GAME_EXECUTABLE", path_display(testing::argv_recorder_path()));

    const std::vector<std::string> expected = {
        "--session-token=t",
        "--server-url=" + std::string(config::DEFAULT_SERVER_URL),
        "--auth-url=" + std::string(config::DEFAULT_AUTH_URL),
        "--database=dunmere-server",
        "--locale=es_ES",
    };
    EXPECT_EQ(launch_and_record("t"), expected);
}

#ifdef _WIN32
// The installed client in a folder with spaces and letters outside any ANSI
// code page, its executable recorded with a backslash: started through the
// wide-character API, without a console window, in the launcher's folder.
TEST_F(LaunchGame, StartsTheInstalledWindowsClientWithoutAConsoleWindow) {
    const auto client =
        dir.path() / platform::path_from_utf8("Juegos \u00D1and\u00FA \u4E2D") / "client";
    env.set("DUNMERE_CLIENT_DIR", path_display(client));
    install_client(client, "bin\\game.exe");
    testing::write_text(config_file, "[settings]\ndownload_dir = " + literal(dir / "root") + "\n");

    const std::string token = R"(tok "en" ruta C:\Program Files\ fin\\)";
    ASSERT_TRUE(launch_game(token));
    const auto record = testing::wait_for_argv_record(record_file);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->console, "own, no window");
    EXPECT_EQ(std::filesystem::path(record->cwd), std::filesystem::current_path());
    ASSERT_EQ(record->arguments.size(), 6u);
    EXPECT_EQ(record->arguments.front(), "--session-token=" + token);
    EXPECT_EQ(record->arguments.back(), "--data-dir=" + path_display(dir / "root") + "\\data");
}
#endif

TEST_F(LaunchGame, FailuresGiveTheMessageToShow) {
    const std::string no_client =
        "No hay ningún cliente de juego instalado. Reinicia el launcher para actualizar.";
    const auto missing = dir / "missing-game";
#ifdef _WIN32
    const std::string not_found;  // the wording is Windows' own
#else
    const std::string not_found =
        system_error_text(std::error_code(ENOENT, std::generic_category()));
#endif
    struct Case {
        const char* name;
        std::function<void(testing::ScopedEnv&)> arrange;
        std::string message;  // for a failed start: the part before the system's text
    };
    const std::vector<Case> cases = {
        {"nothing installed",
         [&](testing::ScopedEnv& e) { e.set("APPDATA", path_display(dir.path())); }, no_client},
        {"record with an empty executable",
         [&](testing::ScopedEnv& e) {
             e.set("DUNMERE_CLIENT_DIR", path_display(dir / "empty-client"));
             testing::write_text(dir / "empty-client" / "client.toml",
                                 "version = '1.0.0'\nexecutable = ''\n");
         },
         no_client},
        {"missing program",
         [&](testing::ScopedEnv& e) { e.set("GAME_EXECUTABLE", path_display(missing)); },
         "No se pudo lanzar el juego '" + path_display(missing) + "': " + not_found},
        {"empty GAME_EXECUTABLE", [&](testing::ScopedEnv& e) { e.set("GAME_EXECUTABLE", ""); },
         "No se pudo lanzar el juego '': " + not_found},
    };
    for (const auto& c : cases) {
        testing::ScopedEnv scoped;
        c.arrange(scoped);
        const auto result = launch_game("token");
        ASSERT_FALSE(result) << c.name;
        if (c.message == no_client || !not_found.empty()) {
            EXPECT_EQ(result.error(), c.message) << c.name;
        } else {
            EXPECT_TRUE(result.error().starts_with(c.message)) << c.name << ": " << result.error();
            EXPECT_GT(result.error().size(), c.message.size()) << c.name;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(record_file));
}

}  // namespace
}  // namespace kestrin::launcher
