#pragma once
// Hashing many files at once, one worker thread per core: each worker streams
// whole files through its own fixed buffer, so memory stays bounded whatever
// the files' sizes and however many there are.

#include <cstdint>
#include <filesystem>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "platform/error.h"
#include "storage/file_facts.h"

namespace kestrin::storage {

// No more workers than this, whatever the core count: each holds a buffer
// of READ_CHUNK_SIZE, and a disk gains nothing from more readers.
inline constexpr unsigned MAX_HASH_THREADS = 16;

struct FileToHash {
    std::filesystem::path path;
    // Files are started largest first, so that the workers finish together;
    // this is the size to order by (the file's size as last seen).
    std::uint64_t size_hint = 0;
    // A file that holds more fails once that much is read: one that keeps
    // growing is not read for ever.
    std::uint64_t max_bytes = std::numeric_limits<std::uint64_t>::max();
};

struct HashedFile {
    std::string blake3_hex;
    // The open file's facts, taken before its first byte was read: a change
    // made while it was read moves them on, so they never vouch for it.
    FileFacts facts;
};

// The BLAKE3 digest of each file, in the order of `files`; a file that cannot
// be opened or read gives its error ("reading {path}: …"). Each must be a
// regular file at its name (Entry::own_file, file.h): a link, FIFO or device
// there fails without being waited on. `threads` 0 means
// one per core, up to MAX_HASH_THREADS; never more than there are files. The
// calling thread is one of the workers, and where no thread can be started
// it hashes everything itself.
std::vector<Expected<HashedFile>> blake3_files(std::span<const FileToHash> files,
                                               unsigned threads = 0);

}  // namespace kestrin::storage
