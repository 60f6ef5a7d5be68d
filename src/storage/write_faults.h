#pragma once
// Fault drills: while a drill is in force, every file that File::create or
// File::create_new opens under its folder takes `limit` bytes and then fails
// each write with the drill's error, as a disk that fills up does. This lets
// a test fail the writes of a whole operation (a download, an unpack, a
// publish) without reaching into it. One drill at a time.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <system_error>

#include "storage/byte_sink.h"
#include "storage/file.h"

namespace kestrin::storage {

class WriteFaultDrill {
  public:
    WriteFaultDrill(std::filesystem::path folder, std::uint64_t limit,
                    std::error_code error = disk_full_error());
    ~WriteFaultDrill();
    WriteFaultDrill(const WriteFaultDrill&) = delete;
    WriteFaultDrill& operator=(const WriteFaultDrill&) = delete;

    // How many files the drill has reached so far.
    int files_reached() const;
};

}  // namespace kestrin::storage

namespace kestrin::storage {

struct File::Fault {
    std::uint64_t limit = 0;
    std::error_code error;
};

namespace detail {
// The drill's fault for a file about to be created at `path`, or none.
std::shared_ptr<File::Fault> drill_fault_for(const std::filesystem::path& path);
}  // namespace detail

}  // namespace kestrin::storage
