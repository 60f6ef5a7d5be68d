// A stand-in launcher for the self-update tests. It runs the start-up hook,
// then logs its start (with the marker file shipped beside it, which tells
// the packaged versions apart), checks for an update against
// KESTRIN_UPDATE_TEST_HOST when set, logging every status text, and logs its end.
// Log lines go to KESTRIN_UPDATE_TEST_LOG, one write each. When
// KESTRIN_UPDATE_TEST_CWD is set, that file receives "{marker} {working folder}".
// With KESTRIN_UPDATE_TEST_TRUSTED_KEY ("ed25519:..."), the feed must be signed by it.
// The build whose marker is KESTRIN_UPDATE_TEST_FAILING_MARKER ends at once with status 3.
// The build whose marker is KESTRIN_UPDATE_TEST_HOLD_MARKER logs "held {marker} {process id}"
// and waits (two minutes at most) for the file KESTRIN_UPDATE_TEST_HOLD_FILE before its check.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "config/settings.h"
#include "platform/process.h"
#include "update/self_update.h"

namespace {

void log_line(const std::string& line) {
    const char* log = std::getenv("KESTRIN_UPDATE_TEST_LOG");
    if (log == nullptr) return;
    if (std::FILE* out = std::fopen(log, "ab")) {
        const std::string text = line + "\n";
        std::fwrite(text.data(), 1, text.size(), out);
        std::fclose(out);
    }
}

std::string marker() {
    const auto program = kestrin::platform::current_executable();
    if (!program) return "?";
    std::ifstream in(program->parent_path() / "marker.txt");
    std::string text;
    std::getline(in, text);
    return text.empty() ? "-" : text;
}

}  // namespace

int main(int argc, char** argv) {
    kestrin::update::run_startup_hook(argc, argv);

    const std::string me = marker();
    std::string arguments;
    for (int i = 1; i < argc; ++i) arguments += std::string(" ") + argv[i];
    log_line("start " + me + arguments);
    // A build that cannot get going: it ends before it has done anything.
    if (const char* failing = std::getenv("KESTRIN_UPDATE_TEST_FAILING_MARKER");
        failing != nullptr && me == failing) {
        log_line("crash " + me);
        return 3;
    }
    if (const char* cwd_file = std::getenv("KESTRIN_UPDATE_TEST_CWD")) {
        std::error_code ec;
        std::ofstream(cwd_file, std::ios::trunc)
            << me << " " << std::filesystem::current_path(ec).string();
    }
    // A launcher that has started but not got as far as its check yet.
    if (const char* held = std::getenv("KESTRIN_UPDATE_TEST_HOLD_MARKER");
        held != nullptr && me == held) {
        log_line("held " + me + " " + std::to_string(kestrin::platform::current_process_id()));
        const char* release = std::getenv("KESTRIN_UPDATE_TEST_HOLD_FILE");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        std::error_code ec;
        while (release != nullptr && !std::filesystem::exists(release, ec) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    if (const char* host = std::getenv("KESTRIN_UPDATE_TEST_HOST")) {
        const auto status = [&](const std::string& text) { log_line("status " + me + " " + text); };
        // As the launcher's shell does: the download root from the settings.
        const kestrin::update::UpdateSettings settings{host, kestrin::config::install_root()};
        if (const char* key = std::getenv("KESTRIN_UPDATE_TEST_TRUSTED_KEY")) {
            kestrin::signing::Trust trust;
            if (auto parsed = kestrin::signing::parse_public_key(key))
                trust.keys.push_back(*parsed);
            kestrin::update::check_and_apply(settings, status, trust);
        } else {
            kestrin::update::check_and_apply(settings, status);
        }
    }
    log_line("end " + me);
    return 0;
}
