#pragma once
// A Platform made of fakes: a temporary application folder, recorded PowerShell runs, a
// table-driven resolver and interface table, and time that never passes.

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

class StillClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point now() override { return {}; }
};

class NoSleeper final : public Sleeper {
 public:
  void sleep_for(std::chrono::milliseconds) override {}
};

struct FakePlatform {
  FakeProcessRunner processes;
  NoCompanions companions;
  TempPaths paths;
  StillClock clock;
  NoSleeper sleeper;
  FakeInterfaceTable interfaces;
  FakeResolver resolver;

  Platform platform() { return Platform{processes, companions, paths, clock, sleeper, interfaces, resolver}; }
};

}  // namespace nerolan::testing
