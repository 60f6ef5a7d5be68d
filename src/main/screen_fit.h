#pragma once
// Where the window goes on a screen: inside the screen's available area
// (taskbars and docks excluded), so its title bar and close button can always
// be reached, at any scale factor.

#include <QRect>
#include <QSize>

namespace kestrin::shell {

struct WindowPlacement {
    QRect geometry;              // logical pixels
    double content_scale = 1.0;  // 1, or less where the preferred size does not fit
    bool operator==(const WindowPlacement&) const = default;
};

// The preferred size centred in `available` when it fits; otherwise the
// largest size of the same proportions that fits, with the content scaled by
// the same factor.
WindowPlacement fit_window(const QRect& available, const QSize& preferred);

}  // namespace kestrin::shell
