#pragma once
// The content manifest's detached signature, {sync_url}/manifest.sig, checked
// against the launcher's trusted keys before anything acts on the manifest.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "net/http_client.h"
#include "platform/error.h"
#include "signing/acceptance.h"
#include "signing/trust.h"

namespace kestrin::sync {

// Fetches the signature and accepts `manifest` by it, raising the record of
// accepted sequence numbers under `download_root`. A refusal of the Rule kind
// (the signature could not be fetched, or breaks the rule) has the detail for
// the "server unavailable" message; one of the record's kinds is a fault of
// this computer, which signature_record_message words for the player.
std::expected<void, signing::Refusal> accept_manifest(net::HttpClient& client,
                                                      const std::string& sync_url,
                                                      std::string_view manifest,
                                                      const signing::Trust& trust,
                                                      const std::filesystem::path& download_root);

// The player's text, ready for display, for a manifest refused because the
// record of accepted signatures is damaged or cannot be read or written: it
// says which, names the file, says what the player can do, and ends with the
// detail in brackets.
std::string signature_record_message(const signing::Refusal& refusal);

// Fetches a small file whole, refusing anything but a 2xx answer; the error
// starts with "GET {what} failed" or "reading {what} body".
Expected<std::string> fetch_small_file(net::HttpClient& client, const std::string& url,
                                       const std::string& what);

}  // namespace kestrin::sync
