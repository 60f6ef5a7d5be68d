#pragma once
// Open files as owned handles, with errors as values: a file read from start
// to end (with seeking), and a file that is created new for writing.

#include <cstdint>
#include <filesystem>
#include <span>

#include "platform/error.h"

namespace kestrin::platform {

// A file opened for reading; closed when the handle goes.
class ReadFile {
  public:
    // Fails with the system's text.
    static Expected<ReadFile> open(const std::filesystem::path& path);

    ReadFile(ReadFile&& other) noexcept;
    ReadFile& operator=(ReadFile&& other) noexcept;
    ReadFile(const ReadFile&) = delete;
    ReadFile& operator=(const ReadFile&) = delete;
    ~ReadFile();

    // Up to buffer.size() bytes; 0 at the end of the file.
    Expected<std::size_t> read(std::span<char> buffer);

    enum class From { Start, Current, End };
    // The new position from the start of the file.
    Expected<std::int64_t> seek(std::int64_t offset, From from);

  private:
    explicit ReadFile(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_ = -1;
};

// A file created for writing where nothing had the name before: when a file,
// a folder or a link (even a dangling one) is already there, creation fails,
// so that nothing is ever written through a link or over something else.
class NewFile {
  public:
    // `executable`: on systems with permission bits, the file is created
    // rwxr-xr-x rather than rw-r--r-- (less the process's umask).
    static Expected<NewFile> create(const std::filesystem::path& path, bool executable);

    NewFile(NewFile&& other) noexcept;
    NewFile& operator=(NewFile&& other) noexcept;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    // Closes without reporting; call close() to learn whether the data reached the file.
    ~NewFile();

    // Writes all of `bytes` or fails with the system's text (a full disk, for one).
    Status write(std::span<const char> bytes);
    Status close();

  private:
    explicit NewFile(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_ = -1;
};

}  // namespace kestrin::platform
