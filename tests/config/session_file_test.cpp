/*
 * Checks the launcher's session.toml from end to end: where it lives, the template put there when
 * nothing exists, how a document becomes a SessionFile, and how saves rewrite it. Tests point the
 * environment at a path in the temporary folder, put a document there, call the code and compare
 * either the parsed record or the exact bytes on disk. Reading is all or nothing, so a file that
 * cannot be parsed gives an empty record. Saving reads the current record, changes it and writes
 * the whole document again, and failures on either side are silent, so the tests look at the files
 * left behind.
 */
#include "config/session_file.h"

#include <gmock/gmock.h>

#include <optional>
#include <vector>

#include "config/defaults.h"
#include "config/settings.h"
#include "config_fixture.h"
#include "named_rows.h"

namespace kestrin::config {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

// Every key has its own value, so two fields swapped in reading would show. The text ends in a
// newline inside [settings]: a key appended by a test belongs to that table until a new header
// follows.
const std::string kFullDocument = R"([session]
remembered_username = "ana"

[endpoints]
sync_url = "http://sync.test:1"
releases_host = "http://releases.test:2"

[game]
server_url = "https://db.test"
auth_url = "https://auth.test"
database_name = "db-name"

[settings]
download_dir = "/games/dunmere"
language = "en_US"
)";

// The record kFullDocument must parse to. The values are matched by position, so both this and the
// document have to follow the member order of SessionFile.
SessionFile full_record() {
    return {{"ana"},
            {"http://sync.test:1", "http://releases.test:2"},
            {"https://db.test", "https://auth.test", "db-name"},
            {"/games/dunmere", "en_US"}};
}

// ---- Where the file lives ----

struct PathCase {
    const char* name;
    std::optional<std::string> kestrin_config;  // "{tmp}" stands for the test folder
    // Nothing means unset, which is different from an empty string: an empty APPDATA still gives
    // the relative path dunmere/session.toml.
    std::optional<std::string> appdata;
    std::optional<std::string> expected;  // nothing: no path
};

// The row's name, not its bytes, in test listings and failures.
void PrintTo(const PathCase& row, std::ostream* out) {
    *out << row.name;
}

// KESTRIN_CONFIG comes first unless it is blank, and the blanks include U+3000 and U+00A0.
// Blankness is only a test: a padded value is used with its spaces. APPDATA comes next, even when
// empty.
const std::vector<PathCase> PATH_CASES = {
    {"explicit file", "{tmp}/mine.toml", "{tmp}/appdata", "{tmp}/mine.toml"},
    {"blank KESTRIN_CONFIG", "   ", "{tmp}/appdata", "{tmp}/appdata/dunmere/session.toml"},
    {"Unicode-blank KESTRIN_CONFIG", "\t\u3000\u00A0", "{tmp}/appdata",
     "{tmp}/appdata/dunmere/session.toml"},
    {"empty KESTRIN_CONFIG", "", "{tmp}/appdata", "{tmp}/appdata/dunmere/session.toml"},
    {"padded KESTRIN_CONFIG untrimmed", "  {tmp}/mine.toml ", std::nullopt, "  {tmp}/mine.toml "},
    {"empty APPDATA is relative", std::nullopt, "", "dunmere/session.toml"},
    {"nothing set", std::nullopt, std::nullopt, std::nullopt},
};

