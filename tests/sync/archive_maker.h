#pragma once
// Small archives made on the spot with libarchive's writer and libzstd, for
// the extraction and client-install tests. The writer stores names exactly as
// given, "../x" and "/abs" included.

#include <filesystem>
#include <string>
#include <vector>

namespace kestrin::testing {

struct ArchiveEntry {
    enum class Kind { File, Folder, SymbolicLink, HardLink };
    Kind kind = Kind::File;
    std::string name;
    std::string content;  // a file's bytes, or a link's target
};

inline ArchiveEntry file_entry(std::string name, std::string content) {
    return {ArchiveEntry::Kind::File, std::move(name), std::move(content)};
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

enum class ArchiveFormat { TarZst, TarGz, Zip, Tar };

// Writes the entries to `file` in the given format; throws on failure.
void write_archive(const std::filesystem::path& file, ArchiveFormat format,
                   const std::vector<ArchiveEntry>& entries);

// The same archive as bytes.
std::string archive_bytes(ArchiveFormat format, const std::vector<ArchiveEntry>& entries);

}  // namespace kestrin::testing
