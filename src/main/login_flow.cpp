#include "login_flow.h"

#include <system_error>
#include <thread>

#include "auth/login.h"
#include "config/session_file.h"
#include "config/settings.h"
#include "launcher/launch.h"
#include "platform/diagnostics.h"
#include "process_exit.h"
#include "readable_message.h"

namespace kestrin::shell {
namespace {

// Read at each start, like everything the settings page can change.
launcher::GameSettings game_settings() {
    return {
        .executable = config::game_executable(),
        .server_url = config::server_url(),
        .auth_url = config::auth_url(),
        .database_name = config::database_name(),
        .language = config::language(),
        .download_root = config::install_root(),
    };
}

void show_failure(AppWindow& window, const std::string& message, bool offer_repair) {
    window.set_is_loading(false);
    window.set_status_is_error(true);
    window.set_status_offers_repair(offer_repair);
    window.set_status_message(readable_message(message));
}

// The worker owns its copies of the user name and password; they go when it ends.
void run_login_worker(WeakWindow window, EventLoopPoster poster, std::string user,
                      std::string password) {
    Expected<std::string> outcome = auth::login(config::auth_url(), user, password);
    // The password leaves this thread in no message.
    if (!outcome) outcome = fail(readable_message(outcome.error(), password));
    poster.post([window = std::move(window), outcome = std::move(outcome)] {
        handle_login_outcome(window, outcome);
    });
}

}  // namespace

void handle_login_outcome(const WeakWindow& window, const Expected<std::string>& outcome) {
    auto strong = window.upgrade();
    if (!strong) return;
    // The log says what happened, never with what: no password, no token.
    if (!outcome) {
        platform::write_diagnostic_line("[login] failed: " + readable_message(outcome.error()));
        show_failure(*strong, outcome.error(), false);
        return;
    }
    platform::write_diagnostic_line("[login] signed in");
    if (auto launched = launcher::launch_game(*outcome, game_settings()); !launched) {
        platform::write_diagnostic_line("[launch] failed: " + readable_message(launched.error()));
        // A repair brings back a deleted or damaged client; a program the
        // player named in GAME_EXECUTABLE is not the launcher's to mend.
        show_failure(*strong, launched.error(), !config::game_executable_overridden());
        return;
    }
    platform::write_diagnostic_line("[launch] game client started");
    strong->hide();
    end_process(0);
}

std::function<void(const std::string&, const std::string&)> make_login_handler(
    WeakWindow window, EventLoopPoster poster) {
    return [window = std::move(window), poster = std::move(poster)](const std::string& user,
                                                                    const std::string& password) {
        const auto strong = window.upgrade();
        const bool remember = strong ? strong->remember_me() : false;
        config::write_session(user, remember);

        poster.post([window] {
            if (auto busy = window.upgrade()) {
                busy->set_is_loading(true);
                busy->set_status_offers_repair(false);
                busy->set_status_message("");
            }
        });

        try {
            std::thread(run_login_worker, window, poster, user, password).detach();
        } catch (const std::system_error& error) {
            fail_fatally(std::string("starting the login thread: ") + error.what());
        }
    };
}

}  // namespace kestrin::shell