class ConfigPath : public ConfigTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(ConfigPath, FollowsVariablesInOrder) {
    const PathCase& c = GetParam();
    // Unsets explicitly when the row holds nothing, so a row never depends on what the variable
    // held before.
    c.kestrin_config ? env.set("KESTRIN_CONFIG", expand(*c.kestrin_config))
                     : env.unset("KESTRIN_CONFIG");
    c.appdata ? env.set("APPDATA", expand(*c.appdata)) : env.unset("APPDATA");
    const auto path = config_path();
    if (c.expected) {
        ASSERT_TRUE(path.has_value());
        // The expected text goes through the overload of shown() that expands "{tmp}", while the
        // actual path goes through the one that only adjusts separators.
        EXPECT_EQ(shown(*path), shown(*c.expected));
    } else {
        EXPECT_FALSE(path.has_value());
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ConfigPath, ::testing::ValuesIn(PATH_CASES), testing::RowName{});

#ifndef _WIN32
// Where APPDATA is unset, an absolute XDG_CONFIG_HOME decides, then HOME with .config below it.
// The steps share one environment, so each depends on what the previous ones left set.
TEST_F(ConfigTest, ConfigPathWithoutAppdataUsesXdgLocations) {
    const std::string home = text(dir / "home");
    env.set("HOME", home);
    env.set("XDG_CONFIG_HOME", text(dir / "xdg"));
    EXPECT_EQ(config_path(), dir / "xdg" / "dunmere" / "session.toml");

    // Empty, blank and relative values are passed over in favour of HOME; a relative one would
    // otherwise make the location depend on the working folder.
    for (const char* ignored : {"", "  ", "relative/config"}) {
        SCOPED_TRACE(ignored);
        env.set("XDG_CONFIG_HOME", ignored);
        EXPECT_EQ(config_path(), dir / "home" / ".config" / "dunmere" / "session.toml");
    }

    // APPDATA outranks HOME on this platform too.
    env.set("APPDATA", text(dir / "appdata"));
    EXPECT_EQ(config_path(), dir / "appdata" / "dunmere" / "session.toml");

    env.unset("APPDATA");
    // XDG_CONFIG_HOME still holds "relative/config" from the loop, which does not count, so a
    // blank HOME leaves no place at all.
    env.set("HOME", " ");
    EXPECT_FALSE(config_path().has_value());

    // A value that is not UTF-8 counts as not set.
    env.set("HOME", home);
    // APPDATA is unset again by now, so passing over this value leads on to HOME.
    env.set("KESTRIN_CONFIG", "/tmp/\xff.toml");
    EXPECT_EQ(config_path(), dir / "home" / ".config" / "dunmere" / "session.toml");
}
#endif

// ---- The template ----

std::string expected_template() {
    // The prefix brings the opening quote and this adds the closing one: "#language = \"" with
    // en_US gives #language = "en_US".
    const auto line = [](std::string_view prefix, std::string_view value) {
        return std::string(prefix) + std::string(value) + "\"";
    };
    // The wording is spelled out here, so an unintended change to the template fails the test,
    // while the default values come from the shared constants. Table headers are live and keys are
    // commented out, which is why the file parses yet sets nothing.
    const std::vector<std::string> lines = {
        "# Kestrin launcher configuration.",
        "# Uncomment and edit any value to override it. Precedence for each setting:",
        "#   environment variable  >  this file  >  built-in default (shown below).",
        "# Set KESTRIN_CONFIG to read/write a different file instead of this one (used by",
        "# the \"Kestrin Launcher (DEV)\" entry to run against local servers).",
        "",
        "[session]",
        "# Username remembered from the last login (managed automatically).",
        "#remembered_username = \"\"",
        "",
        "# Where the launcher downloads updates from.",
        "[endpoints]",
        "# Manifest + game data packs (env: SYNC_URL).",
        line("#sync_url = \"", DEFAULT_SYNC_URL),
        "# Game-client release archives (env: RELEASES_HOST).",
        line("#releases_host = \"", DEFAULT_RELEASES_HOST),
        "",
        "# Network settings forwarded to the game client as CLI arguments on launch.",
        "[game]",
        "# SpacetimeDB server (env: DUNMERE_SERVER_URL -> --server-url).",
        line("#server_url = \"", DEFAULT_SERVER_URL),
        "# Auth service base URL (env: DUNMERE_AUTH_URL). Used both for the launcher login",
        "# ({auth_url}/login) and forwarded to the game as --auth-url. Its issuer must",
        "# match what the SpacetimeDB server accepts.",
        line("#auth_url = \"", DEFAULT_AUTH_URL),
        "# Database name (env: DUNMERE_DATABASE -> --database).",
        line("#database_name = \"", DEFAULT_DATABASE_NAME),
        "",
        "# User settings, also editable from the launcher's in-app settings view.",
        "[settings]",
        "# Root folder for game downloads: data packs go to <dir>/data and the game",
        "# client to <dir>/client. Default: ~/.local/share/dunmere (Linux) or",
        "# %APPDATA%\\dunmere (Windows).",
        "#download_dir = \"\"",
        "# Game language, forwarded on launch as --locale. One of: en_US, es_ES.",
        line("#language = \"", DEFAULT_LANGUAGE),
    };
    std::string text;
    // The last line gets its newline too, so the 36 entries give the 36 newlines counted in the
    // next test.
    for (const auto& l : lines) text += l + "\n";
    return text;
}

TEST_F(ConfigTest, MissingFileGetsTheTemplateWhichSetsNothing) {
    env.set("APPDATA", text(dir / "appdata"));
    ensure_config_exists();

    const auto path = dir / "appdata" / "dunmere" / "session.toml";
    const std::string written = read_text(path);
    EXPECT_EQ(written, expected_template());
    EXPECT_EQ(written, config_template());
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 36);
    // Line ends must be a bare newline on every platform, with no carriage return added by
    // text-mode output.
    EXPECT_EQ(written.find('\r'), std::string::npos);
    // The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass
    // as below 0x80.
    EXPECT_TRUE(std::all_of(written.begin(), written.end(),
                            [](char c) { return static_cast<unsigned char>(c) < 0x80; }));

