/*
 * Checks how the config getters pick a value from an environment variable, the TOML config file
 * and a built-in default. The table-driven suites turn each row into a file and an environment,
 * call the getter, and compare. Everything runs on the ConfigTest fixture, whose env, dir and
 * write_config are the only inputs the getters see, so a test sets these up before it reads.
 * Endpoints prefer a non-blank variable, then the file, then the default; languages accept only
 * exact codes; folders treat empty and blank values differently from endpoints.
 */
#include "config/settings.h"

#include <functional>
#include <optional>
#include <vector>

#include "config/defaults.h"
#include "config_fixture.h"
#include "named_rows.h"

namespace kestrin::config {
namespace {

namespace fs = std::filesystem;

// One row for resolve_endpoint. The variable is optional because an unset variable and one set to
// an empty string are different environments, though both must fall through to the file value.
struct EndpointCase {
    const char* name;
    std::optional<std::string> variable;  // nothing: unset
    std::string file_value;
    std::string expected;
};

// GoogleTest finds this overload by argument-dependent lookup, so a failing row is printed by its
// name and not as a dump of bytes.
void PrintTo(const EndpointCase& row, std::ostream* out) {
    *out << row.name;
}

const std::vector<EndpointCase> ENDPOINT_CASES = {
    {"unset, empty file: default", std::nullopt, "", "default"},
    {"unset: file value", std::nullopt, "file", "file"},
    {"unset, blank file: default", std::nullopt, "   ", "default"},
    {"unset, Unicode-blank file: default", std::nullopt, "\u00A0\u2003\t", "default"},
    {"unset: file value untrimmed", std::nullopt, " file ", " file "},
    {"variable wins", "var", "file", "var"},
    {"variable untrimmed", "var ", "file", "var "},
    {"blank variable, empty file: default", "   ", "", "default"},
    {"blank variable: file value", "   ", "file", "file"},
    {"Unicode-blank variable: file value", "\u3000\n", "file", "file"},
    {"empty variable: file value", "", "file", "file"},
};

// ConfigTest already brings the GoogleTest base class, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class ResolveEndpoint : public ConfigTest, public ::testing::WithParamInterface<EndpointCase> {};

TEST_P(ResolveEndpoint, PrefersNonBlankVariableThenFileThenDefault) {
    const EndpointCase& c = GetParam();
    // Both outcomes act on the environment, so a variable inherited from the shell cannot decide a
    // row that expects it unset.
    c.variable ? env.set("DUNMERE_AUTH_URL", *c.variable) : env.unset("DUNMERE_AUTH_URL");
    EXPECT_EQ(resolve_endpoint("DUNMERE_AUTH_URL", c.file_value, "default"), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, ResolveEndpoint, ::testing::ValuesIn(ENDPOINT_CASES),
                         testing::RowName{});

TEST_F(ConfigTest, EndpointAccessorsReadTheirOwnVariableFieldAndDefault) {
    // Ties one getter to the variable, table, key and default it must use. A new endpoint getter
    // needs a row here, which also makes its variable a decoy for the others.
    struct Accessor {
        const char* variable;
        const char* table;
        const char* key;
        std::string_view fallback;
        std::function<std::string()> read;
    };
    const std::vector<Accessor> accessors = {
        {"SYNC_URL", "endpoints", "sync_url", DEFAULT_SYNC_URL, sync_url},
        {"RELEASES_HOST", "endpoints", "releases_host", DEFAULT_RELEASES_HOST, releases_host},
        {"DUNMERE_AUTH_URL", "game", "auth_url", DEFAULT_AUTH_URL, auth_url},
        {"DUNMERE_SERVER_URL", "game", "server_url", DEFAULT_SERVER_URL, server_url},
        {"DUNMERE_DATABASE", "game", "database_name", DEFAULT_DATABASE_NAME, database_name},
    };
    // Each getter goes through four states in turn: nothing set, file only, blank variable over an
    // edited file, and variable set. The steps build on the environment left by the one before, so
    // their order matters.
    for (const auto& a : accessors) {
        SCOPED_TRACE(a.key);
        env.unset(a.variable);
        write_config("");
        EXPECT_EQ(a.read(), a.fallback);

        // Every other variable and field is set, so reading the wrong one shows.
        std::string document;
        // Writes all five keys into both tables, each with its own location as value, so
        // game.auth_url holds "game.auth_url" and endpoints.auth_url holds "endpoints.auth_url". A
        // getter that reads the right key from the wrong table therefore fails too.
        for (const char* table : {"endpoints", "game"}) {
            document += "[" + std::string(table) + "]\n";
            for (const char* key :
                 {"sync_url", "releases_host", "auth_url", "server_url", "database_name"}) {
                document += std::string(key) + " = \"" + table + "." + key + "\"\n";
            }
        }
        write_config(document);
        for (const auto& other : accessors) {
            // The string_view makes this a comparison of text; two const char* would be compared
            // by address.
            if (std::string_view(other.variable) != a.variable) env.set(other.variable, "wrong");
        }
        EXPECT_EQ(a.read(), std::string(a.table) + "." + a.key);

        // Nothing is cached: the next call sees the changed file and environment.
        env.set(a.variable, "   ");
        // The file now holds only this getter's key, and the variable is blank, so "edited" can
        // come only from a fresh read of the file.
        write_config(std::string("[") + a.table + "]\n" + a.key + " = \"edited\"\n");
        EXPECT_EQ(a.read(), "edited");
        // The trailing space must survive: the variable is tested for blankness but handed on
        // untrimmed.
        env.set(a.variable, "http://from.env:1 ");
        EXPECT_EQ(a.read(), "http://from.env:1 ");
        // The decoys must go before the next getter starts, since its first check expects the
        // default and unsets only its own variable.
        for (const auto& other : accessors) env.unset(other.variable);
        env.unset(a.variable);
    }
}

// The code must match to the letter: other case, a space on either side or an unknown code gives
// es_ES and not an error. Unlike endpoints, no stored text outside the known codes is passed
// through.
TEST_F(ConfigTest, LanguageIsEitherExactCodeOrTheDefault) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"en_US", "en_US"},  {"es_ES", "es_ES"},  {"en_us", "es_ES"}, {"EN_US", "es_ES"},
        {" en_US", "es_ES"}, {"en_US ", "es_ES"}, {"", "es_ES"},      {"fr_FR", "es_ES"}};
    for (const auto& [stored, expected] : cases) {
        SCOPED_TRACE(stored);
        write_config("[settings]\nlanguage = \"" + stored + "\"\n");
        EXPECT_EQ(language(), expected);
    }
    // A value of the wrong TOML type counts as missing, so the number 5 gives the default.
    write_config("[settings]\nlanguage = 5\n");
    EXPECT_EQ(language(), "es_ES");
}

