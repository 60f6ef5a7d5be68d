#pragma once
// A loopback server for one file whose answers follow a script, for the
// faults of real networks: request i for the file gets the script's fault i,
// later ones are served plainly; every other path is 404. It honours one open "Range: bytes=N-"
// with If-Range like a CDN does, sends the file's ETag, and closes every connection after its
// answer. POSIX only.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "raw_http_server.h"

namespace kestrin::testing {

struct Fault {
    enum class Kind {
        Serve,        // the file, or the range asked for
        ResetAt,      // as Serve, but hangs up after `bytes` bytes of the body
        Status,       // `status` with an empty body (and Retry-After when given)
        IgnoreRange,  // the whole file with 200, whatever was asked
        NewVersion,   // the file changes to the next version (new bytes, new ETag), then Serve
        Drip,         // as Serve, one byte every 100 ms, for 10 s at most
        PartAnyway,   // 206 with the file's first `bytes` bytes, whatever was asked
    };
    Kind kind = Kind::Serve;
    std::uint64_t bytes = 0;
    int status = 0;
    std::string retry_after = {};
};

class FaultyServer {
  public:
    FaultyServer(std::string path, std::string body, std::string etag);
    FaultyServer(const FaultyServer&) = delete;
    FaultyServer& operator=(const FaultyServer&) = delete;

    void script(std::vector<Fault> faults);
    // What NewVersion switches to.
    void set_next_version(std::string body, std::string etag);

    // "http://127.0.0.1:{port}"; the file is at url() + path.
    std::string url() const { return server_.url(); }

    // The requests for the file, in order.
    struct Request {
        std::string range;     // the Range header, empty when none
        std::string if_range;  // the If-Range header, empty when none
    };
    std::vector<Request> requests() const;

  private:
    void answer(int connection, const std::string& head);

    const std::string path_;
    mutable std::mutex mutex_;
    std::string body_;
    std::string etag_;
    std::string next_body_;
    std::string next_etag_;
    std::vector<Fault> script_;
    std::vector<Request> requests_;
    SocketServer server_;  // last: its thread uses everything above
};

}  // namespace kestrin::testing
