/*
 * Runs a real nginx over a site folder for as long as an NginxServer lives. The constructor makes
 * up to three attempts; each picks two ports, writes the configuration from the documented
 * example, starts the child and polls until both ports answer. process_ is set only after that, so
 * a null process_ means a failed attempt to the constructor and nothing to stop to the destructor.
 * Tests then use the two URLs and read the requests back from the access log in the work folder.
 */
#include "nginx_server.h"

#include <httplib.h>
#include <signal.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "loopback_server.h"
#include "test_support.h"

namespace kestrin::testing {
namespace fs = std::filesystem;
namespace {

std::string find_nginx() {
    for (const char* candidate : {"/usr/sbin/nginx", "/usr/bin/nginx", "/usr/local/sbin/nginx"}) {
        if (::access(candidate, X_OK) == 0) return candidate;
    }
    throw std::runtime_error("nginx not found: run scripts/install-deps");
}

// Throws when `from` is missing, so an edited example fails with a clear message instead of
// leaving nginx on its original ports.
void replace_once(std::string& text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    if (at == std::string::npos) throw std::runtime_error("nginx example lacks '" + from + "'");
    text.replace(at, from.size(), to);
}

// Any HTTP answer counts, whatever its status. That covers TLS too, as nginx answers a plain
// request on an HTTPS port with a 400.
bool accepts_connections(int port) {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(std::chrono::milliseconds(200));
    return static_cast<bool>(client.Get("/"));
}

}  // namespace

NginxServer::NginxServer(const fs::path& site, const fs::path& work, std::optional<TlsFiles> tls)
    : work_(work), tls_(std::move(tls)) {
    // A free port may be taken between probing and nginx binding it: try a few times.
    for (int attempt = 0; attempt < 3 && !process_; ++attempt) start_once(site);
    if (!process_)
        throw std::runtime_error("nginx did not start: " + read_text(work_ / "error.log"));
}

void NginxServer::start_once(const fs::path& site) {
    content_port_ = unused_loopback_port();
    // Nothing holds the first port yet, so the second probe may return the same one.
    do {
        release_port_ = unused_loopback_port();
    } while (release_port_ == content_port_);

    std::string servers = read_text(fs::path(KESTRIN_SOURCE_DIR) / "docs" / "nginx-example.conf");
    const std::string placeholder = "/srv/kestrin/site";
    for (std::size_t at = 0; (at = servers.find(placeholder, at)) != std::string::npos;) {
        servers.replace(at, placeholder.size(), site.string());
        // Continue after the inserted path: a site such as /tmp/srv/kestrin/site contains the
        // placeholder itself and would otherwise be matched again without end.
        at += site.string().size();
    }
    // What docs/operators.md tells operators to add for HTTPS.
    const std::string tls = tls_ ? " ssl;\n    ssl_certificate " + tls_->certificate.string() +
                                       ";\n    ssl_certificate_key " + tls_->key.string() + ";"
                                 : ";";
    replace_once(servers, "listen 8085;",
                 "listen 127.0.0.1:" + std::to_string(content_port_) + tls);
    replace_once(servers, "listen 8086;",
                 "listen 127.0.0.1:" + std::to_string(release_port_) + tls);
    write_text(work_ / "servers.conf", servers);

    // nginx creates the folders named below itself, but not their parent.
    fs::create_directories(work_ / "temp");
    std::ostringstream main;
    // With no daemon and no master process, nginx stays the very child started here, so signals
    // and wait_for_exit reach the server itself.
    main << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
         << "pid " << (work_ / "nginx.pid").string() << ";\n"
         << "error_log " << (work_ / "error.log").string() << " info;\n"
         << "events { worker_connections 64; }\n"
         << "http {\n"
         << "  log_format kestrin '$request_method $uri $status';\n"
         << "  access_log " << (work_ / "access.log").string() << " kestrin;\n";
    for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
        main << "  " << kind << "_temp_path " << (work_ / "temp" / kind).string() << ";\n";
    }
    main << "  include " << (work_ / "servers.conf").string() << ";\n}\n";
    write_text(work_ / "nginx.conf", main.str());

    // -e sets the error log before the configuration is read, so a configuration error also lands
    // in the file the constructor quotes.
    auto process = std::make_unique<ChildProcess>(
        find_nginx(),
        std::vector<std::string>{"-p", work_.string(), "-c", (work_ / "nginx.conf").string(), "-e",
                                 (work_ / "error.log").string()});
    for (int i = 0; i < 200; ++i) {
        if (accepts_connections(content_port_) && accepts_connections(release_port_)) {
            process_ = std::move(process);
            return;
        }
        // Doubles as the pause between probes: 200 rounds of 25 ms give nginx about five seconds.
        // If time runs out, process_ stays null and the attempt has failed.
        if (process->wait_for_exit(std::chrono::milliseconds(25))) return;  // it gave up
    }
}

NginxServer::~NginxServer() {
    if (!process_) return;
    // SIGQUIT lets nginx finish open requests; the wait below limits that to ten seconds.
    process_->send_signal(SIGQUIT);
    if (!process_->wait_for_exit(std::chrono::seconds(10))) process_->send_signal(SIGKILL);
    // ChildProcess's destructor reaps it.
}

std::string NginxServer::content_url() const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(content_port_);
}
std::string NginxServer::release_url() const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(release_port_);
}

std::vector<std::string> NginxServer::access_log() {
    // nginx writes a request's line when it finishes it; a request of our own,
    // answered after every earlier one, marks the point the log has reached.
    const std::string mark = "/kestrin-log-mark-" + std::to_string(++marks_);
    httplib::Client client("127.0.0.1", content_port_);
    client.Get(mark);
    std::vector<std::string> lines;
    for (int i = 0; i < 200; ++i) {
        // The log is read from its start in every round, so lines from the previous round must go.
        lines.clear();
        std::ifstream log(work_ / "access.log");
        bool marked = false;
        for (std::string line; std::getline(log, line);) {
            if (line.find(mark) != std::string::npos) {
                marked = true;
            } else if (line.find("/kestrin-log-mark-") == std::string::npos) {
                // Marks of this and earlier calls are left out, so callers that remember how many
                // lines they have seen, as NginxSyncTest does, are not thrown off.
                lines.push_back(line);
            }
        }
        if (marked) return lines;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("nginx's access log never showed " + mark);
}

}  // namespace kestrin::testing
