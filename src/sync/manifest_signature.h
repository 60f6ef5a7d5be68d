#pragma once
// The content manifest's detached signature, {sync_url}/manifest.sig, checked
// against the launcher's trusted keys before anything acts on the manifest.

#include <filesystem>
#include <string>
#include <string_view>

#include "net/http_client.h"
#include "platform/error.h"
#include "signing/trust.h"

namespace kestrin::sync {

// Fetches the signature and accepts `manifest` by it, raising the record of
// accepted sequence numbers under `download_root`. The error is the detail
// for the "server unavailable" message.
Status accept_manifest(net::HttpClient& client, const std::string& sync_url,
                       std::string_view manifest, const signing::Trust& trust,
                       const std::filesystem::path& download_root);

// Fetches a small file whole, refusing anything but a 2xx answer; the error
// starts with "GET {what} failed" or "reading {what} body".
Expected<std::string> fetch_small_file(net::HttpClient& client, const std::string& url,
                                       const std::string& what);

}  // namespace kestrin::sync
