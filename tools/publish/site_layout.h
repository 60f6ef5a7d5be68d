#pragma once
// Where a published site keeps its parts. One site folder holds two web roots
// and the publisher's own bookkeeping, which is served by neither:
//
//   content/      symbolic link to the current generation; the content host's
//                 root ({sync_url}/manifest, {sync_url}/data/{name})
//   releases/     the release host's root: client archives under clients/ and
//                 the launcher's update feed under launcher/
//   generations/  complete content trees; content/ points at one of them
//   store/        one copy of every distinct pack, named by its BLAKE3 digest;
//                 the generations' data/ files are hard links to these
//
// The content tree is replaced as a whole on each publish; the release root
// only grows (client archives sit at content-addressed paths), so a manifest
// never names an archive that a later publish took away.

#include <filesystem>

namespace kestrin::tools {

struct SiteLayout {
    std::filesystem::path root;

    std::filesystem::path content() const { return root / "content"; }
    std::filesystem::path releases() const { return root / "releases"; }
    std::filesystem::path generations() const { return root / "generations"; }
    std::filesystem::path store() const { return root / "store"; }
    std::filesystem::path lock_file() const { return root / ".publish.lock"; }
};

}  // namespace kestrin::tools
