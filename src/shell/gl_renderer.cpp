/*
 * Recognizes software renderers by name, ignoring case. A name it does not know, or an empty text,
 * counts as hardware.
 */
#include "shell/gl_renderer.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace nerolan {

bool software_gl_renderer(std::string_view renderer) {
  std::string lower(renderer);
  // The unsigned char parameter keeps bytes above 127 from reaching tolower as negative values,
  // which is undefined.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  constexpr std::array kSoftware{std::string_view("llvmpipe"), std::string_view("softpipe"),
                                 std::string_view("software rasterizer"), std::string_view("basic render driver")};
  // Matched only at the start, since three letters could also turn up inside another renderer's
  // text.
  if (lower.rfind("swr", 0) == 0) return true;  // OpenSWR: "SWR (LLVM …)"
  return std::any_of(kSoftware.begin(), kSoftware.end(),
                     [&](std::string_view name) { return lower.find(name) != std::string::npos; });
}

}  // namespace nerolan
