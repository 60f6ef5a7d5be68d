/*
 * Screens names before publication. A check returns the reason for refusing a name, worded to
 * complete a sentence such as "the name ends in ...", or nothing when the name passes. Pack names
 * meet the portable file-name rule first, then the launcher's reserved names.
 */
#include "pack_names.h"

#include <algorithm>

#include "config/download_root.h"
#include "delta/pack_index.h"
#include "platform/portable_names.h"
#include "platform/unicode.h"

namespace kestrin::tools {

std::optional<std::string> file_name_problem(std::string_view name) {
    return platform::portable_name_problem(name);
}

std::optional<std::string> pack_name_problem(std::string_view name) {
    if (auto problem = file_name_problem(name)) return problem;
    // The launcher keeps its own records and partial downloads beside the packs.
    const std::string lowered = platform::lower_ascii(name);
    // The lowered copy is compared because Windows treats names differing only in case as one
    // file.
    if (lowered == config::MANIFEST_FILE || lowered == config::CONTENT_VERSION_FILE ||
        lowered == config::VERIFIED_PACKS_FILE) {
        return "is the name of a file the launcher keeps beside the packs";
    }
    if (lowered.ends_with(config::PARTIAL_PACK_SUFFIX)) {
        return "ends in " + std::string(config::PARTIAL_PACK_SUFFIX) +
               ", the launcher's name for a pack being downloaded";
    }
    if (lowered.ends_with(delta::INDEX_SUFFIX)) {
        return "ends in " + std::string(delta::INDEX_SUFFIX) +
               ", the name of the index published beside each pack";
    }
    return std::nullopt;
}

bool is_valid_platform_key(std::string_view key) {
    // An empty key needs its own test, since all_of holds for an empty range.
    return !key.empty() && key.size() <= 64 && std::ranges::all_of(key, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
}

}  // namespace kestrin::tools