    // An untouched template reads like no configuration, so the getters below fall through to the
    // built-in defaults.
    EXPECT_EQ(read_config_file(), SessionFile{});
    EXPECT_EQ(sync_url(), DEFAULT_SYNC_URL);
    EXPECT_EQ(language(), DEFAULT_LANGUAGE);
}

TEST_F(ConfigTest, ExistingEntryIsNeverReplacedByTheTemplate) {
    env.set("KESTRIN_CONFIG", text(config_file()));
    // Existence alone decides: an empty file and one that is not TOML are left alone just like a
    // valid one.
    for (const std::string content :
         {"", "[session]\nremembered_username = \"x\"\n", "not toml ["}) {
        write_text(config_file(), content);
        ensure_config_exists();
        EXPECT_EQ(read_text(config_file()), content);
    }
    fs::remove(config_file());
    // A folder at the path also counts as an existing entry, and nothing may be put inside it.
    fs::create_directory(config_file());
    ensure_config_exists();
    EXPECT_TRUE(fs::is_directory(config_file()));
    EXPECT_TRUE(fs::is_empty(config_file()));

    // A link that leads nowhere is something there too.
    fs::remove(config_file());
    std::error_code ec;
    fs::create_symlink(dir / "elsewhere.toml", config_file(), ec);
    // Creating links can be refused, for instance on Windows without the privilege. The checks
    // above have already run by then, so only the link part is skipped.
    if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
    ensure_config_exists();
    // symlink_status looks at the link itself, whereas exists would follow it and report the
    // dangling link as missing.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(config_file())));
    // Writing through the link would have created its target.
    EXPECT_FALSE(fs::exists(dir / "elsewhere.toml"));
}

