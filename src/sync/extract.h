#pragma once
// Unpacking the game-client archive into an empty folder, with the one
// archive extractor (unpack/extract.h: what is refused and why). The format
// follows the end of the archive's file name (case matters): ".tar.zst",
// ".tar.gz", ".tgz", ".zip". Hard and symbolic links are allowed, as long as
// they stay inside.

#include <filesystem>

#include "unpack/extract.h"

namespace kestrin::sync {

// What the unpacked tree is for: a look inside that is thrown away, or an
// install the caller flushes (storage/durable_tree.h) before putting it in
// place, whose files then start on their way to the disk as they are written.
enum class Unpacking { Scratch, ToFlush };

// On failure the destination may hold part of the archive; the caller clears it.
// Errors: "opening archive: …", "zstd decode: …", "untar: …", "opening zip: …",
// "unzip: …", "unsupported archive format: {file name}"; a full disk is flagged.
// Entry names are those this system can store; the publisher asks for
// portable ones, so that what it lets through unpacks on every system.
unpack::ExtractStatus extract_archive(const std::filesystem::path& archive,
                                      const std::filesystem::path& destination,
                                      Unpacking unpacking = Unpacking::Scratch,
                                      unpack::NameRule names = unpack::NameRule::Local);

}  // namespace kestrin::sync
