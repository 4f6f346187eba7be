#pragma once
// Where the main window goes on a screen: its size and position in device pixels, kept
// inside the work area (the screen without the taskbar) of the monitor it is on.

namespace nerolan::shell {

struct ScreenRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool operator==(const ScreenRect&) const = default;
};

// The window at start: `width` × `height` where it fits, else as large as the work area;
// centred in the work area when `center`, else at its top left corner.
ScreenRect initial_placement(const ScreenRect& work, int width, int height, bool center);

// A window moved inside the work area: no larger than it, never above or left of it, and
// moved back from its right and bottom edges as far as it reaches beyond them.
ScreenRect keep_inside(const ScreenRect& work, const ScreenRect& window);

// The least size the user may drag the window to: `minimum`, but never above the work area.
int fitting_minimum(int minimum, int available);

}  // namespace nerolan::shell
