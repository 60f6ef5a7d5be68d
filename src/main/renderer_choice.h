#pragma once
// Which renderer Qt Quick draws the window with.

namespace kestrin::shell {

// Call before the QGuiApplication exists. On a Linux machine with no GPU
// device the software renderer draws the window: the OpenGL path would run
// through a software rasteriser anyway, and loading it costs start-up time
// and tens of MiB. Elsewhere, and whenever QT_QUICK_BACKEND or
// QSG_RHI_BACKEND is set, Qt chooses as usual.
void choose_renderer();

}  // namespace kestrin::shell
