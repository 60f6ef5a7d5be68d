#pragma once
// Re-checks a published tree against its manifest: every pack and client
// archive is there, with the size and BLAKE3 digest the manifest names, each
// pack's index (data/{name}.idx), where there is one, is the pack's, and each
// client index the manifest names is sound with its chunk file
// (client_index_check.h).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "signing/ed25519.h"

namespace kestrin::tools {

struct VerifyReport {
    std::vector<std::string> problems;  // one line each; empty when the tree is sound
    unsigned packs_checked = 0;
    unsigned indexes_checked = 0;
    unsigned archives_checked = 0;
    unsigned client_indexes_checked = 0;
    unsigned launcher_packages_checked = 0;
    unsigned signatures_checked = 0;
    bool sound() const { return problems.empty(); }
};

// Called before each file is hashed, and with the bytes hashed so far.
using VerifyObserver =
    std::function<void(const std::string& item, std::uint64_t done, std::uint64_t total)>;

// `tree` is a site folder (content/ and releases/ inside) or a content root
// (a manifest inside). For a content root, client archives are checked only
// when `releases` names the release root. With a release root, the
// launcher's update feeds under it are checked too (size and SHA-256 of
// every package they list).
//
// Signature files found beside the manifest and the feeds are checked as a
// launcher would: a valid signature, the right kind and channel, the file's
// size and digest, not expired. With `trusted_keys`, the signer must be one
// of them and a missing signature file is a problem too.
VerifyReport verify_tree(const std::filesystem::path& tree,
                         const std::optional<std::filesystem::path>& releases = std::nullopt,
                         const VerifyObserver& observer = {},
                         const std::vector<signing::PublicKey>& trusted_keys = {});

}  // namespace kestrin::tools
