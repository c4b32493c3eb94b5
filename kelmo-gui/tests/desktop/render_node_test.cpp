/*
 * Fills temporary folders with device-like names and checks that has_gpu_render_node answers true
 * only when a render node is among them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "kelmo/test_support/temp_dir.hpp"
#include "render_node.hpp"

namespace kelmo::gui {
namespace {

using test_support::TempDir;

TEST(RenderNode, OnlyARenderNodeCountsAsAGpu) {
    struct Case {
        const char* label;
        std::vector<const char*> entries;
        bool gpu;
    };
    const Case cases[] = {
        {"a GPU's card and render node", {"card0", "renderD128"}, true},
        {"a second GPU's render node alone", {"renderD129"}, true},
        // A display-only device (a card without a render node) draws nothing for the web view.
        {"a card alone", {"card0"}, false},
        {"an empty folder", {}, false},
    };
    for (const auto& c : cases) {
        TempDir dri;
        // These are ordinary empty files, so the name alone has to decide, not the device type.
        for (const char* entry : c.entries) std::ofstream(dri / entry) << "";
        EXPECT_EQ(has_gpu_render_node(dri.path()), c.gpu) << c.label;
    }
    // A path that was never created must give false, just as an empty folder does.
    TempDir parent;
    EXPECT_FALSE(has_gpu_render_node(parent / "dri")) << "no folder at all";
}

}  // namespace
}  // namespace kelmo::gui
