#pragma once
// Making a folder tree that was just written survive a power cut before it
// is renamed into place (an unpacked game client, a launcher update). A file
// system that delays allocation may otherwise show its files empty or full of
// zeros after a crash while the rename that put the tree in place is already
// on the disk. The order is the one package managers use: the write-back of
// each file starts as it is written (File::start_write_back), then every file
// is flushed, then every folder, deepest first and the root last; only after
// that may the caller rename the root and record it.

#include <expected>
#include <filesystem>
#include <system_error>

namespace kestrin::storage {

struct TreeFlushFailure {
    std::filesystem::path path;  // the file or folder that could not be flushed or listed
    std::error_code error;       // the system's
};

// Flushes every regular file below `root` and every folder, `root` included,
// as above. Symbolic links are not followed: their entries are part of the
// folder that holds them. Stops at the first failure.
std::expected<void, TreeFlushFailure> flush_tree(const std::filesystem::path& root);

}  // namespace kestrin::storage
