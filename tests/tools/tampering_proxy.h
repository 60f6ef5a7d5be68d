#pragma once
// An HTTP proxy on 127.0.0.1 that stands where an attacker on the path would:
// it forwards each GET to a real server and can change the answer on the way
// back. Without a rule it passes everything through unchanged.

#include <functional>
#include <memory>
#include <string>

#include "loopback_server.h"

namespace kestrin::testing {

struct ProxiedAnswer {
    int status = 200;
    std::string body;
};

class TamperingProxy {
  public:
    // Forwards to http://127.0.0.1:{upstream_port}.
    explicit TamperingProxy(int upstream_port);

    // Called with the request path (no query) and the upstream's answer.
    using Rule = std::function<void(const std::string& path, ProxiedAnswer& answer)>;
    void set_rule(Rule rule);

    std::string url() const { return server_.url(); }

  private:
    int upstream_port_;
    std::shared_ptr<Rule> rule_;
    std::mutex mutex_;
    LoopbackServer server_;
};

// Changes one byte in the middle of the body.
void flip_one_byte(std::string& body);

}  // namespace kestrin::testing
