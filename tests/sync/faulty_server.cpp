#include "faulty_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace kestrin::testing {
namespace {

bool send_all(int connection, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The value of a header in a request head, or empty.
std::string header_value(const std::string& head, std::string_view name) {
    std::string lower_head = head;
    for (char& c : lower_head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string key = "\r\n";
    for (char c : name) key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    key += ":";
    const auto at = lower_head.find(key);
    if (at == std::string::npos) return {};
    const auto start = head.find_first_not_of(' ', at + key.size());
    const auto end = head.find("\r\n", start);
    return head.substr(start, end - start);
}

}  // namespace

FaultyServer::FaultyServer(std::string path, std::string body, std::string etag)
    : path_(std::move(path)), body_(std::move(body)), etag_(std::move(etag)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        throw std::runtime_error("could not listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

FaultyServer::~FaultyServer() {
    stopping_ = true;
    thread_.join();
    ::close(listener_);
}

void FaultyServer::script(std::vector<Fault> faults) {
    std::lock_guard lock(mutex_);
    script_ = std::move(faults);
}

void FaultyServer::set_next_version(std::string body, std::string etag) {
    std::lock_guard lock(mutex_);
    next_body_ = std::move(body);
    next_etag_ = std::move(etag);
}

std::string FaultyServer::url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<FaultyServer::Request> FaultyServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void FaultyServer::serve() {
    // Polls in short steps so that the destructor is heard; two minutes at most in all.
    for (int step = 0; step < 1200 && !stopping_; ++step) {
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
        if (head.find("\r\n\r\n") != std::string::npos) answer(connection, head);
        ::close(connection);
    }
}

void FaultyServer::answer(int connection, const std::string& head) {
    const auto target_start = head.find(' ') + 1;
    const std::string target =
        head.substr(target_start, head.find(' ', target_start) - target_start);
    if (target != path_) {
        send_all(connection,
                 "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    Fault fault;
    std::string body;
    std::string etag;
    const std::string range = header_value(head, "Range");
    const std::string if_range = header_value(head, "If-Range");
    {
        std::lock_guard lock(mutex_);
        const std::size_t index = requests_.size();
        requests_.push_back({range, if_range});
        if (index < script_.size()) fault = script_[index];
        if (fault.kind == Fault::Kind::NewVersion) {
            body_ = next_body_;
            etag_ = next_etag_;
        }
        body = body_;
        etag = etag_;
    }

    if (fault.kind == Fault::Kind::Status) {
        std::string response = "HTTP/1.1 " + std::to_string(fault.status) +
                               " Fault\r\nContent-Length: 0\r\nConnection: close\r\n";
        if (!fault.retry_after.empty()) response += "Retry-After: " + fault.retry_after + "\r\n";
        send_all(connection, response + "\r\n");
        return;
    }

    // One open range, honoured while If-Range (when sent) still names this version.
    std::optional<std::uint64_t> from;
    if (range.starts_with("bytes=") && range.ends_with("-") &&
        fault.kind != Fault::Kind::IgnoreRange && (if_range.empty() || if_range == etag)) {
        from = std::stoull(range.substr(6, range.size() - 7));
    }
    std::string status_line = "HTTP/1.1 200 OK\r\n";
    std::string extra;
    std::string_view part = body;
    if (from && *from >= body.size()) {
        send_all(connection, "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
                                 std::to_string(body.size()) +
                                 "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    if (from) {
        status_line = "HTTP/1.1 206 Partial Content\r\n";
        extra = "Content-Range: bytes " + std::to_string(*from) + "-" +
                std::to_string(body.size() - 1) + "/" + std::to_string(body.size()) + "\r\n";
        part.remove_prefix(*from);
    }
    if (!etag.empty()) extra += "ETag: " + etag + "\r\n";
    if (!send_all(connection, status_line + "Content-Length: " + std::to_string(part.size()) +
                                  "\r\n" + extra + "Connection: close\r\n\r\n")) {
        return;
    }
    switch (fault.kind) {
        case Fault::Kind::ResetAt:
            send_all(connection, part.substr(0, std::min<std::size_t>(fault.bytes, part.size())));
            return;  // the connection closes before the body is complete
        case Fault::Kind::Drip:
            for (std::size_t i = 0; i < 100 && i < part.size() && !stopping_; ++i) {
                if (!send_all(connection, part.substr(i, 1))) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            return;
        default:
            send_all(connection, part);
            return;
    }
}

}  // namespace kestrin::testing
