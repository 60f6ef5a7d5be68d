/*
 * Moves, minimizes and closes the window from its own controls. A drag goes from logical distances
 * to whole physical pixels and is then added to the current position, with both steps stopping at
 * the 32-bit limits. The handlers hold a weak handle and skip the window once it is gone.
 */
#include "window_chrome.h"

#include <cmath>
#include <limits>

#include "process_exit.h"

namespace kestrin::shell {
namespace {

constexpr double kTwoTo31 = 2147483648.0;

// Added in 64 bits, because a signed 32-bit overflow is undefined: 2147483647 + 1 stays at
// 2147483647.
std::int32_t saturating_sum(std::int32_t a, std::int32_t b) {
    const std::int64_t sum = static_cast<std::int64_t>(a) + b;
    if (sum > std::numeric_limits<std::int32_t>::max()) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (sum < std::numeric_limits<std::int32_t>::min()) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(sum);
}

}  // namespace

std::int32_t saturate_to_i32(double value) {
    // Converting NaN or an out-of-range double to an integer is undefined, so these cases are
    // settled before the cast.
    if (std::isnan(value)) return 0;
    if (value >= kTwoTo31) return std::numeric_limits<std::int32_t>::max();
    if (value <= -kTwoTo31) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);  // truncates toward zero
}

// A drag of 10.5 at scale 1.5 is 15.75 and moves 15 pixels.
PhysicalPoint drag_offset(float dx, float dy, double scale_factor) {
    return {saturate_to_i32(static_cast<double>(dx) * scale_factor),
            saturate_to_i32(static_cast<double>(dy) * scale_factor)};
}

PhysicalPoint moved_by(PhysicalPoint position, PhysicalPoint offset) {
    return {saturating_sum(position.x, offset.x), saturating_sum(position.y, offset.y)};
}

void register_chrome_handlers(AppWindow& window, const WeakWindow& handle) {
    // Each drag event moves the window from where it is now; nothing is kept.
    window.on_window_drag_begin([] {});
    window.on_window_drag([handle](float dx, float dy) {
        auto strong = handle.upgrade();
        if (!strong) return;
        const auto offset = drag_offset(dx, dy, strong->scale_factor());
        strong->set_physical_position(moved_by(strong->physical_position(), offset));
    });
    window.on_minimize_requested([handle] {
        if (auto strong = handle.upgrade()) strong->minimize();
    });
    window.on_quit_requested([handle] {
        if (auto strong = handle.upgrade()) strong->hide();
        // Outside the check, so the process ends even without a window.
        end_process(0);
    });
}

}  // namespace kestrin::shell
