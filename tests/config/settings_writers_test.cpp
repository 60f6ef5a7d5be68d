/*
 * Checks the functions that change the config: write_download_dir, which validates a folder,
 * creates it and then saves it, and write_language, which replaces one key. The failure tests
 * compare the config file byte for byte with kSaved and count the entries of the test folder, so a
 * partial save or a stray folder shows. The success tests read the file back and check that
 * unrelated keys survive. A failed save is not an error for write_download_dir, but a folder that
 * cannot be created or written is.
 */
#include "config/settings_writers.h"

#include <vector>

#include "config/session_file.h"
#include "config/settings.h"
#include "config_fixture.h"
#include "small_disk.h"

namespace kestrin::config {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

// Only this prefix is fixed; the text after it comes from the system and differs between
// platforms, so the tests check just that there is some.
constexpr std::string_view kCannotCreate = "No se pudo crear la carpeta: ";

// Holds keys in two tables besides the one being written, so the tests can tell an update from a
// rewrite that drops the rest. The single quotes also help: output in another quoting style would
// differ from this text.
const std::string kSaved =
    "[settings]\ndownload_dir = 'old'\nlanguage = 'en_US'\n[game]\nauth_url = 'https://a.test'\n";

TEST_F(ConfigTest, DownloadDirRejectsBlankAndRelativeInputWithoutSavingOrCreating) {
    write_config(kSaved);
    const ScopedCurrentPath cwd(dir.path());  // relative folders would appear here
    struct Case {
        std::string input;
        std::string message;
    };
    // The input is trimmed before it is judged: Unicode blanks alone give the empty-path message,
    // and "  games/dunmere " is still relative. On Windows a path needs both a drive and a root to
    // be absolute, so "\\games" and "C:games" are refused.
    std::vector<Case> cases = {
        {"", "La ruta no puede estar vacía"},
        {"   ", "La ruta no puede estar vacía"},
        {"\t\u3000\u00A0\n", "La ruta no puede estar vacía"},
        {"games", "La ruta debe ser absoluta"},
        {"  games/dunmere ", "La ruta debe ser absoluta"},
        {"./games", "La ruta debe ser absoluta"},
#ifdef _WIN32
        {"\\games", "La ruta debe ser absoluta"},
        {"C:games", "La ruta debe ser absoluta"},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto result = write_download_dir(c.input);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.message);
        EXPECT_EQ(read_text(config_file()), kSaved);
    }
    // A default-constructed directory_iterator is the end marker, so this lists the direct
    // children of the test folder.
    std::vector<fs::path> entries(fs::directory_iterator(dir.path()), fs::directory_iterator());
    EXPECT_EQ(entries.size(), 1u);  // session.toml only
}

// Three ways creation fails: the path is a regular file, it lies below a regular file, or it holds
// a lone 0xE9 byte.
TEST_F(ConfigTest, DownloadDirThatCannotBeCreatedReportsTheSystemError) {
    write_config(kSaved);
    write_text(dir / "a-file", "keep");
    const std::vector<std::string> inputs = {
        text(dir / "a-file"), text(dir / "a-file" / "below"),
        text(dir.path()) + "/caf\xe9",  // not UTF-8: could be neither saved nor shown
    };
    for (const auto& input : inputs) {
        SCOPED_TRACE(input);
        const auto result = write_download_dir(input);
        ASSERT_FALSE(result.has_value());
        EXPECT_TRUE(result.error().starts_with(kCannotCreate)) << result.error();
        EXPECT_GT(result.error().size(), kCannotCreate.size()) << "no system text";
        EXPECT_EQ(read_text(config_file()), kSaved);
    }
    EXPECT_EQ(read_text(dir / "a-file"), "keep");
    std::vector<fs::path> entries(fs::directory_iterator(dir.path()), fs::directory_iterator());
    // The config file and a-file. A third entry would mean that the folder with the invalid name
    // was created after all.
    EXPECT_EQ(entries.size(), 2u);
}

