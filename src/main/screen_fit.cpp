/*
 * Shrinks a window to fit the available area, keeping its proportions, and centres it there; it is
 * never enlarged.
 */
#include "screen_fit.h"

#include <algorithm>
#include <cmath>

namespace kestrin::shell {

WindowPlacement fit_window(const QRect& available, const QSize& preferred) {
    // Keeps a zero width or height out of the divisions below.
    if (available.isEmpty() || preferred.isEmpty()) return {QRect(QPoint(0, 0), preferred), 1.0};
    // For 1600x800 in 1000x600 at the origin, the ratios 0.625 and 0.75 give 0.625: a 1000x500
    // window at (0, 50).
    const double scale = std::min({1.0, static_cast<double>(available.width()) / preferred.width(),
                                   static_cast<double>(available.height()) / preferred.height()});
    // Rounded down, so the scaled window never spills a pixel past the area.
    const QSize size(
        std::min(available.width(), static_cast<int>(std::floor(preferred.width() * scale))),
        std::min(available.height(), static_cast<int>(std::floor(preferred.height() * scale))));
    const QPoint top_left(available.x() + (available.width() - size.width()) / 2,
                          available.y() + (available.height() - size.height()) / 2);
    return {QRect(top_left, size), scale};
}

}  // namespace kestrin::shell
