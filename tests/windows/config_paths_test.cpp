// The Windows forms of the configuration's paths, compared as the exact text
// Windows sees: separators, drive letters, network shares and the variables
// read through the wide-character API.

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/client_record.h"
#include "config/session_file.h"
#include "config/settings.h"
#include "config/settings_writers.h"
#include "platform/paths.h"
#include "test_support.h"

namespace kestrin::config {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> text(const std::optional<fs::path>& path) {
    if (!path) return std::nullopt;
    return platform::path_display(*path);
}

std::string text(const fs::path& path) {
    return platform::path_display(path);
}

// Every test runs in its own folder, which is also the working folder, with
// every variable the launcher reads unset until the test sets it.
class WindowsConfigTest : public ::testing::Test {
  protected:
    WindowsConfigTest() : previous_cwd_(fs::current_path()) { fs::current_path(dir.path()); }
    ~WindowsConfigTest() override {
        std::error_code ignored;
        fs::current_path(previous_cwd_, ignored);
    }

    int entries() const {
        return static_cast<int>(std::distance(fs::directory_iterator(dir.path()), {}));
    }

    testing::TempDir dir;
    testing::LauncherEnv env;

  private:
    fs::path previous_cwd_;
};

TEST_F(WindowsConfigTest, AppdataFoldersJoinWithBackslashes) {
    struct Case {
        std::wstring appdata;
        std::string config;
        std::string root;
    };
    const std::vector<Case> cases = {
        {L"C:\\Users\\Ana\\AppData\\Roaming",
         "C:\\Users\\Ana\\AppData\\Roaming\\dunmere\\session.toml",
         "C:\\Users\\Ana\\AppData\\Roaming\\dunmere"},
        {L"C:\\Users\\Ana\\AppData\\Roaming\\",
         "C:\\Users\\Ana\\AppData\\Roaming\\dunmere\\session.toml",
         "C:\\Users\\Ana\\AppData\\Roaming\\dunmere"},
        {L"D:\\Usuarios\\N\u00FA\u00F1ez \u4E2D",
         "D:\\Usuarios\\N\u00FA\u00F1ez \u4E2D\\dunmere\\session.toml",
         "D:\\Usuarios\\N\u00FA\u00F1ez \u4E2D\\dunmere"},
        {L"\\\\server\\profiles\\ana", "\\\\server\\profiles\\ana\\dunmere\\session.toml",
         "\\\\server\\profiles\\ana\\dunmere"},
        {L"", "dunmere\\session.toml", "dunmere"},  // relative to the working folder
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config);
        ASSERT_TRUE(SetEnvironmentVariableW(L"APPDATA", c.appdata.c_str()));
        EXPECT_EQ(text(config_path()), c.config);
        EXPECT_EQ(text(install_root()), c.root);
        EXPECT_EQ(text(client_install_dir()), c.root + "\\client");
        EXPECT_EQ(download_dir_display(), c.root);
    }
}

TEST_F(WindowsConfigTest, AppdataThatIsNotValidUtf16CountsAsUnset) {
    const std::wstring lone_surrogate = {L'C', L':', L'\\', wchar_t(0xD800)};
    ASSERT_TRUE(SetEnvironmentVariableW(L"APPDATA", lone_surrogate.c_str()));
    EXPECT_EQ(config_path(), std::nullopt);
    EXPECT_EQ(install_root(), std::nullopt);
    EXPECT_EQ(client_install_dir(), std::nullopt);
    EXPECT_EQ(download_dir_display(), "");

    // The same for the variable that names the file: APPDATA is used instead.
    const std::wstring bad_config = {L'x', wchar_t(0xDC00), L'.', L't', L'o', L'm', L'l'};
    ASSERT_TRUE(SetEnvironmentVariableW(L"KESTRIN_CONFIG", bad_config.c_str()));
    ASSERT_TRUE(SetEnvironmentVariableW(L"APPDATA", L"C:\\AppData"));
    EXPECT_EQ(text(config_path()), "C:\\AppData\\dunmere\\session.toml");
}

TEST_F(WindowsConfigTest, DownloadDirMustBeAbsoluteByTheWindowsRule) {
    const auto config = dir / "session.toml";
    env.set("KESTRIN_CONFIG", text(config));
    const std::string tmp = text(dir.path());
    ASSERT_TRUE(tmp.size() > 3 && std::isalpha(static_cast<unsigned char>(tmp[0])) &&
                tmp.substr(1, 2) == ":\\")
        << "the temporary folder should be on a drive: " << tmp;

    for (const std::string relative : {"Games", "C:Games", "\\Games", "/Games", "..\\Games"}) {
        SCOPED_TRACE(relative);
        const auto result = write_download_dir(relative);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "La ruta debe ser absoluta");
    }
    EXPECT_EQ(entries(), 0) << "nothing created or saved";

    // A drive letter, a colon and a backslash: created and saved as entered.
    const std::string games = tmp + "\\Games\\Kestrin";
    ASSERT_TRUE(write_download_dir("  " + games + " "));
    EXPECT_TRUE(fs::is_directory(dir / "Games" / "Kestrin"));
    EXPECT_EQ(read_config_file().settings.download_dir, games);
    EXPECT_EQ(download_dir_display(), games);
    EXPECT_EQ(text(client_install_dir()), games + "\\client");

    // A network share is absolute too: it gets as far as creating the folder,
    // which fails here because there is no such server.
    const auto share = write_download_dir("\\\\server\\share\\x");
    ASSERT_FALSE(share);
    EXPECT_TRUE(share.error().starts_with("No se pudo crear la carpeta: ")) << share.error();
    EXPECT_GT(share.error().size(), std::string("No se pudo crear la carpeta: ").size());
    EXPECT_EQ(read_config_file().settings.download_dir, games);
}

TEST_F(WindowsConfigTest, ClientExecutableJoinsByTheWindowsRule) {
    const std::string client = text(dir / "client");
    const fs::path folder = dir / "client";
    const std::string drive = client.substr(0, 2);
    struct Case {
        std::string executable;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"Kestrin.exe", client + "\\Kestrin.exe"},
        {"bin\\Kestrin.exe", client + "\\bin\\Kestrin.exe"},
        {"C:\\Games\\Kestrin.exe", "C:\\Games\\Kestrin.exe"},  // absolute: replaces
        {"\\\\server\\share\\Kestrin.exe", "\\\\server\\share\\Kestrin.exe"},
        {"\\Kestrin.exe", drive + "\\Kestrin.exe"},  // rooted: keeps the drive
        {"Q:Kestrin.exe", "Q:Kestrin.exe"},          // another drive: replaces
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.executable);
        write_client(folder, "1.0", c.executable);
        EXPECT_EQ(read_client(folder)->executable, c.executable);
        EXPECT_EQ(text(client_executable(folder)), c.expected);
    }
    EXPECT_TRUE(fs::is_regular_file(dir / "client" / "client.toml"));
}

}  // namespace
}  // namespace kestrin::config
