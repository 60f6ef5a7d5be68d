#pragma once
// Servers on 127.0.0.1 over plain sockets, for answers a well-behaved server
// library will not send (a length header that announces less than the body, a
// connection cut mid-body, a body that drips). POSIX only.

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace kestrin::testing {

// Accepts one connection at a time on its own thread, reads the request head
// and hands it to `answer`, then hangs up. The head is what arrived up to the
// blank line, at most 64 KiB; shorter (without the blank line) when the client
// sent nothing for 5 s or closed. The server stops when it is destroyed, and
// takes no connection after `lifetime`.
class SocketServer {
  public:
    using Answer = std::function<void(int connection, const std::string& head)>;

    SocketServer(Answer answer, std::chrono::seconds lifetime);
    ~SocketServer();
    SocketServer(const SocketServer&) = delete;
    SocketServer& operator=(const SocketServer&) = delete;

    // "http://127.0.0.1:{port}".
    std::string url() const;
    // The destructor has begun: an answer that takes its time should end.
    bool stopping() const { return stopping_; }

  private:
    void serve(std::chrono::seconds lifetime);

    Answer answer_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// Sends all of `bytes`; false when the connection failed first.
bool send_all(int connection, std::string_view bytes);

// Answers every connection with the same bytes.
class RawHttpServer {
  public:
    explicit RawHttpServer(std::string response);

    std::string url() const { return server_.url(); }

  private:
    const std::string response_;
    SocketServer server_;  // last: its thread reads the response
};

}  // namespace kestrin::testing
