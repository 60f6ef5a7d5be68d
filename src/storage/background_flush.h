#pragma once
// Files made durable behind the caller's back: each file handed over is
// flushed to the disk (File::flush_to_disk) on a thread of its own while the
// caller goes on writing the next one, so the disk's waits overlap other
// work. Files handed over while a flush is under way are flushed as one batch:
// the disk is asked to start writing all of them before the first flush
// waits, so their journal commits come together. finish() waits for every
// file handed over so far and then flushes the folders that hold them (the
// new names), each folder once.
//
// Until finish() has reported on a file, nothing may rely on its content
// surviving a power cut.

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace kestrin::storage {

class BackgroundFlusher {
  public:
    BackgroundFlusher();
    // Waits for the flushes under way; a file not reported on by finish()
    // may or may not have been flushed.
    ~BackgroundFlusher();
    BackgroundFlusher(const BackgroundFlusher&) = delete;
    BackgroundFlusher& operator=(const BackgroundFlusher&) = delete;

    // `file` is written and closed (and renamed to this name, if it was).
    // A file handed over twice is flushed as it is at the later time.
    void add(std::filesystem::path file);

    struct Failure {
        std::filesystem::path file;
        std::error_code error;  // the system's, from opening or flushing it
    };
    // Waits until every file added so far is flushed and their folders too;
    // the files that could not be, in the order they were added. Each file
    // is reported by one finish() only; the flusher may be used again after.
    std::vector<Failure> finish();

  private:
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;  // files to flush, or stopping
    std::condition_variable idle_;  // nothing queued and no batch under way
    std::vector<std::filesystem::path> queued_;
    std::vector<std::filesystem::path> folders_;  // of the files flushed since finish()
    std::vector<Failure> failures_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread worker_;  // last: starts once the state above exists
};

}  // namespace kestrin::storage
