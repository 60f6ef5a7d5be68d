#include "loopback_server.h"

#include <chrono>
#include <stdexcept>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace kestrin::testing {

LoopbackServer::LoopbackServer() {
    // Recorded before the response is written, so a client that has read the
    // response always finds its request here (the logger runs only afterwards).
    server_.set_post_routing_handler([this](const httplib::Request& request, httplib::Response&) {
        RecordedRequest recorded{request.method, request.path, request.target, request.body,
                                 request.headers};
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(recorded));
    });
}

LoopbackServer::~LoopbackServer() {
    stop();
}

void LoopbackServer::start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("could not bind 127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 500 && !server_.is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void LoopbackServer::stop() {
    if (thread_.joinable()) {
        server_.stop();
        thread_.join();
    }
}

std::string LoopbackServer::url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t LoopbackServer::count(const std::string& path) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& request : requests_) n += request.path == path ? 1 : 0;
    return n;
}

int unused_loopback_port() {
    // A plain socket, bound and closed again: an httplib::Server bound this way
    // would keep listening (its destructor does not close the socket), and
    // connections to the port would hang instead of being refused.
    const auto probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    int port = 0;
    if (::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        socklen_t length = sizeof address;
        if (::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port = ntohs(address.sin_port);
        }
    }
#ifdef _WIN32
    ::closesocket(probe);
#else
    ::close(probe);
#endif
    return port;
}

}  // namespace kestrin::testing
