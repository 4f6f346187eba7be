/*
 * Keeps recent failure times, oldest first: failures at 0, 30 and 59 seconds give up; a third at
 * 60 does not.
 */
#include "shell/web_view_failures.h"

namespace nerolan::shell {

bool WebViewFailures::give_up_after_failure() {
  const auto now = clock_.now();
  while (!recent_.empty() && now - recent_.front() >= kWebViewFailureWindow) recent_.pop_front();
  recent_.push_back(now);
  return static_cast<int>(recent_.size()) >= kWebViewFailureLimit;
}

}  // namespace nerolan::shell
