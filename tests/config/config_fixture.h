#pragma once
// Every configuration test runs in its own temporary folder with every
// variable the launcher reads unset until the test sets it.

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "config/client_record.h"
#include "config/session_file.h"
#include "platform/paths.h"
#include "test_support.h"

namespace kestrin::config {

// Readable records in failure messages.
inline void PrintTo(const SessionFile& f, std::ostream* out) {
    *out << "{session: '" << f.session.remembered_username << "', endpoints: '"
         << f.endpoints.sync_url << "' '" << f.endpoints.releases_host << "', game: '"
         << f.game.server_url << "' '" << f.game.auth_url << "' '" << f.game.database_name
         << "', settings: '" << f.settings.download_dir << "' '" << f.settings.language << "'}";
}

inline void PrintTo(const ClientFile& f, std::ostream* out) {
    *out << "{version: '" << f.version << "', executable: '" << f.executable << "'}";
}

using testing::ScopedCurrentPath;

class ConfigTest : public ::testing::Test {
  protected:
    static std::string text(const std::filesystem::path& path) {
        return platform::path_display(path);
    }

    // The text with every "{tmp}" replaced by the test folder.
    std::string expand(std::string text) const {
        const std::string marker = "{tmp}";
        for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at)) {
            const std::string folder = platform::path_display(dir.path());
            text.replace(at, marker.size(), folder);
            at += folder.size();
        }
        return text;
    }

    // A path's text with the platform's preferred separators, so paths built
    // with "/" in a test compare with joined ones on every platform.
    static std::string shown(std::filesystem::path path) {
        return platform::path_display(path.make_preferred());
    }
    std::string shown(const std::string& text_with_tmp) const {
        return shown(platform::path_from_utf8(expand(text_with_tmp)));
    }

    std::filesystem::path config_file() const { return dir / "session.toml"; }

    // Points KESTRIN_CONFIG at config_file() and writes `content` there.
    void write_config(std::string_view content) {
        env.set("KESTRIN_CONFIG", text(config_file()));
        testing::write_text(config_file(), content);
    }

    testing::TempDir dir;
    testing::LauncherEnv env;
};

}  // namespace kestrin::config
