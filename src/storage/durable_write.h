#pragma once
// Putting files in place so that a crash, a power cut or a reader on another
// thread sees the old content or the new, never half a file: write a
// temporary file beside the target, flush it to the disk, rename it over the
// target, flush the folder. The rename replaces whatever entry has the
// target's name, a symbolic link included: it never writes through one.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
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

// The same flush for a caller that must know it reached the disk before it
// records what the folder now holds: the system's error when it did not.
IoStatus flush_folder(const std::filesystem::path& folder);

// A name for a temporary file beside `target`, unique within this machine for
// the life of the process: "{target}.tmp-{process id}-{number}".
std::filesystem::path temporary_beside(const std::filesystem::path& target);

// What a file name made by temporary_beside says: the target's name and the
// process that made it. Nothing for any other name.
struct TemporaryName {
    std::string target;  // UTF-8
    unsigned long process_id = 0;
};
std::optional<TemporaryName> parse_temporary_name(std::string_view file_name);

// How long a temporary must have stood unchanged before another process
// takes it for the leftover of a crash rather than a write under way.
inline constexpr std::chrono::minutes STALE_TEMPORARY_AGE{10};

// Removes from `folder` the temporaries of atomic writes that a process left
// when it ended halfway (a crash, a power cut): files named exactly as
// temporary_beside names them, for a target `is_target` accepts, made by
// another process and unchanged for STALE_TEMPORARY_AGE. Nothing else is
// touched, and errors are ignored.
void remove_stale_temporaries(const std::filesystem::path& folder,
                              const std::function<bool(std::string_view target)>& is_target);

}  // namespace kestrin::storage
