#pragma once
// What the system offers a renderer.

namespace kestrin::platform {

// Whether the system shows a GPU a renderer could use. On Linux: a DRM render
// node under /dev/dri, which every Linux GPU driver offers to Mesa. Elsewhere:
// yes.
bool has_gpu_device();

}  // namespace kestrin::platform