TEST_F(ConfigTest, WindowLanguageComesOnlyFromItsVariable) {
    // The game's language in the file never reaches the window.
    write_config("[settings]\nlanguage = \"en_US\"\n");
    // Has to run before the loop sets KESTRIN_UI_LANGUAGE, because it covers the case where only
    // the file names en_US.
    EXPECT_EQ(window_language(), "es_ES");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"en_US", "en_US"},  {"es_ES", "es_ES"}, {"en_us", "es_ES"},
        {" en_US", "es_ES"}, {"", "es_ES"},      {"fr_FR", "es_ES"}};
    for (const auto& [variable, expected] : cases) {
        SCOPED_TRACE(variable);
        env.set("KESTRIN_UI_LANGUAGE", variable);
        EXPECT_EQ(window_language(), expected);
    }
}

// One row for the two folder getters. In the three inputs, nothing means that the key or variable
// is absent, while an empty string means present but empty; the rows depend on that difference.
struct FolderCase {
    const char* name;
    std::optional<std::string> download_dir;  // written to the file when set
    std::optional<std::string> appdata;       // "{tmp}" stands for the test folder
    std::optional<std::string> client_dir;    // DUNMERE_CLIENT_DIR
    std::optional<std::string> install_root;  // expected; nothing: no root
    std::optional<std::string> client;        // expected; nothing: no client folder
};

void PrintTo(const FolderCase& row, std::ostream* out) {
    *out << row.name;
}

