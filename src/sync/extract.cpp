#include "sync/extract.h"

namespace kestrin::sync {

unpack::ExtractStatus extract_archive(const std::filesystem::path& archive,
                                      const std::filesystem::path& destination,
                                      unpack::NameRule names) {
    // Game clients ship with links of both kinds (shared libraries, duplicates).
    return unpack::extract(
        archive, destination,
        unpack::Policy{.hard_links = true, .symbolic_links = true, .names = names});
}

}  // namespace kestrin::sync
