#pragma once
// The development server: serves a published site on 127.0.0.1 (the content
// root on one port, the release root on another) and answers POST /login on
// the content port against a users file. Never binds anything but loopback.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "users_file.h"

namespace kestrin::tools {

struct DevServerOptions {
    std::filesystem::path content_root;  // {sync_url}/manifest, {sync_url}/data/...
    std::filesystem::path release_root;  // {releases_host}/...
    int content_port = 8085;             // 0: any free port
    int release_port = 8086;
    std::optional<UserTable> users;  // no table: POST /login answers 503
    // One line per request and per login decision; never bodies or passwords.
    std::function<void(const std::string&)> log;
};

class DevServer {
  public:
    // Binds both ports and serves on background threads.
    static Expected<DevServer> start(DevServerOptions options);
    ~DevServer();
    DevServer(DevServer&&) noexcept;
    DevServer& operator=(DevServer&&) noexcept;

    int content_port() const;
    int release_port() const;

    // Stops accepting, finishes the requests in flight and joins the threads.
    void stop();

    class Impl;

  private:
    explicit DevServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The text with control characters shown as \xNN, for one-line logs.
std::string printable_for_log(std::string_view text);

// Where a request path lands below `root`, or nothing when it must not be
// served: empty, "." or ".." segments, backslashes, NUL, hidden names, or a
// resolved file outside the root.
std::optional<std::filesystem::path> resolve_request_path(const std::filesystem::path& root,
                                                          const std::string& request_path);

}  // namespace kestrin::tools
