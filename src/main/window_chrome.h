#pragma once
// The title bar's handlers: drag, minimise, quit.

#include <cstdint>

#include "app_window.h"

namespace kestrin::shell {

// Truncation toward zero into 32 bits, saturating: NaN is 0, values at or
// beyond ±2^31 stick to the ends of the range.
std::int32_t saturate_to_i32(double value);

// The move in physical pixels for a drag offset in logical pixels.
PhysicalPoint drag_offset(float dx, float dy, double scale_factor);

// The window's new physical position; the sum saturates instead of wrapping.
PhysicalPoint moved_by(PhysicalPoint position, PhysicalPoint offset);

// window_drag_begin, window_drag, minimize_requested and quit_requested.
void register_chrome_handlers(AppWindow& window, const WeakWindow& handle);

}  // namespace kestrin::shell
