#pragma once
// Writing a client archive's index and chunk file (docs/client-index.md), so
// that a launcher holding an older client fetches only the chunks it lacks.
// The archive is unpacked with the launcher's own extraction, so the index
// describes exactly the tree a launcher would unpack.

#include <filesystem>
#include <string>

#include "platform/error.h"

namespace kestrin::tools {

// The zstd level of each stored chunk: written once per release, fetched by
// every player, but a client of gigabytes must still publish in minutes.
inline constexpr int CLIENT_CHUNK_ZSTD_LEVEL = 9;

struct ClientIndexOutcome {
    std::string index_blake3;  // of the index written; empty when there is none
    std::string not_indexed;   // why there is none (an archive with a symbolic link, ...)
};

// Unpacks `archive` (whose BLAKE3 is `archive_blake3`, lowercase hex) and
// writes its chunk file to `chunks_file`, then its index to `index_file`,
// each through a temporary file beside it, flushed and renamed into place.
// An archive the format cannot describe is no error: the outcome says why
// and nothing is written. Errors are the unpacking's and the disk's.
Expected<ClientIndexOutcome> write_client_index(const std::filesystem::path& archive,
                                                const std::string& archive_blake3,
                                                const std::filesystem::path& index_file,
                                                const std::filesystem::path& chunks_file);

}  // namespace kestrin::tools
