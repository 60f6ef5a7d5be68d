#pragma once
// A loopback server that plays the content server and the release host: each
// path answers with the reply set for it (404 when none), and every request is
// recorded. Replies may change between runs; handlers run on server threads.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "loopback_server.h"

namespace kestrin::testing {

struct Reply {
    enum class Length {
        Announced,  // Content-Length with the body's size
        None,       // chunked, no length at all
        Cut,        // announces the whole body, sends half of it and hangs up
        Repeated,   // chunked, no length: the body `repeat` times over, generated as it goes
    };
    int status = 200;
    std::string body;
    Length length = Length::Announced;
    std::uint64_t repeat = 1;
    // How long the server thinks before the status line: a slow server.
    std::chrono::milliseconds delay{0};
};

class ContentServer {
  public:
    ContentServer();

    void set(const std::string& path, Reply reply);
    void remove(const std::string& path);

    std::string url() const { return server_.url(); }
    std::size_t count(const std::string& path) const { return server_.count(path); }
    // The paths asked for, in order.
    std::vector<std::string> paths() const;

  private:
    mutable std::mutex mutex_;
    std::map<std::string, Reply> replies_;
    // Last, so that it stops before the replies it reads go away.
    LoopbackServer server_;
};

}  // namespace kestrin::testing
