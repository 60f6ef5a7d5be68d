#pragma once
// Re-checks a published tree against its manifest: every pack and client
// archive is there, with the size and BLAKE3 digest the manifest names.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrin::tools {

struct VerifyReport {
    std::vector<std::string> problems;  // one line each; empty when the tree is sound
    unsigned packs_checked = 0;
    unsigned archives_checked = 0;
    unsigned launcher_packages_checked = 0;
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
VerifyReport verify_tree(const std::filesystem::path& tree,
                         const std::optional<std::filesystem::path>& releases = std::nullopt,
                         const VerifyObserver& observer = {});

}  // namespace kestrin::tools
