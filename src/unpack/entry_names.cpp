/*
 * Turns the '/'-separated text of an entry name or link target into a list of checked components,
 * or gives the first reason to refuse it. Both public functions turn away empty text and then
 * share one splitter, differing in whether ".." is refused or kept. The error texts are sentence
 * tails, to be put after the quoted name.
 */
#include "unpack/entry_names.h"

#include "platform/portable_names.h"

namespace kestrin::unpack::detail {
namespace {

// Splits at '/', dropping "." and empty parts; ".." is kept when `keep_parent` holds.
Expected<std::vector<std::string>> split(std::string_view text, bool keep_parent, NameRule rule) {
    if (text.starts_with('/')) return fail("is an absolute name");
    std::vector<std::string> parts;
    // Each pass takes one part off the front: bounded by the text's length.
    while (true) {
        const auto slash = text.find('/');
        // Without a slash, npos as the length takes the whole rest. "a//./b/" yields "a", "", ".",
        // "b" and "", of which "a" and "b" are kept.
        const std::string_view part = text.substr(0, slash);
        if (part == "..") {
            if (!keep_parent) return fail("climbs out with \"..\"");
            parts.emplace_back(part);
        } else if (!part.empty() && part != ".") {
            auto problem = rule == NameRule::Portable ? platform::portable_name_problem(part)
                                                      : platform::local_name_problem(part);
            if (problem) {
                return fail("has the part '" + platform::name_for_message(part) + "', which " +
                            *problem);
            }
            parts.emplace_back(part);
        }
        if (slash == std::string_view::npos) break;
        text.remove_prefix(slash + 1);
    }
    return parts;
}

}  // namespace

Expected<std::vector<std::string>> entry_components(std::string_view name, NameRule rule) {
    if (name.empty()) return fail("has no name");
    return split(name, false, rule);
}

Expected<std::vector<std::string>> link_target_components(std::string_view target, NameRule rule) {
    if (target.empty()) return fail("has an empty target");
    return split(target, true, rule);
}

}  // namespace kestrin::unpack::detail
