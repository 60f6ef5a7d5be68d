/*
 * Checks how the client.toml record in a client folder is read and written, and how that record
 * and the environment settle which game executable is used. A table of documents goes through the
 * three readers, which must agree on what each document means. The later tests write records with
 * write_client and read them back, then vary the environment variables that name the client folder
 * or the executable. Each test works in the fixture's temporary folder, so variables must be set
 * before the calls that look them up.
 */
#include "config/client_record.h"

#include <optional>
#include <vector>

#include "config/settings.h"
#include "config_fixture.h"
#include "named_rows.h"

namespace kestrin::config {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

struct ClientRecordCase {
    const char* name;
    std::optional<std::string> document;  // nothing: no client.toml
    // Nothing when the file is missing, malformed or has a known key of the wrong type; one bad
    // key voids the other as well.
    std::optional<ClientFile> record;
    // Nothing also for an empty version in a readable record, whereas a single space counts as a
    // version.
    std::optional<std::string> version;
    std::optional<std::string> executable;  // relative to the client folder
};

// The row's name, not its bytes, in test listings and failures.
void PrintTo(const ClientRecordCase& row, std::ostream* out) {
    *out << row.name;
}
const std::vector<ClientRecordCase> CLIENT_RECORD_CASES = {
    {"both keys", "version = \"1.2\"\nexecutable = \"bin/game\"\n", ClientFile{"1.2", "bin/game"},
     "1.2", "bin/game"},
    {"no executable", "version = \"1.2\"\n", ClientFile{"1.2", ""}, "1.2", std::nullopt},
    {"empty version", "version = \"\"\nexecutable = \"game\"\n", ClientFile{"", "game"},
     std::nullopt, "game"},
    {"blank version counts", "version = \" \"\n", ClientFile{" ", ""}, " ", std::nullopt},
    {"extra keys of any type", "version = \"2\"\nexecutable = \"g\"\nsize = 5\n[extra]\nx = 1\n",
     ClientFile{"2", "g"}, "2", "g"},
    {"version is a number", "version = 2\nexecutable = \"g\"\n", std::nullopt, std::nullopt,
     std::nullopt},
    {"executable is a table", "version = \"2\"\n[executable]\npath = \"g\"\n", std::nullopt,
     std::nullopt, std::nullopt},
    {"not TOML", "version = \"2\nexecutable", std::nullopt, std::nullopt, std::nullopt},
    {"not UTF-8", "version = \"2\xff\"\n", std::nullopt, std::nullopt, std::nullopt},
    {"cut inside a header", "version = \"2\"\n[[{", std::nullopt, std::nullopt, std::nullopt},
    {"accented bare value", "version = \xc3\xa9\n", std::nullopt, std::nullopt, std::nullopt},
    {"no file", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
};

class ClientRecordRead : public ConfigTest,
                         public ::testing::WithParamInterface<ClientRecordCase> {};

TEST_P(ClientRecordRead, FollowsItsRules) {
    const ClientRecordCase& c = GetParam();
    const auto folder = dir / "client";
    // A row without a document leaves the client folder itself missing too.
    if (c.document) write_text(folder / "client.toml", *c.document);
    EXPECT_EQ(read_client(folder), c.record);
    EXPECT_EQ(read_client_version(folder), c.version);
    const auto executable = client_executable(folder);
    // Must stop here on a mismatch, since the row's value is dereferenced below.
    ASSERT_EQ(executable.has_value(), c.executable.has_value());
    if (executable) {
        EXPECT_EQ(shown(*executable), shown(folder / *c.executable));
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ClientRecordRead, ::testing::ValuesIn(CLIENT_RECORD_CASES),
                         testing::RowName{});

// A save writes the whole record anew: the old extra key is gone, no table header appears, and
// version comes before executable whatever order the old file had.
TEST_F(ConfigTest, WriteClientReplacesTheRecordInTheClientFolder) {
    const auto folder = dir / "somewhere" / "client";
    write_text(folder / "client.toml", "executable = \"old\"\nversion = \"1\"\nextra = \"x\"\n");

    write_client(folder, "2.0 beta", "bin/dunmere game");
    EXPECT_EQ(read_client(folder), (ClientFile{"2.0 beta", "bin/dunmere game"}));
    const std::string saved = read_text(folder / "client.toml");
    EXPECT_EQ(saved.find("extra"), std::string::npos) << saved;
    EXPECT_EQ(saved.find('['), std::string::npos) << saved;
    EXPECT_LT(saved.find("version"), saved.find("executable")) << saved;

    // Odd values read back exactly.
    for (const std::string value : {"it's \"quoted\"", "a\\b", "\nline", "ü 🎮", ""}) {
        write_client(folder, value, value);
        EXPECT_EQ(read_client(folder), (ClientFile{value, value}));
    }

    // A value no TOML file can hold leaves the old record in place.
    write_client(folder, "3", "game");
    // The byte 0xff never occurs in UTF-8, which TOML requires, so version 3 has to survive this
    // call.
    write_client(folder, "4\xff", "game");
    EXPECT_EQ(read_client_version(folder), "3");
}

// The game's executable, resolved: the installed client's, in the client
// folder the settings name.
TEST_F(ConfigTest, ClientRecordLivesUnderTheInstallRootByDefault) {
    // With DUNMERE_CLIENT_DIR left unset, the folder is derived from APPDATA as dunmere/client.
    env.set("APPDATA", text(dir / "appdata"));
    const auto folder = client_install_dir();
    ASSERT_TRUE(folder);
    write_client(*folder, "1.0", "game.exe");
    EXPECT_TRUE(fs::is_regular_file(dir / "appdata" / "dunmere" / "client" / "client.toml"));
    EXPECT_EQ(read_client_version(*folder), "1.0");
    EXPECT_EQ(shown(*game_executable()),
              shown(dir / "appdata" / "dunmere" / "client" / "game.exe"));
}

TEST_F(ConfigTest, EmptyClientDirVariableMeansTheWorkingFolder) {
    env.set("APPDATA", text(dir / "appdata"));
    // Set but empty is not the same as unset: the client folder becomes an empty path, so
    // client.toml lands in the working folder and APPDATA is not consulted.
    env.set("DUNMERE_CLIENT_DIR", "");
    fs::create_directory(dir / "work");
    const ScopedCurrentPath cwd(dir / "work");
    const auto folder = client_install_dir();
    ASSERT_TRUE(folder);
    write_client(*folder, "1.0", "game");
    EXPECT_TRUE(fs::is_regular_file(dir / "work" / "client.toml"));
    EXPECT_FALSE(fs::exists(dir / "appdata"));
    EXPECT_EQ(read_client_version(*folder), "1.0");
    // Joining "game" to an empty folder adds no prefix, so the result stays relative.
    EXPECT_EQ(game_executable(), fs::path("game"));
}

TEST_F(ConfigTest, WithoutAClientFolderThereIsNoGame) {
    // Any stray relative write would land in the test folder, where the last check looks for it.
    const ScopedCurrentPath cwd(dir.path());
    EXPECT_FALSE(client_install_dir().has_value());
    EXPECT_FALSE(game_executable().has_value());
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(ConfigTest, GameExecutableVariableWinsEvenWhenEmpty) {
    env.set("DUNMERE_CLIENT_DIR", text(dir / "client"));
    write_client(dir / "client", "1.0", "game");
    env.set("GAME_EXECUTABLE", text(dir / "elsewhere" / "game"));
    EXPECT_EQ(shown(*game_executable()), shown(dir / "elsewhere" / "game"));
    // An empty value still overrides the record and gives an empty path, not the "game" written
    // above.
    env.set("GAME_EXECUTABLE", "");
    EXPECT_EQ(game_executable(), fs::path());
}

TEST_F(ConfigTest, AbsoluteExecutableReplacesTheClientFolder) {
#ifdef _WIN32
    // Windows needs the drive here: joining "/opt/games/game" to a folder would keep that folder's
    // drive.
    const std::string absolute = "C:\\Games\\game.exe";
#else
    const std::string absolute = "/opt/games/game";
#endif
    write_client(dir / "client", "1", absolute);
    // Joining an absolute path to a folder yields the absolute path alone, so nothing of the
    // client folder remains.
    EXPECT_EQ(client_executable(dir / "client"), platform::path_from_utf8(absolute));
}

}  // namespace
}  // namespace kestrin::config
