#include "launcher/launch.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "argv_record.h"
#include "platform/paths.h"
#include "test_support.h"

namespace kestrin::launcher {
namespace {

using platform::path_display;

class LaunchGame : public ::testing::Test {
  protected:
    // Runs before each test body, when record_file already has its value, so a program started by
    // the test finds the variable in its inherited environment.
    void SetUp() override { env.set("KESTRIN_ARGV_RECORD", path_display(record_file)); }

    // The stand-in game with every setting given.
    GameSettings settings() const {
        // The doubled slash in the second URL is deliberate: the expected arguments repeat it, so
        // a launcher that tidied URLs would fail.
        return {testing::argv_recorder_path(),
                "https://db.test/",
                "https://auth.test//",
                "dunmere-server",
                "es_ES",
                dir / "downloads"};
    }

    // Uses EXPECT_ checks and early returns because the fatal ASSERT_ macros work only in
    // functions returning void. A failed launch or a missing record gives an empty list, which
    // then also fails the caller's comparison.
    std::vector<std::string> launch_and_record(const std::string& token, const GameSettings& game) {
        const auto launched = launch_game(token, game);
        EXPECT_TRUE(launched) << launched.error();
        if (!launched) return {};
        const auto record = testing::wait_for_argv_record(record_file);
        EXPECT_TRUE(record);
        return record ? record->arguments : std::vector<std::string>{};
    }

    testing::TempDir dir;
    testing::ScopedEnv env;
    // Built from dir, so it must stay declared after it: members are initialised in declaration
    // order.
    std::filesystem::path record_file = dir / "record";
};

TEST_F(LaunchGame, SettingsBecomeTheArgumentsInFixedOrder) {
    GameSettings game = settings();
    game.database_name = " env db ";  // passed as it is, untrimmed
    game.language = "en_US";

    // Spaces, inner quotes and a final backslash are what breaks when arguments are joined into
    // one command line with careless quoting.
    const std::string token = R"(a b "quoted" back\slash trailing\)";
    const std::vector<std::string> expected = {
        "--session-token=" + token,
        "--server-url=https://db.test/",
        "--auth-url=https://auth.test//",
        "--database= env db ",
        "--locale=en_US",
        "--data-dir=" + path_display(dir / "downloads" / "data"),
    };
    EXPECT_EQ(launch_and_record(token, game), expected);
}

// Without a download root the option is left out altogether, not passed empty: five arguments
// remain of the usual six, in the same order.
TEST_F(LaunchGame, NoDownloadRootDropsTheDataDir) {
    GameSettings game = settings();
    game.download_root.reset();

    const std::vector<std::string> expected = {
        "--session-token=t",
        "--server-url=https://db.test/",
        "--auth-url=https://auth.test//",
        "--database=dunmere-server",
        "--locale=es_ES",
    };
    EXPECT_EQ(launch_and_record("t", game), expected);
}

#ifdef _WIN32
// The game in a folder with spaces and letters outside any ANSI code page:
// started through the wide-character API, without a console window, in the
// launcher's folder.
TEST_F(LaunchGame, StartsTheWindowsClientWithoutAConsoleWindow) {
    const auto client =
        dir.path() / platform::path_from_utf8("Juegos \u00D1and\u00FA \u4E2D") / "client";
    std::filesystem::create_directories(client / "bin");
    std::filesystem::copy_file(testing::argv_recorder_path(), client / "bin" / "game.exe");
    GameSettings game = settings();
    game.executable = client / "bin" / "game.exe";
    game.download_root = dir / "root";

    const std::string token = R"(tok "en" ruta C:\Program Files\ fin\\)";
    ASSERT_TRUE(launch_game(token, game));
    const auto record = testing::wait_for_argv_record(record_file);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->console, "own, no window");
    // The working folder is the launcher's own, not the client's bin folder. Comparing as paths
    // instead of strings ignores differences in separators.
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
    // Left empty, this turns the comparison below into a check of the beginning of the message.
    const std::string not_found;  // the wording is Windows' own
#else
    const std::string not_found =
        system_error_text(std::error_code(ENOENT, std::generic_category()));
#endif
    struct Case {
        const char* name;
        // No value and an empty path are different cases: the first means nothing is installed and
        // gives its own message, the second is a start that fails with an empty name in quotes.
        std::optional<std::filesystem::path> executable;
        std::string message;  // for a failed start: the part before the system's text
    };
    const std::vector<Case> cases = {
        {"nothing installed", std::nullopt, no_client},
        {"missing program", missing,
         "No se pudo lanzar el juego '" + path_display(missing) + "': " + not_found},
        {"empty executable", std::filesystem::path(),
         "No se pudo lanzar el juego '': " + not_found},
    };
    for (const auto& c : cases) {
        GameSettings game = settings();
        game.executable = c.executable;
        const auto result = launch_game("token", game);
        ASSERT_FALSE(result) << c.name;
        // The message is compared whole when its full text is known. Otherwise only the start is
        // fixed, and the message must be longer than that start, which proves that some system
        // text follows.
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
