#pragma once
// Time sources behind interfaces, so waits and measurements run instantly in tests.

#include <chrono>

namespace nerolan {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;  // monotonic
};

// The system's monotonic clock.
class SteadyClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
};

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

}  // namespace nerolan
