#pragma once
// Whether a GL renderer draws on the processor rather than a graphics card.
//
// The web view composites its layers through GL. Where GL is a software rasterizer (Mesa's
// llvmpipe and softpipe, on a machine without a usable graphics card, in a virtual machine or
// under a virtual X server), compositing every change of the page through it costs many times
// what painting the changed region directly does, so the shell then paints without compositing.

#include <string_view>

namespace nerolan {

// True for the GL_RENDERER texts of software rasterizers: "llvmpipe (LLVM 15.0.6, 256 bits)",
// "softpipe", "Software Rasterizer", "SWR …", "Microsoft Basic Render Driver". False for a
// graphics card's text and for an empty one (nothing known).
bool software_gl_renderer(std::string_view renderer);

}  // namespace nerolan
