/*
 * Feeds GL renderer names to software_gl_renderer and checks that software rasterizers are told
 * from graphics cards, one parameterised case per name.
 */
#include "shell/gl_renderer.h"

#include <gtest/gtest.h>

namespace nerolan {
namespace {

struct RendererCase {
  const char* renderer;
  bool software;
};

class SoftwareGlRenderer : public ::testing::TestWithParam<RendererCase> {};

TEST_P(SoftwareGlRenderer, TellsSoftwareRasterizersFromGraphicsCards) {
  EXPECT_EQ(software_gl_renderer(GetParam().renderer), GetParam().software) << GetParam().renderer;
}

// Matching on "LLVM" alone would be wrong: the llvmpipe and SWR names carry it, but so does the
// AMD card's, whose expected answer is false. "virgl" and an empty name also count as not
// software.
INSTANTIATE_TEST_SUITE_P(
    Renderers, SoftwareGlRenderer,
    ::testing::Values(RendererCase{"llvmpipe (LLVM 15.0.6, 256 bits)", true}, RendererCase{"softpipe", true},
                      RendererCase{"Software Rasterizer", true}, RendererCase{"SWR (LLVM 11.0.0, 256 bits)", true},
                      RendererCase{"Microsoft Basic Render Driver", true},
                      RendererCase{"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
                      RendererCase{"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)", false},
                      RendererCase{"NVIDIA GeForce GTX 1650/PCIe/SSE2", false},
                      RendererCase{"virgl", false}, RendererCase{"", false}));

}  // namespace
}  // namespace nerolan
