#pragma once
// A file written front to back, as downloads do: created or truncated, written
// in chunks, closed. Errors are the system's text alone; callers say which
// file and what they were doing.

#include <cstddef>
#include <filesystem>

#include "platform/error.h"

namespace kestrin::sync {

class OutputFile {
  public:
    // Creates the file, or truncates an existing one.
    static Expected<OutputFile> create(const std::filesystem::path& path);

    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    ~OutputFile();

    // Writes every byte; a write interrupted by the system is retried, one
    // that accepts nothing is a failure.
    Status write_all(const char* data, std::size_t size);
    // Releases the file; a failure the system reports on closing is a write failure.
    Status close();

  private:
#ifdef _WIN32
    using Handle = void*;
#else
    using Handle = int;
#endif
    explicit OutputFile(Handle handle) : handle_(handle) {}
    void release() noexcept;

    Handle handle_;
};

}  // namespace kestrin::sync
