/*
 * Flushes files to disk on one worker thread fed by a queue. add queues a path and wakes the
 * worker, which takes a batch, flushes it without holding the lock and then notes folders and
 * errors under it. finish waits until the queue is empty and no batch is running, takes those
 * notes and syncs the folders on the calling thread. One mutex guards the queue, the notes and
 * both flags.
 */
#include "storage/background_flush.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "storage/durable_write.h"
#include "storage/file.h"

namespace kestrin::storage {
namespace {

namespace fs = std::filesystem;

// The most files one batch holds open at once.
constexpr std::size_t kMaxBatch = 64;

fs::path folder_of(const fs::path& file) {
    const fs::path parent = file.parent_path();
    // A bare name such as "a.pak" has an empty parent, which stands for the current folder.
    return parent.empty() ? fs::path(".") : parent;
}

// Flushes the batch: the write-back of every file starts before the first
// flush waits, so the later flushes find their data written and their
// journal entries committed. Each file's error, or none, in batch order.
std::vector<std::optional<std::error_code>> flush_batch(const std::vector<fs::path>& batch) {
    std::vector<std::optional<std::error_code>> errors(batch.size());
    std::vector<std::optional<File>> files(batch.size());
    for (std::size_t i = 0; i < batch.size(); ++i) {
        auto file = File::open_append(batch[i]);
        if (!file) {
            errors[i] = file.error();
            continue;
        }
        file->start_write_back();
        files[i].emplace(std::move(*file));
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (!files[i]) continue;
        IoStatus done = files[i]->flush_to_disk();
        // Closes even after a failed flush, and keeps the flush's error over the close's, since
        // done is replaced only while it holds success.
        if (auto closed = files[i]->close(); done && !closed) done = closed;
        if (!done) errors[i] = done.error();
    }
    return errors;
}

}  // namespace

BackgroundFlusher::BackgroundFlusher() : worker_([this] { work(); }) {}

BackgroundFlusher::~BackgroundFlusher() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

void BackgroundFlusher::add(fs::path file) {
    {
        const std::lock_guard lock(mutex_);
        queued_.push_back(std::move(file));
    }
    wake_.notify_all();
}

std::vector<BackgroundFlusher::Failure> BackgroundFlusher::finish() {
    std::vector<fs::path> folders;
    std::vector<Failure> failures;
    {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return queued_.empty() && !busy_; });
        folders = std::exchange(folders_, {});
        failures = std::exchange(failures_, {});
    }
    for (const fs::path& folder : folders) sync_folder(folder);
    return failures;
}

void BackgroundFlusher::work() {
    for (;;) {
        std::vector<fs::path> batch;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queued_.empty(); });
            // Tests the queue rather than stopping_, so the destructor's join returns only after
            // everything queued has been through flush_batch.
            if (queued_.empty()) return;  // stopping, with nothing left to flush
            // With 100 paths queued, this round takes 64 and the next the other 36.
            const auto end =
                queued_.begin() + static_cast<std::ptrdiff_t>(std::min(queued_.size(), kMaxBatch));
            batch.assign(std::make_move_iterator(queued_.begin()), std::make_move_iterator(end));
            queued_.erase(queued_.begin(), end);
            // Set under the same lock that empties the queue; otherwise finish could see an empty
            // queue and return while this batch is still being flushed.
            busy_ = true;
        }
        const auto errors = flush_batch(batch);
        {
            const std::lock_guard lock(mutex_);
            for (std::size_t i = 0; i < batch.size(); ++i) {
                // Worked out before the path is moved into failures_ below.
                const fs::path folder = folder_of(batch[i]);
                if (std::ranges::find(folders_, folder) == folders_.end()) {
                    folders_.push_back(folder);
                }
                if (errors[i]) failures_.push_back({std::move(batch[i]), *errors[i]});
            }
            busy_ = false;
        }
        idle_.notify_all();
    }
}

}  // namespace kestrin::storage
