#pragma once
// A real nginx for tests: the repository's docs/nginx-example.conf with the
// site folder and two loopback ports filled in, run in the foreground as one
// process with its pid, logs and temporary files in a private folder. The
// destructor stops it (SIGQUIT, then SIGKILL), also when a test fails.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"

namespace kestrin::testing {

// A certificate and its key (PEM files) for serving over TLS.
struct TlsFiles {
    std::filesystem::path certificate;
    std::filesystem::path key;
};

class NginxServer {
  public:
    // Starts nginx serving `site` (a kestrin-publish site); throws when it cannot.
    // With `tls`, both hosts are served over HTTPS only.
    NginxServer(const std::filesystem::path& site, const std::filesystem::path& work,
                std::optional<TlsFiles> tls = std::nullopt);
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    std::string content_url() const;
    std::string release_url() const;

    // The access log so far, one "METHOD URI STATUS" line per request; every
    // request answered before this call is in it.
    std::vector<std::string> access_log();

  private:
    void start_once(const std::filesystem::path& site);

    std::filesystem::path work_;
    std::optional<TlsFiles> tls_;
    std::unique_ptr<ChildProcess> process_;
    int content_port_ = 0;
    int release_port_ = 0;
    unsigned marks_ = 0;
};

}  // namespace kestrin::testing
