#pragma once
// Fault drills: while a drill is in force, every file that File::create or
// File::create_new opens under its folder takes `limit` bytes and then fails
// each write with the drill's error, as a disk that fills up does. This lets
// a test fail the writes of a whole operation (a download, an unpack, a
// publish) without reaching into it. A drill of the other kind lets every
// write through and fails each File::flush_to_disk instead, as a disk that
// loses written data does. A third kind fails nothing and keeps the order in
// which files and folders under its folder were flushed and renamed, which is
// what a power cut would find on the disk: a test asserts on that order. A
// fourth kind records the same steps and also calls the test back at each
// one and at each file created, so that a test can end the process there, as
// a crash would. A fifth fails the flushes of folders (flush_folder). One
// drill at a time.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "storage/byte_sink.h"
#include "storage/file.h"

namespace kestrin::storage {

class WriteFaultDrill {
  public:
    WriteFaultDrill(std::filesystem::path folder, std::uint64_t limit,
                    std::error_code error = disk_full_error());
    // Files under `folder` (File::open_append included) fail every flush with `error`.
    static WriteFaultDrill failing_flushes(std::filesystem::path folder, std::error_code error);
    // Folders under `folder` (itself included) fail every flush_folder with `error`.
    static WriteFaultDrill failing_folder_flushes(std::filesystem::path folder,
                                                  std::error_code error);
    // Fails nothing; records every step of durability under `folder` (steps()).
    static WriteFaultDrill recording(std::filesystem::path folder);
    // Fails nothing; records as above and calls `at_step` after each step
    // under `folder` and after each file is created there for writing, on
    // the thread that took the step and without the drill's lock held.
    static WriteFaultDrill calling_back(std::filesystem::path folder,
                                        std::function<void()> at_step);
    ~WriteFaultDrill();
    WriteFaultDrill(const WriteFaultDrill&) = delete;
    WriteFaultDrill& operator=(const WriteFaultDrill&) = delete;

    // How many files the drill has reached so far.
    int files_reached() const;

    struct Step {
        enum class Kind {
            FileFlush,    // File::flush_to_disk of `path`
            FolderFlush,  // sync_folder of `path`
            Rename,       // a file or folder renamed from `path` to `to`
        };
        Kind kind;
        std::filesystem::path path;  // absolute, lexically normal
        std::filesystem::path to;
        bool operator==(const Step&) const = default;
    };
    // A recording drill's steps so far, in the order they happened: a file
    // flush or a rename is recorded once it has succeeded, a folder flush
    // when it is asked for (the system's answer is not looked at).
    std::vector<Step> steps() const;

  private:
    WriteFaultDrill(std::filesystem::path folder, File::Fault fault,
                    std::function<void()> at_step = {});
};

}  // namespace kestrin::storage

namespace kestrin::storage {

struct File::Fault {
    std::uint64_t limit = 0;  // bytes written before the writes fail
    std::error_code error;
    bool flushes_fail = false;
    bool records = false;  // a recording drill: the flush is noted, not failed
    bool folder_flushes_fail = false;
    std::filesystem::path path;  // the file, for the record
};

namespace detail {
// The drill's fault for a file about to be created at `path`, or none.
std::shared_ptr<File::Fault> drill_fault_for(const std::filesystem::path& path);
// Notes a step for a recording drill whose folder holds `step.path` (or, for
// a rename, `step.to`); nothing otherwise.
void record_step(WriteFaultDrill::Step step);
// The error a drill fails the flush of `folder` with, or none.
std::optional<std::error_code> folder_flush_fault(const std::filesystem::path& folder);
}  // namespace detail

}  // namespace kestrin::storage
