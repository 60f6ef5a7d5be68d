/*
 * Answers each GET by repeating it to the upstream port and handing the result to the current
 * rule, which may rewrite status and body before they are sent. Without an upstream result, the
 * rule sees a 502 with an empty body. The server's handler and set_rule share the rule pointer
 * under a mutex. The handler is registered before the server starts.
 */
#include "tampering_proxy.h"

namespace kestrin::testing {

TamperingProxy::TamperingProxy(int upstream_port)
    : upstream_port_(upstream_port), rule_(std::make_shared<Rule>()) {
    server_.server().Get(
        ".*", [this](const httplib::Request& request, httplib::Response& response) {
            httplib::Client upstream("127.0.0.1", upstream_port_);
            std::string target = request.path;
            if (!request.params.empty()) {
                target += "?" + httplib::detail::params_to_query_str(request.params);
            }
            auto result = upstream.Get(target);
            ProxiedAnswer answer;
            if (result) {
                answer.status = result->status;
                answer.body = result->body;
            } else {
                answer.status = 502;
            }
            // Only the pointer is copied under the lock. The rule then runs unlocked, and the copy
            // keeps it alive if set_rule replaces it meanwhile.
            std::shared_ptr<Rule> rule;
            {
                const std::lock_guard lock(mutex_);
                rule = rule_;
            }
            if (*rule) (*rule)(request.path, answer);
            response.status = answer.status;
            response.set_content(answer.body, "application/octet-stream");
        });
    server_.start();
}

void TamperingProxy::set_rule(Rule rule) {
    const std::lock_guard lock(mutex_);
    rule_ = std::make_shared<Rule>(std::move(rule));
}

void flip_one_byte(std::string& body) {
    if (body.empty()) return;
    // The length stays the same: "abcd" becomes "abbd", as index 2 goes from 0x63 to 0x62.
    body[body.size() / 2] = static_cast<char>(body[body.size() / 2] ^ 0x01);
}

}  // namespace kestrin::testing
