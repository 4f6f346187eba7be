#pragma once
// How often the web view's processes may fail before the shell gives up: each failure is
// mended (the page reloaded, or the web view made anew) unless it is the third within a
// minute, when the program says so and ends.

#include <chrono>
#include <deque>

#include "base/clock.h"

namespace nerolan::shell {

inline constexpr int kWebViewFailureLimit = 3;
inline constexpr std::chrono::seconds kWebViewFailureWindow{60};
// The exit code after giving up (as for a start without a usable web view on Windows).
inline constexpr int kWebViewFailedExit = 3;

class WebViewFailures {
 public:
  explicit WebViewFailures(Clock& clock) : clock_(clock) {}

  // Counts one failure now; true when it is the limit's within the window: give up.
  bool give_up_after_failure();

 private:
  Clock& clock_;
  std::deque<std::chrono::steady_clock::time_point> recent_;
};

}  // namespace nerolan::shell