// A blank download_dir falls back to dunmere under APPDATA, but one with text is used with its
// spaces, giving " {tmp}/games /client". APPDATA counts as soon as it is set: an empty one gives
// the relative path "dunmere". DUNMERE_CLIENT_DIR replaces only the client folder, even when empty
// or blank, and can give a client folder where there is no root.
const std::vector<FolderCase> FOLDER_CASES = {
    {"download_dir wins", "{tmp}/games", "{tmp}/appdata", std::nullopt, "{tmp}/games",
     "{tmp}/games/client"},
    {"download_dir used as written", " {tmp}/games ", "{tmp}/appdata", std::nullopt,
     " {tmp}/games ", " {tmp}/games /client"},
    {"blank download_dir", " \t ", "{tmp}/appdata", std::nullopt, "{tmp}/appdata/dunmere",
     "{tmp}/appdata/dunmere/client"},
    {"no download_dir", std::nullopt, "{tmp}/appdata", std::nullopt, "{tmp}/appdata/dunmere",
     "{tmp}/appdata/dunmere/client"},
    {"empty APPDATA", std::nullopt, "", std::nullopt, "dunmere", "dunmere/client"},
    {"client dir replaces the default", "{tmp}/games", std::nullopt, "{tmp}/client-here",
     "{tmp}/games", "{tmp}/client-here"},
    {"empty client dir is the empty path", "{tmp}/games", std::nullopt, "", "{tmp}/games", ""},
    {"blank client dir used as is", std::nullopt, std::nullopt, "  ", std::nullopt, "  "},
    {"nothing at all", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
};

class InstallFolders : public ConfigTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(InstallFolders, FollowTheirRules) {
    const FolderCase& c = GetParam();
    // The path goes in single quotes, a TOML literal string, so backslashes in a Windows path are
    // not read as escapes. Without a download_dir the whole file is empty.
    write_config(c.download_dir ? "[settings]\ndownload_dir = '" + expand(*c.download_dir) + "'\n"
                                : "");
    c.appdata ? env.set("APPDATA", expand(*c.appdata)) : env.unset("APPDATA");
    c.client_dir ? env.set("DUNMERE_CLIENT_DIR", expand(*c.client_dir))
                 : env.unset("DUNMERE_CLIENT_DIR");

    const auto root = install_root();
    const auto client = client_install_dir();
    // These two must be ASSERTs: the comparisons below dereference the expected optionals, which
    // is only valid once both sides agree on having a value.
    ASSERT_EQ(root.has_value(), c.install_root.has_value());
    ASSERT_EQ(client.has_value(), c.client.has_value());
    if (root) {
        EXPECT_EQ(shown(*root), shown(*c.install_root));
        // The display text is UTF-8, so it is turned back into a path and compared in the same
        // form as the root.
        EXPECT_EQ(shown(platform::path_from_utf8(download_dir_display())), shown(*c.install_root));
    } else {
        EXPECT_EQ(download_dir_display(), "");
    }
    if (client) {
        EXPECT_EQ(shown(*client), shown(*c.client));
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, InstallFolders, ::testing::ValuesIn(FOLDER_CASES),
                         testing::RowName{});

#ifndef _WIN32
// Covers the fallback used off Windows. Only HOME and XDG_DATA_HOME are set here, so the test
// relies on APPDATA being unset when it starts.
TEST_F(ConfigTest, InstallRootWithoutAppdataUsesXdgDataHome) {
    write_config("");
    env.set("HOME", text(dir / "home"));
    EXPECT_EQ(install_root(), dir / "home" / ".local" / "share" / "dunmere");
    // HOME is still set at this point, which shows that XDG_DATA_HOME takes precedence over it.
    env.set("XDG_DATA_HOME", text(dir / "data"));
    EXPECT_EQ(install_root(), dir / "data" / "dunmere");
    EXPECT_EQ(client_install_dir(), dir / "data" / "dunmere" / "client");
    // A blank XDG_DATA_HOME counts as unset, unlike an empty APPDATA. With HOME gone as well there
    // is nothing to build a root from.
    env.set("XDG_DATA_HOME", " ");
    env.unset("HOME");
    EXPECT_FALSE(install_root().has_value());
}
#endif

}  // namespace
}  // namespace kestrin::config