TEST_F(ConfigTest, WithoutAPathNothingIsReadOrWritten) {
    const ScopedCurrentPath cwd(dir.path());  // a stray relative write would land here
    // With no variable set there is no path, so creating the template, writing a session and
    // saving a change must all return quietly.
    ensure_config_exists();
    write_session("ana", true);
    save_session_file([](SessionFile& file) { file.settings.language = "en_US"; });
    EXPECT_FALSE(config_path().has_value());
    EXPECT_EQ(read_config_file(), SessionFile{});
    EXPECT_FALSE(read_session().has_value());
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// ---- Reading ----

struct ReadCase {
    const char* name;
    std::string document;
    // An empty record here stands for a document that is refused as a whole.
    SessionFile expected;
};

void PrintTo(const ReadCase& row, std::ostream* out) {
    *out << row.name;
}

// Unknown keys and tables of any type are ignored, but one known key or table of the wrong type
// blanks everything. In "language is a number" the valid name "a" is lost as well. Syntax errors,
// duplicate keys and bytes that are not UTF-8 do the same, even inside a comment.
std::vector<ReadCase> read_cases() {
    SessionFile without_game = full_record();
    without_game.game = {};
    SessionFile only_session;
    // The padding is part of the value: reading does not trim.
    only_session.session.remembered_username = "  ana  ";

    std::string no_game = kFullDocument;
    // Cuts from "[game]" up to but not including "[settings]", the length being the difference of
    // the two positions. It relies on [game] coming directly before [settings] in the document.
    no_game.erase(no_game.find("[game]"), no_game.find("[settings]") - no_game.find("[game]"));
    std::string number_for_string = kFullDocument;
    // Nine characters are the seven of db-name and its two quotes, so the line becomes
    // database_name = 42, an integer.
    number_for_string.replace(number_for_string.find("\"db-name\""), 9, "42");

    return {
        {"all eight keys", kFullDocument, full_record()},
        {"missing table", no_game, without_game},
        {"unknown tables and keys of any type",
         kFullDocument + "extra_key = 5\n[extra]\nlist = [1, 2]\n[extra.nested]\nflag = true\n",
         full_record()},
        {"unknown key inside a named table",
         "[session]\nremembered_username = \"  ana  \"\nage = 3\n", only_session},
        {"inline table", "session = { remembered_username = \"  ana  \" }\n", only_session},
        {"empty file", "", {}},
        {"number for a string", number_for_string, {}},
        {"language is a number",
         "[settings]\nlanguage = 5\n[session]\nremembered_username = \"a\"\n",
         {}},
        {"boolean for a string", "[endpoints]\nsync_url = true\n", {}},
        {"array for a string", "[game]\nauth_url = [\"a\"]\n", {}},
        {"string for a table", "game = \"x\"\n[session]\nremembered_username = \"a\"\n", {}},
        {"array of tables for a table", "[[session]]\nremembered_username = \"a\"\n", {}},
        {"table for a string", "[session.remembered_username]\nx = \"a\"\n", {}},
        {"not TOML", "this is = not [toml\n", {}},
        {"unclosed header with a brace", "[session]\nremembered_username = \"a\"\n[{\n", {}},
        {"accented bare value",
         "[session]\nremembered_username = \"a\"\n[game]\na = \xc3\xa9\n",
         {}},
        {"duplicate key",
         "[session]\nremembered_username = \"a\"\nremembered_username = \"b\"\n",
         {}},
        {"invalid UTF-8 in a comment", "# caf\xe9\n[session]\nremembered_username = \"a\"\n", {}},
        {"invalid UTF-8 in a value", "[session]\nremembered_username = \"\xff\"\n", {}},
    };
}

// Joins the temporary folder and clean environment of ConfigTest with one ReadCase for each run.
class ReadConfigFile : public ConfigTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadConfigFile, ParsesRecordsAndBlanksBadFiles) {
    env.set("KESTRIN_CONFIG", text(config_file()));
    write_text(config_file(), GetParam().document);
    EXPECT_EQ(read_config_file(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, ReadConfigFile, ::testing::ValuesIn(read_cases()),
                         testing::RowName{});

TEST_F(ConfigTest, FolderAtTheConfigPathReadsEmpty) {
    env.set("KESTRIN_CONFIG", text(config_file()));
    // The path exists but cannot be read as a file, which must give the same empty result as a
    // missing one.
    fs::create_directory(config_file());
    EXPECT_EQ(read_config_file(), SessionFile{});
    EXPECT_FALSE(read_session().has_value());
}

// Only an empty name counts as no session. Three spaces are a name, and the blanks around " ana "
// stay.
TEST_F(ConfigTest, ReadSessionReturnsAnyNonEmptyName) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"", std::nullopt}, {"   ", "   "}, {" ana ", " ana "}, {"Íñigo", "Íñigo"}};
    for (const auto& [stored, expected] : cases) {
        // Overwrites the same file each round, so a value remembered from an earlier read would
        // fail the next comparison.
        write_config("[session]\nremembered_username = \"" + stored + "\"\n");
        EXPECT_EQ(read_session(), expected);
    }
}

