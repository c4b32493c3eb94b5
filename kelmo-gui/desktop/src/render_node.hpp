#pragma once
// Whether the machine has a GPU the web view could draw with: a DRM render node (`renderD128`, ...) in the
// folder the kernel lists them in (/dev/dri). Without one (Xvfb on a server, a virtual machine without a
// GPU), every frame the web view draws goes through the GL driver's software rasteriser.

#include <filesystem>

namespace kelmo::gui {

bool has_gpu_render_node(const std::filesystem::path& dri_folder);

}  // namespace kelmo::gui
