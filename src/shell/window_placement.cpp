/*
 * Plain rectangle arithmetic: the size is clamped to the work area first and the position is
 * worked out from that clamped size.
 */
#include "shell/window_placement.h"

#include <algorithm>

namespace nerolan::shell {

ScreenRect initial_placement(const ScreenRect& work, int width, int height, bool center) {
  const int w = std::clamp(width, 0, std::max(work.width(), 0));
  const int h = std::clamp(height, 0, std::max(work.height(), 0));
  const int x = center ? work.left + (work.width() - w) / 2 : work.left;
  const int y = center ? work.top + (work.height() - h) / 2 : work.top;
  return {x, y, x + w, y + h};
}

ScreenRect keep_inside(const ScreenRect& work, const ScreenRect& window) {
  const int w = std::clamp(window.width(), 0, std::max(work.width(), 0));
  const int h = std::clamp(window.height(), 0, std::max(work.height(), 0));
  // For a work area of non-negative width, w never exceeds it, so the upper bound stays at or
  // above the lower, as std::clamp requires. In 0 to 1920, a 400 wide window at 1800 moves to
  // 1520.
  const int x = std::clamp(window.left, work.left, work.right - w);
  const int y = std::clamp(window.top, work.top, work.bottom - h);
  return {x, y, x + w, y + h};
}

int fitting_minimum(int minimum, int available) { return std::max(0, std::min(minimum, available)); }

}  // namespace nerolan::shell