// A folder that exists but takes no files (a read-only disk, which stops root
// too) would only fail the next sync: it is refused here, and not saved.
TEST_F(ConfigTest, DownloadDirThatCannotBeWrittenIsRefused) {
    // Mounting a small disk may be impossible on the machine running the test; then the test is
    // skipped, not failed.
    testing::SmallDisk read_only(64 * 1024, testing::SmallDisk::Mode::read_only);
    if (!read_only.mounted()) GTEST_SKIP() << read_only.skip_reason();
    write_config(kSaved);
    const auto result = write_download_dir(text(read_only.path()));
    ASSERT_FALSE(result.has_value());
    // The folder exists, so the message is about writing and not the kCannotCreate one.
    EXPECT_TRUE(result.error().starts_with("No se puede escribir en la carpeta: "))
        << result.error();
    EXPECT_EQ(read_text(config_file()), kSaved);
}

TEST_F(ConfigTest, DownloadDirIsTrimmedCreatedAndSaved) {
    write_config(kSaved);
    const auto folder = dir / "games" / "deep" / "dunmere";
    // Spaces, a tab and an ideographic space surround the path, and none of the three folder
    // levels exists yet. The saved text must be the trimmed path.
    ASSERT_TRUE(write_download_dir(" \t" + text(folder) + "\u3000 ").has_value());

    EXPECT_TRUE(fs::is_directory(folder));
    const auto saved = read_config_file();
    EXPECT_EQ(saved.settings.download_dir, text(folder));
    EXPECT_EQ(saved.settings.language, "en_US");
    EXPECT_EQ(saved.game.auth_url, "https://a.test");
    EXPECT_EQ(download_dir_display(), text(folder));
}

// Creating a folder that is already there has to count as success, and what it holds must stay.
TEST_F(ConfigTest, ExistingDownloadDirIsSavedWithItsContentUntouched) {
    write_config(kSaved);
    write_text(dir / "games" / "data" / "pack.bin", "pack");
    ASSERT_TRUE(write_download_dir(text(dir / "games")).has_value());
    EXPECT_EQ(read_config_file().settings.download_dir, text(dir / "games"));
    EXPECT_EQ(read_text(dir / "games" / "data" / "pack.bin"), "pack");
}

// No write_config call here, so there is nowhere to save. The call still succeeds, but the choice
// is not remembered: install_root stays without a value afterwards.
TEST_F(ConfigTest, DownloadDirWithoutConfigPathCreatesTheFolderOnly) {
    const auto folder = dir / "games";
    ASSERT_TRUE(write_download_dir(text(folder)).has_value());
    EXPECT_TRUE(fs::is_directory(folder));
    std::vector<fs::path> entries(fs::directory_iterator(dir.path()), fs::directory_iterator());
    EXPECT_EQ(entries.size(), 1u);
    EXPECT_FALSE(install_root().has_value());
    EXPECT_EQ(download_dir_display(), "");
}

TEST_F(ConfigTest, DownloadDirSucceedsWhenOnlyTheSaveFails) {
    write_text(dir / "blocker", "x");
    // The config path lies below a regular file, so no save can succeed there.
    env.set("KESTRIN_CONFIG", text(dir / "blocker" / "session.toml"));
    ASSERT_TRUE(write_download_dir(text(dir / "games")).has_value());
    EXPECT_TRUE(fs::is_directory(dir / "games"));
}

TEST_F(ConfigTest, WriteLanguageSavesTheCodeAndKeepsTheRest) {
    write_config(kSaved);
    // es_ES is also what language() returns when nothing valid is stored, so that check alone
    // would pass without a save. The raw field read below and the later switch to en_US settle it.
    write_language("es_ES");
    EXPECT_EQ(language(), "es_ES");
    const auto saved = read_config_file();
    EXPECT_EQ(saved.settings.language, "es_ES");
    EXPECT_EQ(saved.settings.download_dir, "old");
    EXPECT_EQ(saved.game.auth_url, "https://a.test");
    write_language("en_US");
    EXPECT_EQ(language(), "en_US");
}

}  // namespace
}  // namespace kestrin::config