// ---- Saving ----

// Every table and key appears once, in the declared order.
void expect_declared_layout(const std::string& document) {
    const std::vector<std::string> order = {"[session]",     "remembered_username",
                                            "[endpoints]",   "sync_url",
                                            "releases_host", "[game]",
                                            "server_url",    "auth_url",
                                            "database_name", "[settings]",
                                            "download_dir",  "language"};
    std::size_t previous = 0;
    for (const auto& item : order) {
        // Each search starts where the last match ended, which enforces the order: "[session]"
        // found at 0 puts the search for remembered_username at 9. Keys with empty values have to
        // be written as well, or the search fails.
        const auto at = document.find(item, previous);
        // A fatal failure here leaves only this helper; the calling test carries on.
        ASSERT_NE(at, std::string::npos) << item << " missing or out of order in\n" << document;
        previous = at + item.size();
    }
    // Looks for the character anywhere in the document, so callers must not save a value that
    // contains '#'.
    EXPECT_EQ(document.find('#'), std::string::npos) << "comments written:\n" << document;
}

TEST_F(ConfigTest, FirstSaveReplacesTheTemplateWithAPlainDocument) {
    env.set("APPDATA", text(dir / "appdata"));
    ensure_config_exists();
    // With false the name is not stored, yet the file is still rewritten. The record therefore
    // stays empty while the template's comments disappear.
    write_session("ana", false);

    const std::string saved = read_text(dir / "appdata" / "dunmere" / "session.toml");
    expect_declared_layout(saved);
    EXPECT_EQ(read_config_file(), SessionFile{});
}

TEST_F(ConfigTest, SaveKeepsHandWrittenValuesAndDropsUnknownTables) {
    write_config(
        "# mine\n[endpoints]\nsync_url = \"http://mine.test:9\"\n"
        "[extra]\nkeep = \"no\"\n[game]\nbogus = 1\n");
    // Only what SessionFile holds survives the rewrite: the hand-written sync_url stays, while the
    // comment, the [extra] table and the bogus key inside the known [game] table go.
    write_session("  ana  ", true);

    SessionFile expected;
    expected.session.remembered_username = "  ana  ";
    expected.endpoints.sync_url = "http://mine.test:9";
    EXPECT_EQ(read_config_file(), expected);
    const std::string saved = read_text(config_file());
    expect_declared_layout(saved);
    EXPECT_EQ(saved.find("extra"), std::string::npos);
    EXPECT_EQ(saved.find("bogus"), std::string::npos);

    // Not remembering also clears the name stored by the previous save, and leaves the other
    // values alone.
    write_session("bruno", false);
    expected.session.remembered_username.clear();
    EXPECT_EQ(read_config_file(), expected);
    // The old file could be parsed, so no copy is set aside, although unknown entries were
    // dropped.
    EXPECT_FALSE(fs::exists(dir / "session.toml.bak"));
}

TEST_F(ConfigTest, SavedValuesReadBackExactly) {
    env.set("KESTRIN_CONFIG", text(config_file()));
    // Covers what TOML strings must escape or quote with care: both quote kinds, backslashes, a
    // leading newline, control characters and a lone "\r\n". The NUL entry needs its length of 8,
    // because building it from the literal alone would stop after "nul".
    const std::vector<std::string> values = {"it's",
                                             "say \"hi\"",
                                             "C:\\Games\\Dunmere",
                                             "line\nbreak",
                                             "\nleading break",
                                             "trailing\n",
                                             "tab\there",
                                             "'''\"\"\"",
                                             "  padded  ",
                                             "ñandú — ü 🎮",
                                             std::string("nul\0byte", 8),
                                             "\x7f\x01\x1b",
                                             "\r\n"};
    for (const auto& value : values) {
        SCOPED_TRACE(value);
        save_session_file([&](SessionFile& file) {
            file.game.database_name = value;
            // Doubling the value puts its last character directly before its first, so
            // "trailing\n" also gets a newline in the middle of the text.
            file.settings.download_dir = value + value;
        });
        const auto back = read_config_file();
        EXPECT_EQ(back.game.database_name, value);
        EXPECT_EQ(back.settings.download_dir, value + value);
    }
}

