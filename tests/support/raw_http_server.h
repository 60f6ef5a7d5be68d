#pragma once
// A server on 127.0.0.1 that answers every connection with the same bytes,
// for responses a well-behaved server library will not send (a length header
// that announces less than the body). POSIX only.

#include <atomic>
#include <string>
#include <thread>

namespace kestrin::testing {

class RawHttpServer {
  public:
    explicit RawHttpServer(std::string response);
    ~RawHttpServer();
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    std::string url() const;

  private:
    void serve();

    std::string response_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace kestrin::testing
