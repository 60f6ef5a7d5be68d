#pragma once
// The trusted public keys ("ed25519:…") this launcher was built with. They
// live in one small generated source of their own (built_in_keys.cpp.in,
// filled from a CMake list by kestrin_trusted_keys_source), in a library of
// their own that kestrin_signing links: a program that lists its own keys
// source among its sources gets those keys instead, since the linker takes a
// library's member only for a name still undefined. So a launcher that trusts
// other keys costs the compile of one file and a link, not a build.

#include <span>
#include <string_view>

namespace kestrin::signing::detail {

// The keys as written in the build's configuration; blank entries are skipped.
std::span<const std::string_view> built_in_key_texts();

}  // namespace kestrin::signing::detail