TEST_F(ConfigTest, ValueThatIsNotUtf8IsNotSaved) {
    write_config(kFullDocument);
    // 0xe9 opens a three-byte UTF-8 sequence, but nothing follows it here. The save is given up
    // before the file is touched, so even its layout stays byte for byte.
    write_session("caf\xe9", true);
    EXPECT_EQ(read_text(config_file()), kFullDocument);

    SessionFile bad = full_record();
    bad.game.auth_url = "\xff";
    // One bad field makes the whole record impossible to serialize; the intact record below shows
    // that the field is the cause.
    EXPECT_FALSE(serialize_session_file(bad).has_value());
    EXPECT_TRUE(serialize_session_file(full_record()).has_value());
}

TEST_F(ConfigTest, SaveOverABrokenFileKeepsItsBytesAside) {
    // The header is never closed, so the whole text fails to parse, including the lines that look
    // fine.
    const std::string broken = "[session\nremembered_username = \"ana\"\nsync_url = \"mine\"\n";
    write_config(broken);
    write_session("ana", true);

    SessionFile expected;
    expected.session.remembered_username = "ana";
    // Nothing is salvaged from the broken text: sync_url is empty in the new file, and "mine"
    // lives on only in the copy.
    EXPECT_EQ(read_config_file(), expected);
    EXPECT_EQ(read_text(dir / "session.toml.bak"), broken);

    // No copy, no save: the hand-written file stays as it is.
    fs::remove(dir / "session.toml.bak");
    // A folder under the copy's name makes the copy impossible.
    fs::create_directory(dir / "session.toml.bak");
    // The earlier save left a valid file here, so the broken text has to be put back first.
    write_config(broken);
    write_session("bruno", true);
    EXPECT_EQ(read_text(config_file()), broken);
}

TEST_F(ConfigTest, SaveIntoAnUnwritablePlaceIsIgnored) {
    // A file where a folder should be: neither the folder nor the file can be made.
    write_text(dir / "blocker", "x");
    env.set("KESTRIN_CONFIG", text(dir / "blocker" / "sub" / "session.toml"));
    // Neither call may throw, since an exception escaping here would fail the test.
    write_session("ana", true);
    ensure_config_exists();
    EXPECT_EQ(read_text(dir / "blocker"), "x");

    // A folder at the path stays a folder, with nothing left beside it.
    env.set("KESTRIN_CONFIG", text(config_file()));
    fs::create_directory(config_file());
    write_session("ana", true);
    EXPECT_TRUE(fs::is_directory(config_file()));
    std::vector<fs::path> entries(fs::directory_iterator(dir.path()), fs::directory_iterator());
    // The two entries are blocker and the session.toml folder; a leftover temporary file or copy
    // would make a third.
    EXPECT_EQ(entries.size(), 2u);
}

TEST_F(ConfigTest, SaveCreatesMissingFolders) {
    // None of new, appdata and dunmere exists yet, so the save has to create the whole chain.
    env.set("APPDATA", text(dir / "new" / "appdata"));
    write_session("ana", true);
    EXPECT_EQ(read_session(), "ana");
    EXPECT_TRUE(fs::is_regular_file(dir / "new" / "appdata" / "dunmere" / "session.toml"));
}

#ifndef _WIN32
TEST_F(ConfigTest, SaveThroughASymbolicLinkKeepsTheLink) {
    write_text(dir / "real" / "session.toml", kFullDocument);
    fs::create_symlink(dir / "real" / "session.toml", config_file());
    env.set("KESTRIN_CONFIG", text(config_file()));

    write_session("bruno", true);
    // Replacing the file by a rename onto the link's own path would leave a regular file here and
    // the real document unchanged.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(config_file())));
    SessionFile expected = full_record();
    expected.session.remembered_username = "bruno";
    // Reads through the surviving link, so the linked file must hold the new name next to its
    // seven other values.
    EXPECT_EQ(read_config_file(), expected);
}
#endif

}  // namespace
}  // namespace kestrin::config
