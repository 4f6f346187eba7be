#pragma once
// Time that passes only when a test or the code under test moves it.

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "base/clock.h"

namespace nerolan::testing {

class FakeClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point now() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return now_;
  }
  void advance(std::chrono::nanoseconds d) {
    std::lock_guard<std::mutex> lock(mutex_);
    now_ += d;
  }

 private:
  std::mutex mutex_;  // the dispatcher's lanes read and move it at once
  std::chrono::steady_clock::time_point now_{};
};

// Records each pause and moves the fake clock by it, at once.
class FakeSleeper final : public Sleeper {
 public:
  explicit FakeSleeper(FakeClock& clock) : clock_(clock) {}
  void sleep_for(std::chrono::milliseconds d) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      sleeps.push_back(d);
    }
    clock_.advance(d);
    if (on_sleep) on_sleep();
  }
  std::vector<std::chrono::milliseconds> sleeps;
  std::function<void()> on_sleep;

 private:
  FakeClock& clock_;
  std::mutex mutex_;
};

}  // namespace nerolan::testing
