#pragma once
// What both window benchmarks report: once the window's first frame is on
// screen, "first_frame" on standard output (the benchmark script times the
// process up to that line); then, after the window has idled a while, its
// resident memory, and the program ends.

class QQuickWindow;

namespace kestrin::bench {

// Prints "first_frame" after the first frame of `window`, then
// "idle_rss_kib {n}" after `idle_ms`, then quits the event loop.
void report_first_frame_and_idle_memory(QQuickWindow& window, int idle_ms = 3000);

}  // namespace kestrin::bench
