#pragma once
// A Platform made of fakes: a temporary application folder, recorded PowerShell runs that
// change an in-memory firewall, a table-driven resolver and interface table, and time that
// passes only when code sleeps.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/platform.h"
#include "unit/fakes/fake_clock.h"
#include "unit/fakes/fake_firewall.h"
#include "unit/fakes/fake_interface_table.h"
#include "unit/fakes/fake_network.h"
#include "unit/fakes/fake_process_runner.h"
#include "unit/fakes/fake_resolver.h"
#include "unit/fakes/temp_paths.h"

namespace nerolan::testing {

// A child whose life the test decides; the launcher keeps a view of every child it made.
struct FakeChildLife {
  bool exited = false;
  int kills = 0;
  std::optional<std::string> kill_error;
  CompanionIdentity identity;
  std::string exit_description;  // how it ended, once `exited`
};

class FakeChild final : public CompanionChild {
 public:
  explicit FakeChild(std::shared_ptr<FakeChildLife> life) : life_(std::move(life)) {}
  bool has_exited() override { return life_->exited; }
  CompanionIdentity identity() override { return life_->identity; }
  std::string exit_description() override { return life_->exited ? life_->exit_description : std::string(); }
  Status kill() override {
    ++life_->kills;
    if (life_->kill_error) return fail(*life_->kill_error);
    life_->exited = true;
    return {};
  }

 private:
  std::shared_ptr<FakeChildLife> life_;
};

// Refuses to start anything unless the test allows it with `start_children`.
class FakeCompanions final : public CompanionLauncher {
 public:
  bool start_children = false;
  std::string spawn_error = "no companion programs in this test";
  std::vector<std::vector<std::string>> spawned;  // name and arguments of each start
  std::vector<std::shared_ptr<FakeChildLife>> children;
  std::function<void()> on_spawn;

  Result<std::unique_ptr<CompanionChild>> spawn(const std::string& name, const std::vector<std::string>& args) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);  // a connect and a reset may meet here
    std::vector<std::string> call{name};
    call.insert(call.end(), args.begin(), args.end());
    spawned.push_back(call);
    if (on_spawn) on_spawn();
    if (!start_children) return fail(spawn_error);
    children.push_back(std::make_shared<FakeChildLife>());
    children.back()->identity = {4000 + static_cast<std::int64_t>(children.size()),
                                 "boot:" + std::to_string(children.size())};
    return std::unique_ptr<CompanionChild>(std::make_unique<FakeChild>(children.back()));
  }

  // The processes this machine runs besides the children (an earlier run's companion, say).
  std::vector<std::shared_ptr<FakeChildLife>> others;
  std::vector<CompanionIdentity> end_requests;
  std::optional<std::string> end_error;

  // Ends the live process with exactly that identity, among the children and the others.
  Result<bool> end_process(const CompanionIdentity& identity) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    end_requests.push_back(identity);
    if (end_error) return fail(*end_error);
    for (auto* list : {&children, &others}) {
      for (auto& life : *list) {
        if (life->exited || !(life->identity == identity)) continue;
        ++life->kills;
        life->exited = true;
        return true;
      }
    }
    return false;
  }

  // A handle to the live process with exactly that identity, among the children and the others.
  Result<std::unique_ptr<CompanionChild>> adopt(const CompanionIdentity& identity) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (auto* list : {&children, &others})
      for (auto& life : *list)
        if (!life->exited && life->identity == identity) return std::unique_ptr<CompanionChild>(std::make_unique<FakeChild>(life));
    return std::unique_ptr<CompanionChild>();
  }

 private:
  std::recursive_mutex mutex_;
};

// Credentials kept in memory; the dispatcher's lanes may read and write them at once.
class MemoryCredentials final : public CredentialStore {
 public:
  Status write(std::string_view target, std::string_view, std::string_view blob) override {
    std::lock_guard<std::mutex> lock(mutex_);
    entries[std::string(target)] = std::string(blob);
    return {};
  }
  std::optional<std::string> read(std::string_view target) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = entries.find(std::string(target));
    if (it == entries.end()) return std::nullopt;
    return it->second;
  }
  void remove(std::string_view target) override {
    std::lock_guard<std::mutex> lock(mutex_);
    entries.erase(std::string(target));
  }
  std::map<std::string, std::string> entries;

 private:
  std::mutex mutex_;
};

struct FakePlatform {
  FakeProcessRunner processes;
  FakeFirewall firewall{processes};  // the runner the platform hands out: it keeps the rules
  FakeCompanions companions;
  TempPaths paths;
  FakeClock clock;
  FakeSleeper sleeper{clock};
  FakeInterfaceTable interfaces;
  FakeResolver resolver;
  MemoryCredentials credentials;
  FakeHttp http;               // no network unless a test programs an answer
  FakeConnector tcp{clock};    // every connect refused unless a test gives it a time

  Platform platform() {
    return Platform{firewall, companions, paths, clock, sleeper, interfaces, resolver, credentials, http, tcp};
  }
};

}  // namespace nerolan::testing
