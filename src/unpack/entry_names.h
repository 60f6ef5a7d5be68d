#pragma once
// Names inside an archive: where an entry goes and where a link points, as
// '/'-separated UTF-8 text. Every component must pass the rule's name check
// (a local or a portable name); a backslash is refused rather than
// interpreted, and so, where the rule is Windows', are a drive letter or a
// stream name.

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "unpack/extract.h"

namespace kestrin::unpack::detail {

// The components of an entry's name below the destination: "." and empty
// components dropped; an absolute name or a ".." is refused. Empty for the
// destination itself ("./").
Expected<std::vector<std::string>> entry_components(std::string_view name, NameRule rule);

// The components of a symbolic link's target, ".." kept for the caller to
// resolve; "." and empty components dropped. An empty or absolute target is refused.
Expected<std::vector<std::string>> link_target_components(std::string_view target, NameRule rule);

}  // namespace kestrin::unpack::detail
