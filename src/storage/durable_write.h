#pragma once
// Putting files in place so that a crash, a power cut or a reader on another
// thread sees the old content or the new, never half a file: write a
// temporary file beside the target, flush it to the disk, rename it over the
// target, flush the folder. The rename replaces whatever entry has the
// target's name, a symbolic link included: it never writes through one.

#include <filesystem>
#include <string_view>

#include "storage/byte_sink.h"

namespace kestrin::storage {

// Replaces `target` with `bytes` as above. The temporary file is removed when
// anything fails; the error is the system's.
IoStatus write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

// Renames the file `from` to `to`, replacing a file (or link) at `to`, and
// flushes the folder of `to`. The system's error code on failure.
IoStatus move_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// The rename of move_file_replacing alone: the folder is not flushed, so
// after a power cut either name may be the one on the disk. For a file whose
// flush is put off (background_flush.h), which flushes its folder later.
IoStatus rename_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames the folder `from` to `to`, which must not exist, and flushes the
// folder of `to`.
IoStatus move_folder(const std::filesystem::path& from, const std::filesystem::path& to);

// Flushes a folder's entries (new names, renames) to the disk where the
// platform can; errors are ignored, the rename itself has already happened.
void sync_folder(const std::filesystem::path& folder);

// A name for a temporary file beside `target`, unique within this machine for
// the life of the process.
std::filesystem::path temporary_beside(const std::filesystem::path& target);

}  // namespace kestrin::storage
