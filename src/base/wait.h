#pragma once
// Waiting for a condition by checking it a bounded number of times with a pause between
// checks. The pause goes through an injected Sleeper, so tests run such waits instantly.

#include <chrono>

#include "base/clock.h"

namespace nerolan {

// "Up to `checks` checks, `pause` apart": the whole wait lasts at most checks × pause.
struct WaitLimit {
  int checks = 1;                     // how often `ready` is asked at most
  std::chrono::milliseconds pause{};  // after each check that is not ready
};

// Asks `ready` until it answers true (then true) or the checks are used up (then false).
// After each check that is not ready, `give_up` is asked first: true ends the wait at once
// with false; otherwise the wait pauses before the next check.
template <class Ready, class GiveUp>
bool wait_until(Sleeper& sleeper, WaitLimit limit, Ready&& ready, GiveUp&& give_up) {
  for (int check = 0; check < limit.checks; ++check) {
    if (ready()) return true;
    if (give_up()) return false;
    sleeper.sleep_for(limit.pause);
  }
  return false;
}

template <class Ready>
bool wait_until(Sleeper& sleeper, WaitLimit limit, Ready&& ready) {
  return wait_until(sleeper, limit, ready, [] { return false; });
}

}  // namespace nerolan
