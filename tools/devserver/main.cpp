// kestrin-devserver: a published site and a development login on loopback.

#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "command_line.h"
#include "dev_server.h"
#include "platform/paths.h"
#include "users_file.h"

namespace kestrin::tools {
namespace {

// Exit status for a wrong command line. Failures after that, such as a users file that does not
// load or a server that does not start, return 1 instead.
constexpr int kUsage = 2;

constexpr const char* kMainHelp = R"(Usage: kestrin-devserver COMMAND [OPTIONS]

A development server for Kestrin launchers, on 127.0.0.1 only.

Commands:
  serve      serve a published site and a development login
  add-user   add a user to a users file, or change a user's password

Run 'kestrin-devserver COMMAND --help' for a command's options.
)";

constexpr const char* kServeHelp = R"(Usage: kestrin-devserver serve SITE [OPTIONS]

Serves the site made by 'kestrin-publish content' on 127.0.0.1:
  the content root SITE/content on the content port (the launcher's sync_url),
  the release root SITE/releases on the release port (its releases_host),
and answers POST /login on the content port (the launcher's auth_url) against
the users file. Each request is logged on standard output; passwords and
request bodies never are. Ends cleanly on Ctrl+C (SIGINT) or SIGTERM.

Options:
  --content-port N   content port (default 8085; 0 picks a free one)
  --release-port N   release port (default 8086; 0 picks a free one)
  --users FILE       users file (see add-user); without it /login answers 503
  --content-root DIR serve DIR as the content root instead of SITE/content
  --release-root DIR serve DIR as the release root instead of SITE/releases
  --help             show this help
)";

constexpr const char* kAddUserHelp = R"(Usage: kestrin-devserver add-user FILE NAME [--iterations N]

Adds user NAME to the users FILE (created when missing), or sets a new
password for NAME. The password is read from standard input (one line; not
echoed on a terminal) and stored only as a salted PBKDF2-HMAC-SHA256 hash.

Options:
  --iterations N   PBKDF2 iterations (default 200000)
  --help           show this help
)";

// `command` is put directly in front of "--help", so it has to bring its own trailing space:
// "serve " gives 'kestrin-devserver serve --help', and "" gives 'kestrin-devserver --help'. The
// result is the exit status, so callers can return the call itself.
int usage_error(const std::string& message, const char* command) {
    std::fprintf(stderr, "kestrin-devserver: %s\nRun 'kestrin-devserver %s--help' for usage.\n",
                 message.c_str(), command);
    return kUsage;
}

// Keeps log lines whole: log_line runs on the main thread and is also handed to the server, which
// works on background threads.
std::mutex log_mutex;

void log_line(const std::string& line) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // The time is formatted outside the lock, so each call needs its own tm; localtime would share
    // one between threads.
    localtime_r(&now, &local);
    char stamp[16];
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
    std::lock_guard lock(log_mutex);
    std::printf("%s %s\n", stamp, line.c_str());
    // Standard output is block buffered when it goes to a pipe or file; without the flush, lines
    // would show up late there.
    std::fflush(stdout);
}

