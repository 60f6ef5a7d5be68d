#include "sync/run_progress.h"

#include <algorithm>
#include <utility>

namespace kestrin::sync {

RunProgressMeter::RunProgressMeter(const StatusSink& sink, std::uint64_t total, Clock clock)
    : sink_(sink), total_(total), clock_(std::move(clock)) {}

StatusSink RunProgressMeter::sink() {
    return [this](SyncEvent event) { on_event(std::move(event)); };
}

void RunProgressMeter::start_download(std::uint64_t size) {
    if (started_) finished_bytes_ += std::max(item_size_, item_done_);
    item_size_ = size;
    item_done_ = 0;
    item_started_ = false;
    if (total_ == 0) return;
    if (!started_) {
        started_ = true;
        sample_start_ = clock_();
    }
    send();
}

void RunProgressMeter::resize_download(std::uint64_t size) {
    if (total_ == 0 || !started_ || finished_) return;
    total_ = total_ - std::min(total_, item_size_) + size;
    item_size_ = size;
    send();
}

void RunProgressMeter::finish() {
    if (total_ == 0 || !started_ || finished_) return;
    finished_ = true;
    finished_bytes_ += std::max(item_size_, item_done_);
    item_size_ = 0;
    item_done_ = 0;
    send();
}

void RunProgressMeter::on_event(SyncEvent event) {
    // The client's download has ended when its unpacking begins.
    if (std::holds_alternative<Installing>(event)) finish();
    const auto* chunk = std::get_if<Downloading>(&event);
    const std::uint64_t item_done = chunk != nullptr ? chunk->done : 0;
    sink_(std::move(event));
    if (chunk != nullptr && total_ > 0 && started_) count(item_done);
}

void RunProgressMeter::count(std::uint64_t item_done) {
    // Only bytes that arrived between two chunks count towards the speed: a
    // download that goes on from a partial file starts with what was on disk.
    if (item_started_ && item_done > item_done_) sample_bytes_ += item_done - item_done_;
    item_started_ = true;
    item_done_ = item_done;

    const auto now = clock_();
    const auto sampled = now - sample_start_;
    if (sampled >= kSampleEvery) {
        const double seconds = std::chrono::duration<double>(sampled).count();
        const double measured = static_cast<double>(sample_bytes_) / seconds;
        speed_ = speed_ == 0 ? measured : kSmoothing * measured + (1 - kSmoothing) * speed_;
        sample_start_ = now;
        sample_bytes_ = 0;
    }
    if (now - last_sent_ >= kSendEvery) send();
}

void RunProgressMeter::send() {
    last_sent_ = clock_();
    const std::uint64_t done = finished_bytes_ + item_done_;
    // A body longer than its manifest size pushes the total up rather than past it.
    total_ = std::max(total_, done);
    sink_(RunProgress{done, total_, speed_});
}

}  // namespace kestrin::sync
