#pragma once
// Work on a published site between publishes: signing anew what it serves
// (fresh expiry), and going back to the previous content generation.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "site_signing.h"

namespace kestrin::tools {

struct ResignReport {
    std::vector<std::string> signed_files;  // relative to the site, with their sequence
};

// Signs the served manifest and every launcher feed again, with new sequence
// numbers and a new expiry. Nothing else changes.
Expected<ResignReport> resign_site(const std::filesystem::path& site,
                                   const SigningOptions& signing);

struct RollbackReport {
    std::string from;                      // the generation served before
    std::string to;                        // the generation served now
    std::uint64_t signature_sequence = 0;  // 0: not signed
};

// Serves the newest kept generation older than the current one, switched in
// with one rename. A signed site needs `signing`: the old generation's
// manifest is signed anew with a higher sequence number, since launchers
// refuse the older number it was first signed with.
Expected<RollbackReport> rollback_content(const std::filesystem::path& site,
                                          const std::optional<SigningOptions>& signing);

}  // namespace kestrin::tools
