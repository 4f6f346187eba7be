#pragma once
// A Platform made of fakes: a temporary application folder, recorded PowerShell runs, a
// table-driven resolver and interface table, and time that passes only when code sleeps.

#include <functional>

#include "platform/platform.h"
#include "unit/fakes/fake_interface_table.h"
#include "unit/fakes/fake_process_runner.h"
#include "unit/fakes/fake_resolver.h"
#include "unit/fakes/temp_paths.h"

namespace nerolan::testing {

class NoCompanions final : public CompanionLauncher {
 public:
  Result<std::unique_ptr<CompanionChild>> spawn(const std::string&, const std::vector<std::string>&) override {
    return fail("no companion programs in this test");
  }
};

class FakeClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point now() override { return now_; }
  void advance(std::chrono::milliseconds d) { now_ += d; }

 private:
  std::chrono::steady_clock::time_point now_{};
};

// Records each pause and moves the fake clock by it, at once.
class FakeSleeper final : public Sleeper {
 public:
  explicit FakeSleeper(FakeClock& clock) : clock_(clock) {}
  void sleep_for(std::chrono::milliseconds d) override {
    sleeps.push_back(d);
    clock_.advance(d);
    if (on_sleep) on_sleep();
  }
  std::vector<std::chrono::milliseconds> sleeps;
  std::function<void()> on_sleep;

 private:
  FakeClock& clock_;
};

struct FakePlatform {
  FakeProcessRunner processes;
  NoCompanions companions;
  TempPaths paths;
  FakeClock clock;
  FakeSleeper sleeper{clock};
  FakeInterfaceTable interfaces;
  FakeResolver resolver;

  Platform platform() { return Platform{processes, companions, paths, clock, sleeper, interfaces, resolver}; }
};

}  // namespace nerolan::testing
