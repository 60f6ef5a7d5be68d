#pragma once
// Counts a run's downloads as one amount: passes every event on to the run's
// sink and, beside the Downloading ones, sends RunProgress with the bytes of
// all downloads so far, their total and a smoothed speed.

#include <chrono>
#include <cstdint>
#include <functional>

#include "sync/events.h"

namespace kestrin::sync {

class RunProgressMeter {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // How often RunProgress is sent at most while bytes arrive, and how long
    // the speed is measured over before it is blended into the smoothed one.
    static constexpr std::chrono::milliseconds kSendEvery{250};
    static constexpr std::chrono::milliseconds kSampleEvery{500};
    // The weight of the newest sample in the smoothed speed: about the last
    // three seconds count, so one slow moment does not swing the time left.
    static constexpr double kSmoothing = 0.3;

    // `total`: the bytes of every download the run will make; 0 when a size
    // is unknown, and then only the events themselves are passed on.
    RunProgressMeter(const StatusSink& sink, std::uint64_t total,
                     Clock clock = std::chrono::steady_clock::now);
    RunProgressMeter(const RunProgressMeter&) = delete;
    RunProgressMeter& operator=(const RunProgressMeter&) = delete;

    // The sink for the downloads; it refers to this meter.
    StatusSink sink();

    // The next download, of `size` bytes, starts; the one before counts whole.
    // The first call sends the starting count.
    void start_download(std::uint64_t size);

    // The current download turns out to need `size` bytes rather than the
    // size it started with (a client patch fetches less than its archive).
    void resize_download(std::uint64_t size);

    // The last download has ended: sends the final count, once. An Installing
    // event passing through means the same.
    void finish();

  private:
    void on_event(SyncEvent event);
    void count(std::uint64_t item_done);
    void send();

    const StatusSink& sink_;
    std::uint64_t total_;
    Clock clock_;

    std::uint64_t finished_bytes_ = 0;  // of the downloads before the current one
    std::uint64_t item_size_ = 0;
    std::uint64_t item_done_ = 0;
    bool item_started_ = false;  // the current download has reported a chunk
    bool started_ = false;
    bool finished_ = false;

    std::chrono::steady_clock::time_point last_sent_{};
    std::chrono::steady_clock::time_point sample_start_{};
    std::uint64_t sample_bytes_ = 0;
    double speed_ = 0;
};

}  // namespace kestrin::sync