int run_serve(const std::vector<std::string>& args) {
    auto parsed = parse_args(
        args, {{"content-port"}, {"release-port"}, {"users"}, {"content-root"}, {"release-root"}});
    if (!parsed) return usage_error(parsed.error(), "serve ");
    if (parsed->has("help")) {
        std::fputs(kServeHelp, stdout);
        return 0;
    }
    // Both roots together replace SITE. With only one of them the other root would stay empty, so
    // 'serve --content-root DIR' is refused, while 'serve SITE --content-root DIR' still takes its
    // releases from SITE/releases.
    const bool roots_given = parsed->has("content-root") && parsed->has("release-root");
    if (parsed->positionals().size() > 1 || (parsed->positionals().empty() && !roots_given)) {
        return usage_error("give one SITE folder (or both --content-root and --release-root)",
                           "serve ");
    }

    DevServerOptions options;
    if (!parsed->positionals().empty()) {
        const auto site = platform::path_from_utf8(parsed->positionals()[0]);
        options.content_root = site / "content";
        options.release_root = site / "releases";
    }
    // The explicit roots are applied after SITE so that they override the folders derived from it.
    if (auto dir = parsed->value("content-root"))
        options.content_root = platform::path_from_utf8(*dir);
    if (auto dir = parsed->value("release-root"))
        options.release_root = platform::path_from_utf8(*dir);
    // Each option name is paired with the field it fills, so both ports go through the same
    // parsing. A missing option leaves the default in place, and 65535 is the highest TCP port.
    for (auto [option, port] : {std::pair{"content-port", &options.content_port},
                                std::pair{"release-port", &options.release_port}}) {
        if (auto text = parsed->value(option)) {
            auto value = parse_count(option, *text, 65535);
            if (!value) return usage_error(value.error(), "serve ");
            *port = static_cast<int>(*value);
        }
    }
    // The table is read once, here, and the server gets no file path. A password changed by
    // add-user therefore takes effect at the next start.
    if (auto file = parsed->value("users")) {
        auto users = UserTable::load(platform::path_from_utf8(*file));
        if (!users) {
            std::fprintf(stderr, "kestrin-devserver: %s\n", users.error().c_str());
            return 1;
        }
        options.users = std::move(*users);
    }
    // Noted now because options is moved into the server below and must not be read after that.
    const bool login_enabled = options.users.has_value();
    options.log = log_line;

    // Signals are taken by sigwait below, not by handlers: block them before
    // the server threads start, so that every thread inherits the mask.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    // Writing to a connection the client has closed raises SIGPIPE, which would end the process;
    // when ignored, the write fails with an error instead.
    std::signal(SIGPIPE, SIG_IGN);

    auto server = DevServer::start(std::move(options));
    if (!server) {
        std::fprintf(stderr, "kestrin-devserver: %s\n", server.error().c_str());
        return 1;
    }
    // The ports are asked from the server, not taken from the options, since a requested port of 0
    // becomes a real number only once it is bound.
    log_line("content (sync_url):       http://127.0.0.1:" +
             std::to_string(server->content_port()));
    log_line("releases (releases_host): http://127.0.0.1:" +
             std::to_string(server->release_port()));
    log_line(login_enabled ? "login (auth_url):         http://127.0.0.1:" +
                                 std::to_string(server->content_port()) + "/login"
                           : "login disabled: no --users file");
    log_line("ready; Ctrl+C stops");

    int received = 0;
    // The main thread sleeps here while the server threads work. Because the signals are blocked,
    // one that arrives during startup stays pending and ends this wait at once. The shutdown then
    // runs as ordinary code, free to lock the log mutex and print, which a signal handler may not
    // do.
    sigwait(&stop_signals, &received);
    log_line(std::string("stopping on ") + (received == SIGINT ? "SIGINT" : "SIGTERM"));
    server->stop();
    log_line("stopped");
    return 0;
}

// One line from standard input, without echo when it is a terminal.
std::string read_password() {
    termios saved{};
    // Both conditions matter: piped input has no echo to turn off, and without the saved settings
    // there would be nothing to restore afterwards.
    const bool terminal = ::isatty(STDIN_FILENO) == 1 && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        std::fprintf(stderr, "Password: ");
        termios quiet = saved;
        // Only echo is cleared. The terminal stays in line mode, so backspace still works and
        // getline returns on Enter.
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::string line;
    std::getline(std::cin, line);
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        // The user's Enter was not echoed, so the cursor is still on the prompt line.
        std::fprintf(stderr, "\n");
    }
    // getline removes only the newline. A carriage return left from CRLF input would be hashed as
    // part of the password, and logins would then fail. At end of input the line is empty, which
    // make_user refuses.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

int run_add_user(const std::vector<std::string>& args) {
    auto parsed = parse_args(args, {{"iterations"}});
    if (!parsed) return usage_error(parsed.error(), "add-user ");
    if (parsed->has("help")) {
        std::fputs(kAddUserHelp, stdout);
        return 0;
    }
    if (parsed->positionals().size() != 2) return usage_error("give FILE and NAME", "add-user ");
    unsigned iterations = kDefaultPbkdf2Iterations;
    if (auto text = parsed->value("iterations")) {
        auto value = parse_count("iterations", *text, 10'000'000);
        // Zero parses as a number but is no usable count, so it shares this branch with parse
        // errors, and `value` tells which message fits.
        if (!value || *value == 0) {
            return usage_error(value ? "--iterations must be at least 1" : value.error(),
                               "add-user ");
        }
        iterations = static_cast<unsigned>(*value);
    }
    const auto& file = parsed->positionals()[0];
    const auto& name = parsed->positionals()[1];
    // Read only after the arguments are accepted, so a mistyped command never prompts for a
    // password.
    const std::string password = read_password();
    auto saved = set_user_password(platform::path_from_utf8(file), name, password, iterations);
    if (!saved) {
        std::fprintf(stderr, "kestrin-devserver: %s\n", saved.error().c_str());
        return 1;
    }
    std::printf("User '%s' saved in %s\n", name.c_str(), file.c_str());
    return 0;
}

int run(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::fputs(kMainHelp, stderr);
        return kUsage;
    }
    // A copy, not a reference: the erase below shifts the remaining arguments into the first
    // place.
    const std::string command = args.front();
    args.erase(args.begin());
    if (command == "--help" || command == "help" || command == "-h") {
        std::fputs(kMainHelp, stdout);
        return 0;
    }
    if (command == "serve") return run_serve(args);
    if (command == "add-user") return run_add_user(args);
    return usage_error("unknown command '" + command + "'", "");
}

}  // namespace
}  // namespace kestrin::tools

int main(int argc, char** argv) {
    return kestrin::tools::run(argc, argv);
}
