#pragma once
// Re-checking a published client index and its chunk file
// (docs/client-index.md) as a launcher would rely on them: the index is the
// one the manifest names, parses, and describes the archive beside it; every
// stored chunk unpacks to its length and digest; and every file the index
// lists is made of its chunks, its size and BLAKE3 over them as the index
// says. Memory: the index and a few buffers of a chunk's size.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "sync/proto/manifest.h"

namespace kestrin::tools {

// Told the stored bytes checked so far, of the chunk file's size.
using ChunkFileProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// The problems found with the index and chunk file beside `archive`, one line
// each, every one starting with `label`; empty when both are sound. Only
// for a release that names an index (client_index_blake3).
std::vector<std::string> check_client_index(const std::string& label,
                                            const std::filesystem::path& archive,
                                            const sync::proto::GameRelease& release,
                                            const ChunkFileProgress& progress = {});

}  // namespace kestrin::tools
