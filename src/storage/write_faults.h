#pragma once
// Fault drills: while a drill is in force, every file that File::create or
// File::create_new opens under its folder takes `limit` bytes and then fails
// each write with the drill's error, as a disk that fills up does. This lets
// a test fail the writes of a whole operation (a download, an unpack, a
// publish) without reaching into it. A drill of the other kind lets every
// write through and fails each File::flush_to_disk instead, as a disk that
// loses written data does. One drill at a time.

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
    // Files under `folder` (File::open_append included) fail every flush with `error`.
    static WriteFaultDrill failing_flushes(std::filesystem::path folder, std::error_code error);
    ~WriteFaultDrill();
    WriteFaultDrill(const WriteFaultDrill&) = delete;
    WriteFaultDrill& operator=(const WriteFaultDrill&) = delete;

    // How many files the drill has reached so far.
    int files_reached() const;

  private:
    WriteFaultDrill(std::filesystem::path folder, File::Fault fault);
};

}  // namespace kestrin::storage

namespace kestrin::storage {

struct File::Fault {
    std::uint64_t limit = 0;  // bytes written before the writes fail
    std::error_code error;
    bool flushes_fail = false;
};

namespace detail {
// The drill's fault for a file about to be created at `path`, or none.
std::shared_ptr<File::Fault> drill_fault_for(const std::filesystem::path& path);
}  // namespace detail

}  // namespace kestrin::storage
