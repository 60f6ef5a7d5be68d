// The launcher's log for support: where it is, what a line looks like, how it
// stays bounded, and what "Copiar detalles" makes of it.

#include "launcher_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "config/download_root.h"
#include "platform/diagnostics.h"
#include "support_details.h"
#include "sync/run.h"
#include "test_support.h"

namespace kestrin::shell {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

TEST(LauncherLog, DiagnosticLinesGoUnderTheDownloadRootWithTheTime) {
    testing::TempDir dir;
    const auto log = std::make_shared<LauncherLog>(dir / "juegos");
    {
        const InstalledLog installed(log);
        platform::write_diagnostic_line("[sync] error (critical=true): algo");
        platform::write_diagnostic_line("[update] no update");
    }
    platform::write_diagnostic_line("[sync] after the log was uninstalled");

    const fs::path file = dir / "juegos" / "logs" / "launcher.log";
    EXPECT_EQ(log->file(), file);
    const std::string text = testing::read_text(file);
    const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}Z \[[a-z]+\] .*)");
    const auto lines = log->last_lines(10);
    ASSERT_EQ(lines.size(), 2u) << text;
    for (const auto& l : lines) EXPECT_TRUE(std::regex_match(l, line)) << l;
    EXPECT_TRUE(lines[0].ends_with(" [sync] error (critical=true): algo"));
    EXPECT_TRUE(lines[1].ends_with(" [update] no update"));
    EXPECT_THAT(log->last_lines(1), ElementsAre(lines[1]));

    // Another folder chosen: the next lines go there.
    log->set_download_root(dir / "otra");
    log->write("[settings] download folder: otra");
    EXPECT_EQ(log->last_lines(10).size(), 1u);
    EXPECT_TRUE(fs::exists(dir / "otra" / "logs" / "launcher.log"));

    // Without a download root, nowhere, and nothing fails.
    LauncherLog nowhere(std::nullopt);
    nowhere.write("[sync] lost");
    EXPECT_EQ(nowhere.file(), std::nullopt);
    EXPECT_TRUE(nowhere.last_lines(5).empty());
}

// A download root the log cannot be written under (a file where a folder
// should be): the first fallback folder that can be written takes the lines,
// says first why, and file() names it; with none, nothing is claimed.
TEST(LauncherLog, FallsBackToAFolderThatCanBeWrittenAndNamesIt) {
    testing::TempDir dir;
    testing::write_text(dir / "a file", "");
    const fs::path blocked = dir / "a file" / "juegos";
    LauncherLog log(blocked, {dir / "a file" / "too", dir / "config"});
    log.write("[launcher] v1 started");
    log.write("[sync] error (critical=true): algo");

    EXPECT_EQ(log.file(), dir / "config" / "launcher.log");
    const auto lines = log.last_lines(10);
    ASSERT_EQ(lines.size(), 3u) << testing::read_text(dir / "config" / "launcher.log");
    EXPECT_THAT(lines[0],
                ::testing::HasSubstr(" [log] " + (blocked / "logs" / "launcher.log").string() +
                                     " cannot be written ("));
    EXPECT_THAT(lines[0], ::testing::EndsWith("); the log is in " + (dir / "config").string()));
    EXPECT_TRUE(lines[1].ends_with(" [launcher] v1 started"));
    EXPECT_TRUE(lines[2].ends_with(" [sync] error (critical=true): algo"));

    // A folder that can be written again takes the next lines.
    log.set_download_root(dir / "juegos");
    log.write("[settings] download folder: juegos");
    EXPECT_EQ(log.file(), dir / "juegos" / "logs" / "launcher.log");
    EXPECT_EQ(log.last_lines(10).size(), 1u);

    LauncherLog nowhere(blocked, {dir / "a file" / "too"});
    nowhere.write("[sync] lost");
    EXPECT_EQ(nowhere.file(), std::nullopt);
}

TEST(LauncherLog, OldLinesRotateIntoAFewBoundedFiles) {
    testing::TempDir dir;
    LauncherLog log(dir.path());
    const std::string filler(1000, 'x');
    const std::size_t lines = 4 * MAX_LOG_BYTES / filler.size();
    for (std::size_t i = 0; i < lines; ++i) log.write("[sync] " + std::to_string(i) + " " + filler);

    const config::DownloadRoot root{dir.path()};
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir / "logs")) files.push_back(entry.path());
    EXPECT_EQ(files.size(), 1u + KEPT_OLD_LOGS);
    for (int generation = 0; generation <= KEPT_OLD_LOGS; ++generation) {
        SCOPED_TRACE(generation);
        const auto size = fs::file_size(root.launcher_log(generation));
        EXPECT_LE(size, MAX_LOG_BYTES);
        EXPECT_GT(size, generation == 0 ? 0 : MAX_LOG_BYTES - 2 * filler.size());
    }
    // The newest line is last in launcher.log; the oldest kept open launcher.2.log.
    EXPECT_THAT(log.last_lines(1).at(0),
                ::testing::HasSubstr("[sync] " + std::to_string(lines - 1) + " "));
    EXPECT_FALSE(fs::exists(root.launcher_log(KEPT_OLD_LOGS + 1)));
}

TEST(SupportDetails, HoldTheMessageTheVersionThePlatformAndTheLogsLastLines) {
    const std::string details =
        support_details("No se puede escribir en la carpeta /j (Read-only file system).", "1.4.2",
                        fs::path("/j/logs/launcher.log"), {"a [sync] one", "b [sync] two"});
    EXPECT_EQ(details,
              "No se puede escribir en la carpeta /j (Read-only file system).\n\n"
              "Kestrin Launcher v1.4.2 · " +
                  std::string(sync::PLATFORM_KEY) +
                  "\n"
                  "Registro: /j/logs/launcher.log\n"
                  "a [sync] one\n"
                  "b [sync] two\n");
    EXPECT_THAT(support_details("m", "1", std::nullopt, {}), ::testing::HasSubstr("Registro: —\n"));
}

}  // namespace
}  // namespace kestrin::shell
