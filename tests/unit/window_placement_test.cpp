// The main window's place on a screen: inside the work area at start and after a change of
// scale, whatever the screen's size and scale.

#include <gtest/gtest.h>

#include "shell/window_placement.h"

namespace nerolan::shell {
namespace {

// Sizes are cut to the work area first and then centred. For 1280 x 800 in 1920 x 1040 the left
// edge is (1920 - 1280) / 2 = 320 and the top is (1040 - 800) / 2 = 120. In 1366 x 728 the height
// is cut to 728, so the top is 0 and the left edge 43. Offsets count from the work area's own
// corner: -1920 + 320 = -1600 on the left monitor.
TEST(WindowPlacement, OpensCentredAndNeverLargerThanTheWorkArea) {
  const struct {
    const char* name;
    ScreenRect work;
    int width, height;
    bool center;
    ScreenRect expected;
  } cases[] = {
      {"1920 x 1080 at 100 %, taskbar below", {0, 0, 1920, 1040}, 1280, 800, true, {320, 120, 1600, 920}},
      // Measured before: y = -60 at 150 % on 1920 x 1080, y = -16 on 1366 x 768.
      {"1920 x 1080 at 150 %", {0, 0, 1920, 1040}, 1920, 1200, true, {0, 0, 1920, 1040}},
      {"1366 x 768 at 100 %", {0, 0, 1366, 728}, 1280, 800, true, {43, 0, 1323, 728}},
      {"1366 x 768 at 150 %", {0, 0, 1366, 728}, 1920, 1200, true, {0, 0, 1366, 728}},
      {"taskbar at the top", {0, 40, 1366, 768}, 1280, 800, true, {43, 40, 1323, 768}},
      {"a second monitor left of the first", {-1920, 0, 0, 1080}, 1280, 800, true, {-1600, 140, -320, 940}},
      {"not centred: the work area's corner", {100, 50, 2020, 1130}, 1280, 800, false, {100, 50, 1380, 850}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const ScreenRect placed = initial_placement(test.work, test.width, test.height, test.center);
    EXPECT_EQ(placed, test.expected);
    EXPECT_GE(placed.top, test.work.top);
    EXPECT_LE(placed.bottom, test.work.bottom);
  }
}

// A window that fits is shifted with its size kept: 2280 is 360 beyond 1920, so left goes from
// 1000 to 640. One that is too large is cut as well: 1920 x 1200 becomes 1920 x 1040 at the
// corner.
TEST(WindowPlacement, AChangeOfScaleKeepsTheWindowInside) {
  const ScreenRect work{0, 0, 1920, 1040};
  const struct {
    const char* name;
    ScreenRect proposed;
    ScreenRect expected;
  } cases[] = {
      {"fits: unchanged", {320, 120, 1600, 920}, {320, 120, 1600, 920}},
      {"grown beyond the bottom: moved up", {320, 120, 2240, 1320}, {0, 0, 1920, 1040}},
      {"above the top: moved down", {100, -60, 1380, 740}, {100, 0, 1380, 800}},
      {"beyond the right: moved left", {1000, 100, 2280, 900}, {640, 100, 1920, 900}},
      {"left of the work area: moved right", {-50, 100, 1230, 900}, {0, 100, 1280, 900}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(keep_inside(work, test.proposed), test.expected);
  }
}

// The result is the smaller of the wanted minimum and the available length, with a negative length
// counted as 0.
TEST(WindowPlacement, TheMinimumSizeNeverExceedsTheWorkArea) {
  EXPECT_EQ(fitting_minimum(1200, 1920), 1200);
  EXPECT_EQ(fitting_minimum(1800, 1366), 1366);  // 1200 at 150 % on a small screen
  EXPECT_EQ(fitting_minimum(1080, 1040), 1040);
  EXPECT_EQ(fitting_minimum(720, -5), 0);
}

}  // namespace
}  // namespace nerolan::shell
