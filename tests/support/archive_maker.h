#pragma once
// Small archives made on the spot with libarchive's writer and libzstd, for
// the extraction, client-install, update and publish tests. The writer stores names exactly as
// given, "../x" and "/abs" included.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin::testing {

struct ArchiveEntry {
    enum class Kind { File, Folder, SymbolicLink, HardLink, Fifo, CharacterDevice };
    Kind kind = Kind::File;
    std::string name;
    std::string content;  // a file's bytes, or a link's target
    bool executable = false;
    // A sparse file (tar only): `content` follows a hole of this many zero
    // bytes and is followed by another.
    std::uint64_t hole_before = 0;
    std::uint64_t hole_after = 0;
};

inline ArchiveEntry file_entry(std::string name, std::string content) {
    return {ArchiveEntry::Kind::File, std::move(name), std::move(content)};
}
inline ArchiveEntry executable_entry(std::string name, std::string content) {
    return {ArchiveEntry::Kind::File, std::move(name), std::move(content), true};
}
inline ArchiveEntry sparse_entry(std::string name, std::uint64_t hole_before, std::string content,
                                 std::uint64_t hole_after) {
    ArchiveEntry entry{ArchiveEntry::Kind::File, std::move(name), std::move(content)};
    entry.hole_before = hole_before;
    entry.hole_after = hole_after;
    return entry;
}
inline ArchiveEntry folder_entry(std::string name) {
    return {ArchiveEntry::Kind::Folder, std::move(name), {}};
}
inline ArchiveEntry symlink_entry(std::string name, std::string target) {
    return {ArchiveEntry::Kind::SymbolicLink, std::move(name), std::move(target)};
}
inline ArchiveEntry hardlink_entry(std::string name, std::string target) {
    return {ArchiveEntry::Kind::HardLink, std::move(name), std::move(target)};
}

// A named pipe or a character device (1:3, /dev/null's). ZIP has no such
// entries in libarchive's writer: the maker stores a file and then sets the
// kind in the central directory, as a hand-made archive could.
inline ArchiveEntry fifo_entry(std::string name) {
    return {ArchiveEntry::Kind::Fifo, std::move(name), {}};
}
inline ArchiveEntry device_entry(std::string name) {
    return {ArchiveEntry::Kind::CharacterDevice, std::move(name), {}};
}

enum class ArchiveFormat { TarZst, TarGz, Zip, Tar };

// Writes the entries to `file` in the given format; throws on failure.
void write_archive(const std::filesystem::path& file, ArchiveFormat format,
                   const std::vector<ArchiveEntry>& entries);

// The same archive as bytes.
std::string archive_bytes(ArchiveFormat format, const std::vector<ArchiveEntry>& entries);

// One tar member written by hand, as GNU tar writes a short name: a ustar
// header holding the name's bytes as they are (no pax record saying their
// character set), then the content padded to whole blocks. `type` is the
// header's type flag ('0' a file, 'x' a pax record).
std::string raw_tar_member(std::string_view name, char type, std::string_view content);

// The two zero blocks that end a tar.
inline std::string tar_end() {
    return std::string(1024, '\0');
}

// `plain` as one zstd frame.
std::string zstd_compressed(std::string_view plain);

}  // namespace kestrin::testing
