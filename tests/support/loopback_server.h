#pragma once
// A real HTTP server on 127.0.0.1 with an ephemeral port, for tests. Register
// handlers on server() before start(); every request is recorded.

#include <httplib.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrin::testing {

struct RecordedRequest {
    std::string method;
    std::string path;    // without the query
    std::string target;  // as sent, query included
    std::string body;
    httplib::Headers headers;
};

class LoopbackServer {
  public:
    LoopbackServer();
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    httplib::Server& server() { return server_; }

    // Binds 127.0.0.1 on a free port and serves on a background thread.
    void start();
    void stop();

    int port() const { return port_; }
    // "http://127.0.0.1:{port}"
    std::string url() const;

    std::vector<RecordedRequest> requests() const;
    // How many requests asked for this path.
    std::size_t count(const std::string& path) const;

  private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::vector<RecordedRequest> requests_;
};

// A port on 127.0.0.1 that nothing listens on (bound, then released).
int unused_loopback_port();

}  // namespace kestrin::testing
