/*
 * Serves GET requests from a table of replies keyed by path, so a test picks the status, delay,
 * body and the way the body's length is told to the client. set and remove edit the table from the
 * test's thread, while the handler copies one entry out under the same mutex and answers from that
 * copy. Request history is kept by the wrapped server, which paths() reads.
 */
#include "content_server.h"

#include <memory>
#include <thread>

namespace kestrin::testing {

ContentServer::ContentServer() {
    server_.server().Get(
        ".*", [this](const httplib::Request& request, httplib::Response& response) {
            Reply reply;
            {
                // Held just for the lookup and the copy, so a slow reply blocks neither set() nor
                // other requests.
                std::lock_guard lock(mutex_);
                const auto found = replies_.find(request.path);
                if (found == replies_.end()) {
                    response.status = 404;
                    return;
                }
                reply = found->second;
            }
            std::this_thread::sleep_for(reply.delay);
            response.status = reply.status;
            // Shared because the chunked and sized providers run after this handler has returned,
            // when the local reply is gone.
            auto body = std::make_shared<std::string>(std::move(reply.body));
            switch (reply.length) {
                case Reply::Length::Announced:
                    response.set_content(*body, "application/octet-stream");
                    break;
                case Reply::Length::None:
                    response.set_chunked_content_provider(
                        "application/octet-stream", [body](std::size_t, httplib::DataSink& sink) {
                            if (!body->empty()) sink.write(body->data(), body->size());
                            sink.done();
                            return true;
                        });
                    break;
                case Reply::Length::Repeated: {
                    // Ends after `repeat` copies, or as soon as the client stops reading.
                    auto sent = std::make_shared<std::uint64_t>(0);
                    const std::uint64_t repeat = reply.repeat;
                    response.set_chunked_content_provider(
                        "application/octet-stream",
                        [body, sent, repeat](std::size_t, httplib::DataSink& sink) {
                            if (*sent == repeat) {
                                sink.done();
                                return true;
                            }
                            ++*sent;
                            return sink.write(body->data(), body->size());
                        });
                    break;
                }
                case Reply::Length::Cut:
                    // For a 10-byte body the first call sends 5 bytes, and the next comes with
                    // offset 5 and aborts.
                    response.set_content_provider(
                        body->size(), "application/octet-stream",
                        [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                            if (offset > 0) return false;  // hang up after the first half
                            sink.write(body->data(), body->size() / 2);
                            return true;
                        });
                    break;
            }
        });
    // Started after the handler is registered, so no request can arrive before it.
    server_.start();
}

void ContentServer::set(const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    replies_[path] = std::move(reply);
}

void ContentServer::remove(const std::string& path) {
    std::lock_guard lock(mutex_);
    replies_.erase(path);
}

std::vector<std::string> ContentServer::paths() const {
    std::vector<std::string> paths;
    for (const auto& request : server_.requests()) paths.push_back(request.path);
    return paths;
}

}  // namespace kestrin::testing
