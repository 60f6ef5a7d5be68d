/*
 * Writes HTTP answers by hand onto a socket, so that it can break them in ways a proper server
 * library would not. For each request, answer() checks the path, then under the mutex records the
 * request, picks the scripted fault and copies the current version. From those copies it works out
 * the range, sends the head and finally sends the body as the fault demands.
 */
#include "faulty_server.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>
#include <string_view>
#include <thread>

namespace kestrin::testing {
namespace {

// The value of a header in a request head, or empty.
std::string header_value(const std::string& head, std::string_view name) {
    // Only the search uses the lower-case copy. Lowering keeps every offset, so the value is cut
    // from the original with its case intact, which matters for an ETag.
    std::string lower_head = head;
    for (char& c : lower_head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Starting the key at a line break keeps "Range" from matching inside "If-Range:".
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
    : path_(std::move(path)),
      body_(std::move(body)),
      etag_(std::move(etag)),
      server_(
          [this](int connection, const std::string& head) {
              // The blank line ends a request head; without it there is nothing complete to
              // answer.
              if (head.find("\r\n\r\n") != std::string::npos) answer(connection, head);
          },
          std::chrono::seconds(120)) {}

void FaultyServer::script(std::vector<Fault> faults) {
    std::lock_guard lock(mutex_);
    // Faults are picked by the number of requests recorded so far, and a new script does not reset
    // that number.
    script_ = std::move(faults);
}

void FaultyServer::set_next_version(std::string body, std::string etag) {
    std::lock_guard lock(mutex_);
    next_body_ = std::move(body);
    next_etag_ = std::move(etag);
}

std::vector<FaultyServer::Request> FaultyServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void FaultyServer::answer(int connection, const std::string& head) {
    // The target sits between the first two spaces of the request line, as in "GET /p.pak
    // HTTP/1.1".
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
        // Counting, choosing the fault and changing version happen under one lock, so body and
        // ETag come from the same version.
        std::lock_guard lock(mutex_);
        const std::size_t index = requests_.size();
        requests_.push_back({range, if_range});
        if (index < script_.size()) fault = script_[index];
        // Switched before the copy below, so this very request sees the new version, and an
        // If-Range with the old ETag gets the whole file.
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
        // "bytes=500-" has 10 characters, so 3 are taken from position 6: "500".
        from = std::stoull(range.substr(6, range.size() - 7));
    }
    std::string status_line = "HTTP/1.1 200 OK\r\n";
    std::string extra;
    std::string_view part = body;
    // Offsets count from 0, so a 10-byte body has nothing to send from 10 on.
    if (from && *from >= body.size()) {
        send_all(connection, "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
                                 std::to_string(body.size()) +
                                 "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    if (fault.kind == Fault::Kind::PartAnyway) {
        // The last position is inclusive: 4 bytes of a 10-byte body give "bytes 0-3/10".
        const std::size_t end = std::min<std::size_t>(fault.bytes, body.size());
        extra = "Content-Range: bytes 0-" + std::to_string(end - 1) + "/" +
                std::to_string(body.size()) + "\r\n";
        status_line = "HTTP/1.1 206 Partial Content\r\n";
        part = part.substr(0, end);
    } else if (from) {
        status_line = "HTTP/1.1 206 Partial Content\r\n";
        extra = "Content-Range: bytes " + std::to_string(*from) + "-" +
                std::to_string(body.size() - 1) + "/" + std::to_string(body.size()) + "\r\n";
        part.remove_prefix(*from);
    }
    if (!etag.empty()) extra += "ETag: " + etag + "\r\n";
    // Announces the full part even for ResetAt and Drip, which is how a client can tell that the
    // body fell short.
    if (!send_all(connection, status_line + "Content-Length: " + std::to_string(part.size()) +
                                  "\r\n" + extra + "Connection: close\r\n\r\n")) {
        return;
    }
    switch (fault.kind) {
        case Fault::Kind::ResetAt:
            // Counted from the start of the part sent, not of the file.
            send_all(connection, part.substr(0, std::min<std::size_t>(fault.bytes, part.size())));
            return;  // the connection closes before the body is complete
        case Fault::Kind::Drip:
            // Checking stopping() on each byte keeps a slow drip from holding up shutdown.
            for (std::size_t i = 0; i < 100 && i < part.size() && !server_.stopping(); ++i) {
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
