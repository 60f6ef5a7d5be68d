/*
 * Turns the caller's purpose and name rule into one extraction policy and passes the extractor's
 * status back unchanged. Both kinds of link are allowed on each call; only early write-back and
 * the name rule vary.
 */
#include "sync/extract.h"

namespace kestrin::sync {

unpack::ExtractStatus extract_archive(const std::filesystem::path& archive,
                                      const std::filesystem::path& destination, Unpacking unpacking,
                                      unpack::NameRule names) {
    // Game clients ship with links of both kinds (shared libraries, duplicates).
    return unpack::extract(archive, destination,
                           unpack::Policy{.hard_links = true,
                                          .symbolic_links = true,
                                          .write_back_early = unpacking == Unpacking::ToFlush,
                                          .names = names});
}

}  // namespace kestrin::sync
