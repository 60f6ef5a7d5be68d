#pragma once
// The one file handle: every file the launcher and its tools read or write
// goes through it. Opening never follows a symbolic link at the last
// component when writing, so a link planted where a file is expected is an
// error rather than a way out. Errors are the system's codes; callers say
// which file and what they were doing.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <system_error>
#include <type_traits>

#include "storage/byte_sink.h"
#include "storage/file_facts.h"

namespace kestrin::storage {

// Who may read a file created for writing (where the system has permission
// bits): everyone the umask lets, or its owner alone.
enum class Access { shared, owner_only };

// Which entries at a path an open accepts, beyond its own rules.
enum class Entry {
    // Whatever the open accepts.
    any,
    // A file the launcher keeps in its own folders, where a planted entry must
    // neither hang it nor lead its writes elsewhere (packs, partial
    // downloads): the entry at the name must be a regular file itself, not a
    // link (on Windows, a reparse point that stands for another name), folder,
    // FIFO, device or socket, none of which is waited on; and, for writing, it
    // must have no other name, since a hard link carries the writes to a file
    // elsewhere. Anything else fails with a FileRefusal, before a byte is
    // read, truncated or written.
    own_file,
};

// Why an open with Entry::own_file refused what it found.
enum class FileRefusal {
    not_a_regular_file = 1,  // a link, folder, FIFO, device or socket
    has_other_names,         // a hard link: another name reaches the same file
};
std::error_code make_error_code(FileRefusal refusal);
// Whether `code` is a FileRefusal.
bool is_file_refusal(const std::error_code& code);

// What stands at a path, the entry itself (a link there is not followed).
enum class EntryKind {
    none,      // nothing
    own_file,  // a regular file with no other name
    other,     // anything Entry::own_file refuses for writing
};
EntryKind entry_kind(const std::filesystem::path& path);

class File final : public ByteSink {
  public:
    // For writing: created, or truncated when it exists (a link there is refused).
    static IoExpected<File> create(const std::filesystem::path& path, Entry entry = Entry::any);
    // For writing: created; fails when anything exists under the name, a link included.
    static IoExpected<File> create_new(const std::filesystem::path& path,
                                       Access access = Access::shared);
    // For writing after its last byte: the file must exist (a link there is refused).
    static IoExpected<File> open_append(const std::filesystem::path& path,
                                        Entry entry = Entry::any);
    // For reading from the start; with Entry::any a link is followed.
    static IoExpected<File> open_read(const std::filesystem::path& path, Entry entry = Entry::any);

    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    ~File() override;

    // Writes every byte; a write interrupted by the system is retried, one
    // that accepts nothing is a failure.
    IoStatus write(std::span<const char> bytes) override;
    // Up to bytes.size() bytes; 0 at the end of the file.
    IoExpected<std::size_t> read(std::span<char> bytes);
    enum class From { Start, Current, End };
    // Up to bytes.size() bytes from `offset`, whatever the position; 0 past
    // the end. Several threads may read one file this way at once. (Windows
    // moves the position of read(); mix the two only with a seek between.)
    IoExpected<std::size_t> read_at(std::uint64_t offset, std::span<char> bytes);
    // The file's length now.
    IoExpected<std::uint64_t> size();
    // Moves the position of the next read; the new position from the start.
    // (The ZIP reader goes to the central directory at the end of a file.)
    IoExpected<std::uint64_t> seek(std::int64_t offset, From from);
    // What the file system says about the open file (file_facts.h).
    IoExpected<FileFacts> facts() const;
    // For a large file that will be flushed: from now on the system starts
    // writing the data to the disk every few MiB as it is written, so the disk
    // works while more arrives and flush_to_disk waits only for the tail. A
    // hint: where the system has no such call, nothing changes.
    void write_back_as_written();
    // Asks the system to start writing what was written so far to the disk,
    // without waiting for it. A hint, like write_back_as_written.
    void start_write_back() noexcept;
    // Makes what was written survive a power cut (fsync, FlushFileBuffers).
    IoStatus flush_to_disk();
    // Releases the file; a failure the system reports on closing is a write failure.
    IoStatus close();

    struct Fault;  // a fault drill in force for this file (write_faults.h)

  private:
#ifdef _WIN32
    using Handle = void*;
#else
    using Handle = int;
#endif
    File(Handle handle, std::shared_ptr<Fault> fault);
    IoStatus write_through_drill(std::span<const char> bytes);
    IoStatus write_to_system(std::span<const char> bytes);
    void note_flush() const;  // for a recording drill
    void release() noexcept;

    Handle handle_;
    std::shared_ptr<Fault> fault_;
    std::uint64_t written_ = 0;
    bool write_back_ = false;
    std::uint64_t not_yet_sent_ = 0;  // bytes written since write-back last started
};

}  // namespace kestrin::storage

template <>
struct std::is_error_code_enum<kestrin::storage::FileRefusal> : std::true_type {};
