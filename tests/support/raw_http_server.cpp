/*
 * Serves loopback connections one at a time on a background thread, leaving the reply to a
 * callback. The constructor is listening before the thread starts, so url() can be used at once.
 * serve() then gathers each request head, runs the callback and closes the connection, until the
 * destructor raises the stop flag or the steps run out.
 */
#include "raw_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace kestrin::testing {

SocketServer::SocketServer(Answer answer, std::chrono::seconds lifetime)
    : answer_(std::move(answer)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname() below reads back which one.
    address.sin_port = 0;
    socklen_t size = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        if (listener_ >= 0) ::close(listener_);
        throw std::runtime_error("could not listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, lifetime] { serve(lifetime); });
}

SocketServer::~SocketServer() {
    // Raised before the join, or serve() would run out its lifetime; the listener closes only
    // after the thread has stopped polling it.
    stopping_ = true;
    thread_.join();
    ::close(listener_);
}

std::string SocketServer::url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

void SocketServer::serve(std::chrono::seconds lifetime) {
    // Polls in steps of 100 ms so that the destructor is heard.
    const auto steps = lifetime.count() * 10;
    // A lifetime of 60 s gives 600 steps; a served connection uses up one step however long it
    // takes.
    for (long long step = 0; step < steps && !stopping_; ++step) {
        pollfd waiting{listener_, POLLIN, 0};
        if (::poll(&waiting, 1, 100) <= 0) continue;
        const int connection = ::accept(listener_, nullptr, nullptr);
        if (connection < 0) continue;
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
            pollfd readable{connection, POLLIN, 0};
            if (::poll(&readable, 1, 5000) <= 0) break;
            const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            head.append(buffer, static_cast<std::size_t>(n));
        }
        answer_(connection, head);
        ::close(connection);
    }
}

bool send_all(int connection, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the test process.
        const ssize_t n = ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

RawHttpServer::RawHttpServer(std::string response)
    : response_(std::move(response)),
      server_([this](int connection, const std::string&) { send_all(connection, response_); },
              std::chrono::seconds(60)) {}

}  // namespace kestrin::testing
