/*
 * Runs two HTTP servers on loopback, one for content and one for releases, each serving files
 * below its own root from its own thread. DevServer::start builds an Impl, which sets up the
 * handlers, binds both ports and only then starts the threads. A GET passes through
 * resolve_request_path before a file is opened and streamed in chunks; the content server also
 * answers POST /login with a random token. stop() ends both loops and joins the threads, which has
 * to happen before the Impl is destroyed.
 */
#include "dev_server.h"

#include <httplib.h>
#include <openssl/rand.h>
#include <sys/socket.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/paths.h"
#include "storage/file.h"

namespace kestrin::tools {
namespace fs = std::filesystem;
namespace {

// Upper bound for one read while streaming; the buffer of this size lives on the handler's stack.
constexpr std::size_t kChunk = 65536;

// Texts the launcher shows the player after "Error {status}: ".
constexpr const char* kBadCredentials = "Usuario o contraseña incorrectos";
constexpr const char* kBadRequest = "Solicitud de inicio de sesión no válida";
constexpr const char* kLoginUnavailable = "Inicio de sesión no disponible en este servidor";

// Gives "dev-" and 48 hex digits, two for each of the 24 bytes. An empty string means the random
// source failed, and login() answers that with 500.
std::string random_token() {
    unsigned char bytes[24];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string token = "dev-";
    for (const unsigned char byte : bytes) {
        token += kDigits[byte >> 4];
        token += kDigits[byte & 0x0F];
    }
    return token;
}

// The comparison is case-sensitive: "a.JSON" is sent as application/octet-stream.
std::string content_type_for(const fs::path& path) {
    const std::string extension = path.extension().string();
    if (extension == ".json") return "application/json";
    if (extension == ".txt" || extension == ".md") return "text/plain; charset=utf-8";
    return "application/octet-stream";
}

// Compares whole path components, not characters, so /srv/rootx is not within /srv/root. Both
// paths must already be canonical, since ".." and links are not resolved here. A path counts as
// within itself.
bool is_within(const fs::path& inner, const fs::path& outer) {
    auto [outer_end, inner_it] =
        std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    return outer_end == outer.end();
}

}  // namespace

std::string printable_for_log(std::string_view text) {
    std::string out;
    for (const char c : text) {
        // Where char is signed, bytes above 0x7F would be negative and pass for control
        // characters; the cast keeps UTF-8 letters readable in the log. A newline becomes \x0a, so
        // a logged text cannot start a line of its own.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            static constexpr char kDigits[] = "0123456789abcdef";
            out += "\\x";
            out += kDigits[byte >> 4];
            out += kDigits[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

// Maps a request path to an existing file system entry below the root, or nullopt. "/data/a.pak"
// is checked as the segments "data" and "a.pak" before the disk is touched. The result has its
// links resolved, so a later switch of the root link does not change which file it names.
std::optional<fs::path> resolve_request_path(const fs::path& root,
                                             const std::string& request_path) {
    if (!request_path.starts_with('/') || request_path.size() == 1) return std::nullopt;
    fs::path relative;
    std::size_t start = 1;
    for (;;) {
        const std::size_t slash = request_path.find('/', start);
        const std::string segment = request_path.substr(start, slash - start);
        // An empty segment comes from "//" or a trailing slash. The leading dot rules out "." and
        // ".." as well as hidden files. The explicit length 2 keeps the NUL in the searched set,
        // which would otherwise end the literal.
        if (segment.empty() || segment.front() == '.' ||
            segment.find_first_of(std::string_view("\\\0", 2)) != std::string::npos) {
            return std::nullopt;
        }
        relative /= platform::path_from_utf8(segment);
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    // The root is resolved again on every request: a publish switches it.
    std::error_code ec;
    const fs::path real_root = fs::canonical(root, ec);
    if (ec) return std::nullopt;
    // Built on the root resolved just above, so one request sees one tree. canonical fails for a
    // missing file and follows links, so the check below also refuses a link that leads out of the
    // root.
    const fs::path real_file = fs::canonical(real_root / relative, ec);
    if (ec || !is_within(real_file, real_root)) return std::nullopt;
    return real_file;
}

// The handlers capture this, so an Impl must stay at one address; DevServer holds it by pointer
// and can be moved while the servers run.
class DevServer::Impl {
  public:
    explicit Impl(DevServerOptions options) : options_(std::move(options)) {}

    // Both ports are bound before any thread starts, so a failure returns with no thread to join.
    // The wait at the end lasts about 5 seconds at most, 1000 rounds of 5 ms.
    Status start() {
        configure(content_, "content", options_.content_root);
        configure(release_, "release", options_.release_root);
        content_.Post("/login", [this](const httplib::Request& request,
                                       httplib::Response& response) { login(request, response); });
        if (auto bound = bind(content_, options_.content_port, "content", content_port_); !bound) {
            return bound;
        }
        if (auto bound = bind(release_, options_.release_port, "release", release_port_); !bound) {
            // The content port is already bound here, but its loop is not running, so a plain
            // stop() would not release it.
            close_bound(content_);
            return bound;
        }
        content_thread_ = std::thread([this] { content_.listen_after_bind(); });
        release_thread_ = std::thread([this] { release_.listen_after_bind(); });
        // stop() only reaches a server that has entered its loop; wait for both (bounded).
        for (int i = 0; i < 1000 && !(content_.is_running() && release_.is_running()); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return {};
    }

    // Can be called twice, as when the destructor follows an explicit stop(): stopping an idle
    // server does nothing, and joined threads are skipped.
    void stop() {
        for (auto* server : {&content_, &release_}) server->stop();
        for (auto* thread : {&content_thread_, &release_thread_}) {
            if (thread->joinable()) thread->join();
        }
    }

    int content_port() const { return content_port_; }
    int release_port() const { return release_port_; }

  private:
    // Called from httplib's worker threads, so options_.log has to cope with calls at the same
    // time.
    void log(const std::string& line) const {
        if (options_.log) options_.log(line);
    }

    // httplib closes a bound socket only from stop() on a running server: run
    // the loop briefly to give the port back.
    static void close_bound(httplib::Server& server) {
        std::thread loop([&server] { server.listen_after_bind(); });
        for (int i = 0; i < 1000 && !server.is_running(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        server.stop();
        loop.join();
    }

    // Port 0 lets the system choose a free port. Either way bound_port ends up as the real port,
    // or as -1 on failure, because bind_to_port itself reports only success or failure.
    static Status bind(httplib::Server& server, int port, const char* name, int& bound_port) {
        // Loopback only: this server has development logins and no TLS.
        bound_port = port == 0 ? server.bind_to_any_port("127.0.0.1")
                               : (server.bind_to_port("127.0.0.1", port) ? port : -1);
        if (bound_port <= 0) {
            return fail(std::string("binding the ") + name +
                        " port 127.0.0.1:" + std::to_string(port) + ": " +
                        last_system_error_text() + " (is another server using it?)");
        }
        return {};
    }

    // Has to run before bind(), since httplib applies the socket options when it creates the
    // socket. The handlers outlive this call, so they copy name and root.
    void configure(httplib::Server& server, const std::string& name, const fs::path& root) {
        server.set_payload_max_length(64 * 1024);
        // httplib's default also sets SO_REUSEPORT, which would let a second
        // server bind a busy port and quietly take half its requests.
        server.set_socket_options([](socket_t sock) {
            // Lets a restarted server bind its port again while old connections are still in
            // TIME_WAIT.
            int yes = 1;
            ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
        server.set_logger(
            [this, name](const httplib::Request& request, const httplib::Response& response) {
                log("[" + name + "] " + request.remote_addr + " " + request.method + " " +
                    printable_for_log(request.path) + " " + std::to_string(response.status));
            });
        // httplib 0.11 answers several ranges of a streamed file with a zero
        // total in every part ("bytes 0-9/0"), which clients rightly refuse.
        // Only the first range is answered: a one-part 206 is a valid answer
        // to several ranges, and clients then ask for the rest one by one.
        // httplib hands out the request it owns as const; the router reads
        // the ranges after this handler.
        server.set_pre_routing_handler([](const httplib::Request& request, httplib::Response&) {
            if (request.ranges.size() > 1) {
                const_cast<httplib::Request&>(request).ranges.resize(1);
            }
            // Unhandled passes the request on to the normal routes.
            return httplib::Server::HandlerResponse::Unhandled;
        });
        // httplib sends HEAD requests to the GET handlers too, so this route answers both.
        server.Get(".*", [root](const httplib::Request& request, httplib::Response& response) {
            serve_file(root, request, response);
        });
    }

    // A refused path, a failed open and an unreadable size all get the same 404.
    static void serve_file(const fs::path& root, const httplib::Request& request,
                           httplib::Response& response) {
        const auto path = resolve_request_path(root, request.path);
        const auto not_found = [&response] {
            response.status = 404;
            response.set_content("Not Found\n", "text/plain");
        };
        if (!path) return not_found();
        // Opened once: a publish that switches the tree mid-transfer does not mix two files.
        auto opened = storage::File::open_read(*path);
        if (!opened) return not_found();
        const auto size = opened->size();
        if (!size) return not_found();
        // The provider runs after this function has returned, so it must own the file. The
        // shared_ptr keeps the lambda copyable, which std::function requires.
        auto file = std::make_shared<storage::File>(std::move(*opened));
        response.set_header("Cache-Control", "no-cache");
        // httplib calls the provider again with a new offset until the whole length is sent. With
        // full reads, 150000 bytes go out as 65536, 65536 and 18928.
        response.set_content_provider(
            static_cast<std::size_t>(*size), content_type_for(*path),
            [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                char buffer[kChunk];
                const auto got =
                    file->read_at(offset, std::span(buffer, std::min(length, sizeof buffer)));
                // No bytes before the promised length means the file has shrunk. Returning false
                // ends the transfer; otherwise httplib would repeat the same call.
                if (!got || *got == 0) return false;
                return sink.write(buffer, *got);
            });
    }

    void login(const httplib::Request& request, httplib::Response& response) const {
        if (!options_.users) {
            response.status = 503;
            response.set_content(kLoginUnavailable, "text/plain; charset=utf-8");
            return;
        }
        // Only the two strings are taken from the body; it is never logged.
        const auto body = nlohmann::json::parse(request.body, nullptr, false);
        // contains() must come first: operator[] on a const object requires that the key exists.
        const bool well_formed = body.is_object() && body.contains("username") &&
                                 body.contains("password") && body["username"].is_string() &&
                                 body["password"].is_string();
        if (!well_formed) {
            log("[login] malformed request refused");
            response.status = 400;
            response.set_content(kBadRequest, "text/plain; charset=utf-8");
            return;
        }
        // References into body, valid only as long as it lives.
        const auto& username = body["username"].get_ref<const std::string&>();
        const auto& password = body["password"].get_ref<const std::string&>();
        if (!options_.users->check(username, password)) {
            log("[login] refused for '" + printable_for_log(username) + "'");
            response.status = 401;
            response.set_content(kBadCredentials, "text/plain; charset=utf-8");
            return;
        }
        const std::string token = random_token();
        if (token.empty()) {
            response.status = 500;
            response.set_content("no random bytes for a token", "text/plain");
            return;
        }
        log("[login] accepted for '" + printable_for_log(username) + "'");
        response.set_content(nlohmann::json{{"token", token}}.dump(), "application/json");
    }

    DevServerOptions options_;
    httplib::Server content_;
    httplib::Server release_;
    std::thread content_thread_;
    std::thread release_thread_;
    // Set by bind() before the threads start and unchanged afterwards, so they can be read without
    // a lock.
    int content_port_ = 0;
    int release_port_ = 0;
};

Expected<DevServer> DevServer::start(DevServerOptions options) {
    auto impl = std::make_unique<Impl>(std::move(options));
    // On failure the Impl is destroyed without stop(), which is fine because its threads were not
    // started.
    if (auto started = impl->start(); !started) return fail(started.error());
    return DevServer(std::move(impl));
}

DevServer::DevServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here because unique_ptr needs the complete Impl to destroy it. The source is left with
// a null impl_, hence the test in the destructor.
DevServer::DevServer(DevServer&&) noexcept = default;
DevServer& DevServer::operator=(DevServer&&) noexcept = default;

DevServer::~DevServer() {
    if (impl_) impl_->stop();
}

// Like release_port() and stop(), this must not be called on a moved-from object.
int DevServer::content_port() const {
    return impl_->content_port();
}
int DevServer::release_port() const {
    return impl_->release_port();
}
void DevServer::stop() {
    impl_->stop();
}

}  // namespace kestrin::tools
