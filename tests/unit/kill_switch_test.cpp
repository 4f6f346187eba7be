/*
 * Runs the kill switch against a fake host and checks the PowerShell scripts it sends, the
 * firewall rules that result and the backup file. Switching on waits for the TUN interface, saves
 * the firewall profiles, adds the allowing rules and blocks outbound traffic last; switching off
 * restores from the backup. The emergency reset does the same when it can and otherwise forces the
 * network open. Tests make a chosen script fail, or watch scripts as they run, to see what is
 * rolled back and that the lock is held.
 */
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/kill_switch.h"
#include "unit/fakes/fake_platform.h"
#include "unit/golden/golden.h"

namespace nerolan {
namespace {

using ::testing::HasSubstr;
using testing::golden;
using testing::make_row;
using std::chrono::milliseconds;

// These constants are fragments that identify a script by substring search. Each must occur only
// in the kind of script it stands for, or the counts in the tests go wrong.
constexpr const char* kListing = "Get-NetFirewallProfile";
constexpr const char* kBlock = "-Profile Domain,Private,Public -Enabled True -DefaultOutboundAction Block";
// The opening quote matters: a restore names one quoted profile, while the blocking script lists
// its profiles without quotes.
constexpr const char* kRestore = "Set-NetFirewallProfile -Profile '";
constexpr const char* kRuleRemoval = "Remove-NetFirewallRule -ErrorAction SilentlyContinue\n}";
constexpr const char* kAllowAll = "-Enabled True -DefaultOutboundAction Allow";
constexpr const char* kRouteRemoval = "ConvertFrom-Json";

// What kBeforeListing parses to. The three profiles differ from one another, so a restore that
// gave them all the same setting would show.
const std::vector<FirewallProfileBackup> kBefore = {
    {"Domain", "True", "NotConfigured"}, {"Private", "False", "Allow"}, {"Public", "True", "Block"}};
constexpr const char* kBeforeListing =
    R"([{"Name":"Domain","enabled":"True","defaultOutboundAction":"NotConfigured"},)"
    R"({"Name":"Private","enabled":"False","defaultOutboundAction":"Allow"},)"
    R"({"Name":"Public","enabled":"True","defaultOutboundAction":"Block"}])";

TEST(FirewallListing, ReadsProfilesWithTheirDefaults) {
  struct Case {
    const char* listing;
    Result<std::vector<FirewallProfileBackup>> expected;
  };
  // A single object is read like a list of one, which is how ConvertTo-Json writes a lone piped
  // item. A missing or non-text "enabled" becomes "True" and a missing action "Allow". Both "Name"
  // and "name" are read, but a null "Name" is not replaced by the "name" beside it, so "Public" is
  // dropped, as are "NAME" and the bare 7.
  const Case cases[] = {
      {kBeforeListing, kBefore},
      {R"({"Name":"Public","enabled":"False","defaultOutboundAction":"Block"})", std::vector<FirewallProfileBackup>{{"Public", "False", "Block"}}},
      {R"([{"Name":"Domain"},{"name":"Private","enabled":1},{"Name":null,"name":"Public"},{"NAME":"X"},7])",
       std::vector<FirewallProfileBackup>{{"Domain", "True", "Allow"}, {"Private", "True", "Allow"}}},
      {R"([{"Name":""}])", fail("Windows Firewall не вернул профили.")},
      {"[]", fail("Windows Firewall не вернул профили.")},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_firewall_profiles(c.listing), c.expected) << c.listing;
  // "True" is broken too: JSON knows only the lower-case form.
  for (const char* broken : {"", "{", "True"})
    EXPECT_THAT(parse_firewall_profiles(broken).error(), HasSubstr("Не удалось прочитать состояние Windows Firewall: "))
        << broken;
}

class KillSwitchTest : public ::testing::Test {
 protected:
  // Sets up a host on which a switch-on succeeds: the TUN is there, the server name resolves to
  // two addresses and the profile listing is answered. Tests then change only what they are about.
  KillSwitchTest() {
    host_.interfaces.answer = std::vector{make_row("nerolan-tun", "Nerolan", true, 0, 0)};
    host_.resolver.add("vpn.example", {"203.0.113.7", "198.51.100.2"});
    // Has to stay the first rule, since a later test replaces its answer through rules.front().
    host_.processes.rules.push_back({kListing, 0, kBeforeListing});
  }
  Status set(bool enabled, std::optional<std::string> address = "vpn.example",
             std::optional<std::uint16_t> port = std::nullopt) {
    auto p = host_.platform();
    return set_kill_switch_blocking(p, enabled, address, port);
  }
  Status reset() {
    auto p = host_.platform();
    return emergency_reset_kill_switch_blocking(p);
  }
  // Only for a state that can be read: the outer result is dereferenced unchecked, so with a
  // damaged file this is not a valid call. Without a file it gives nullopt.
  std::optional<KillSwitchBackup> saved() { return *read_kill_switch_state(host_.paths); }
  bool active() { return kill_switch_active(host_.paths); }
  // Counts scripts, not occurrences: a script that holds the text twice adds one.
  int scripts_with(const std::string& text) const {
    int n = 0;
    for (const auto& script : host_.processes.scripts) n += script.find(text) != std::string::npos;
    return n;
  }
  // Replaces the state with JSON that breaks off after its first key, so the kill switch counts as
  // active but its backup cannot be parsed.
  void damage_state_file() {
    std::filesystem::create_directories(host_.paths.data_dir());
    std::ofstream(host_.paths.data_dir() + "/killswitch-state.json") << "{\"profiles\":";
  }

  testing::FakePlatform host_;
};

TEST_F(KillSwitchTest, SwitchesOnWithRulesStateAndBlocking) {
  ASSERT_TRUE(set(true));
  EXPECT_TRUE(active());
  // The addresses are saved in sorted order, not in the order the resolver gave them.
  EXPECT_EQ(saved(), (KillSwitchBackup{kBefore, {"198.51.100.2", "203.0.113.7"}}));
  EXPECT_THAT(host_.processes.scripts, ::testing::Contains(HasSubstr("-RemotePort 443")));  // no port sent
  // Blocking has to come last: by then the rules that let the VPN through and the backup to
  // restore from are both in place.
  EXPECT_EQ(host_.processes.scripts.back(), golden("firewall-block-mode"));
  EXPECT_EQ(host_.firewall.kill_switch_rules().size(), 4u);  // TUN, DHCP and the two server addresses
}

TEST_F(KillSwitchTest, NeedsAServerAddressBeforeAnyStep) {
  // Absent, empty and blank addresses are treated alike.
  for (const auto& address : {std::optional<std::string>{}, std::optional<std::string>{""},
                              std::optional<std::string>{" \t"}}) {
    EXPECT_EQ(set(true, address).error(), "Не выбран VPN-сервер для Kill Switch.");
  }
  EXPECT_TRUE(host_.processes.scripts.empty());
  // The address is checked before the wait for the TUN, so a missing server is reported at once.
  EXPECT_EQ(host_.interfaces.calls, 0);
}

TEST_F(KillSwitchTest, NeedsTheTunWithinSixtyChecks) {
  host_.interfaces.answer = std::vector<InterfaceRow>{};
  EXPECT_EQ(set(true).error(), "Kill Switch не включён: интерфейс nerolan-tun не появился.");
  EXPECT_EQ(host_.interfaces.calls, 60);
  // A sleep follows each failed check, the last one included: 60 times 100 ms, about six seconds
  // before giving up.
  EXPECT_EQ(host_.sleeper.sleeps, std::vector<milliseconds>(60, milliseconds(100)));
  EXPECT_TRUE(host_.processes.scripts.empty());
  EXPECT_FALSE(active());
}

TEST_F(KillSwitchTest, ASecondSwitchOnKeepsTheProfilesFromBeforeTheFirst) {
  ASSERT_TRUE(set(true));
  // From now on a listing would show the firewall as the first switch-on left it. Saving that as
  // the backup would make a later switch-off restore the blocking.
  host_.processes.rules.front().out = R"([{"Name":"Public","enabled":"True","defaultOutboundAction":"Block"}])";
  host_.resolver.add("other.example", {"192.0.2.9"});
  ASSERT_TRUE(set(true, "other.example", 8443));
  // Still one listing after two switch-ons: the saved profiles were reused and only the server
  // addresses replaced.
  EXPECT_EQ(scripts_with(kListing), 1);
  EXPECT_EQ(saved(), (KillSwitchBackup{kBefore, {"192.0.2.9"}}));

  ASSERT_TRUE(set(false));
  EXPECT_FALSE(active());
  // The saved text "False" has to arrive as the PowerShell value $false.
  EXPECT_THAT(host_.processes.scripts,
              ::testing::Contains(golden("firewall-profile-restore",
                                         {{"quoted_name", "'Private'"}, {"enabled", "$false"}, {"action", "Allow"}})));
}

TEST_F(KillSwitchTest, AFailedBlockingStepRollsBack) {
  host_.processes.fail_when(kBlock, 3);
  EXPECT_EQ(set(true).error(), "Включение режима блокировки Windows Firewall: команда PowerShell завершилась с кодом 3.");
  EXPECT_FALSE(active());
  EXPECT_TRUE(host_.firewall.kill_switch_rules().empty());
  // One restore script for each of the three saved profiles.
  EXPECT_EQ(scripts_with(kRestore), 3);
  EXPECT_THAT(host_.processes.scripts.back(), HasSubstr("'Public'"));  // rules went first, then the profiles
}

TEST_F(KillSwitchTest, ARollbackThatCannotRestoreKeepsTheStateFile) {
  host_.processes.fail_when(kBlock, 3);
  // Breaks the rollback as well. The error returned is still that of the blocking step, the first
  // cause, not that of the failed restore.
  host_.processes.fail_when("-Profile 'Private'", 4);
  EXPECT_THAT(set(true).error(), HasSubstr("режима блокировки"));
  EXPECT_TRUE(active());  // a later switch-off or reset can still restore from it
  EXPECT_EQ(saved()->profiles, kBefore);
}

TEST_F(KillSwitchTest, SwitchingOffWithoutStateOnlyRemovesRules) {
  ASSERT_TRUE(set(false));
  // Without a backup there is nothing to restore, so the removal of the rules is the only script.
  EXPECT_EQ(host_.processes.scripts.size(), 1u);
  EXPECT_EQ(scripts_with(kRuleRemoval), 1);
}

TEST_F(KillSwitchTest, SwitchingOffStopsAtItsFirstFailure) {
  ASSERT_TRUE(set(true));
  host_.processes.fail_when("-Profile 'Domain'", 2, 1);
  EXPECT_THAT(set(false).error(), HasSubstr("код"));
  // The state file goes only after the profiles are restored; a failure midway leaves it for
  // another attempt.
  EXPECT_TRUE(active());
  damage_state_file();
  // A switch-off refuses a damaged backup and returns the error, whereas the emergency reset
  // carries on without it.
  EXPECT_THAT(set(false).error(), HasSubstr("Состояние Kill Switch повреждено"));
}

TEST_F(KillSwitchTest, EmergencyResetRestoresASavedStateAndStops) {
  ASSERT_TRUE(set(true));
  // Drops the scripts of the switch-on, so that the counts below cover the reset alone.
  host_.processes.scripts.clear();
  ASSERT_TRUE(reset());
  EXPECT_FALSE(active());
  EXPECT_EQ(scripts_with(kRestore), 3);
  // A successful restore ends the reset: the profiles get their saved settings back and are not
  // opened by force, and the routes are left alone.
  EXPECT_EQ(scripts_with(kAllowAll), 0);
  EXPECT_EQ(scripts_with(kRouteRemoval), 0);
}

TEST_F(KillSwitchTest, EmergencyResetForcesTheNetworkOpenWhenItCannotRestore) {
  damage_state_file();
  ASSERT_TRUE(reset());
  // The unreadable file is removed as well, or the kill switch would go on counting as active
  // after the network was opened.
  EXPECT_FALSE(std::filesystem::exists(host_.paths.data_dir() + "/killswitch-state.json"));
  EXPECT_EQ(scripts_with(kRuleRemoval), 1);
  EXPECT_EQ(scripts_with(kRouteRemoval), 1);
  EXPECT_EQ(host_.processes.scripts.back(), golden("firewall-emergency-allow"));

  host_.processes.scripts.clear();
  damage_state_file();
  host_.processes.fail_when(kAllowAll, 9);
  // Opening the network is the last resort, so its failure is returned to the caller.
  EXPECT_EQ(reset().error(), "Аварийное восстановление Windows Firewall: команда PowerShell завершилась с кодом 9.");
}

// With nothing saved, nothing says the profiles were changed by us: a policy that blocks
// outbound traffic, or a profile switched off, stays so (the uninstaller runs the reset on
// every machine). A connection that no longer runs leaves its recorded changes to the reset.
TEST_F(KillSwitchTest, EmergencyResetWithNothingSavedLeavesTheProfilesAlone) {
  struct Case {
    bool recorded;
    bool tun;
    int route_removals;
  };
  // The case without a record must come first, because the routes file written by a later one
  // stays in the folder. Routes are removed only when changes are recorded and the TUN is gone.
  for (const auto& [recorded, tun, route_removals] : {Case{false, true, 0}, Case{true, true, 0}, Case{true, false, 1}}) {
    SCOPED_TRACE(::testing::Message() << "recorded " << recorded << ", tun " << tun);
    host_.processes.scripts.clear();
    ASSERT_TRUE(host_.paths.app_data_dir());
    if (recorded) std::ofstream(host_.paths.data_dir() + "/nerolan-routes.json") << R"({"server_routes":[]})";
    host_.interfaces.answer = tun ? std::vector{make_row("nerolan-tun", "Nerolan", true, 0, 0)} : std::vector<InterfaceRow>{};
    ASSERT_TRUE(reset());
    EXPECT_EQ(scripts_with(kRuleRemoval), 1);
    EXPECT_EQ(scripts_with("Set-NetFirewallProfile"), 0);
    EXPECT_EQ(scripts_with(kRouteRemoval), route_removals);  // a running connection keeps its routes
  }
  host_.processes.scripts.clear();
  host_.processes.fail_when(kRuleRemoval, 3);
  EXPECT_EQ(reset().error(), "Удаление старых правил Nerolan: команда PowerShell завершилась с кодом 3.");
  // A failed rule removal ends the reset with its error; it does not lead to the profiles being
  // forced open.
  EXPECT_EQ(scripts_with("Set-NetFirewallProfile"), 0);
}

// Whether another thread finds the kill-switch lock taken right now.
bool held_elsewhere(std::mutex& mutex) {
  return !std::async(std::launch::async, [&mutex] {
            const bool got = mutex.try_lock();
            if (got) mutex.unlock();
            return got;
          }).get();
}

TEST_F(KillSwitchTest, SwitchOnHoldsTheKillSwitchLockAfterItsWait) {
  // Both flags start at the value that fails the test, so a hook that never ran would be noticed.
  bool locked_during_wait = true;
  bool locked_during_steps = false;
  host_.sleeper.on_sleep = [&] { locked_during_wait = held_elsewhere(kill_switch_mutex()); };
  host_.processes.on_run = [&](const std::string&) {
    locked_during_steps = held_elsewhere(kill_switch_mutex());
  };
  int checks = 0;
  // The TUN is missing for the first two checks and there on the third, which makes the switch-on
  // sleep and so run the hook above.
  host_.interfaces.answer_for = [&](int) -> InterfaceTableResult {
    if (++checks < 3) return std::vector<InterfaceRow>{};
    return std::vector{make_row("nerolan-tun", "", true, 0, 0)};
  };
  ASSERT_TRUE(set(true));
  EXPECT_FALSE(locked_during_wait);
  EXPECT_TRUE(locked_during_steps);
}

// Every operation that changes the firewall or the state file runs all its steps under the
// lock, the re-targeting that a connect asks for and the DNS allowance around a lookup included.
TEST_F(KillSwitchTest, EveryFirewallStepRunsUnderTheKillSwitchLock) {
  // Each operation has its own return type, so the lambdas reduce them to a Status that the loop
  // can check in one way.
  const struct {
    const char* name;
    std::function<Status(Platform&)> operation;
  } cases[] = {
      {"switch-off", [](Platform& p) { return disable_kill_switch(p) ? Status{} : fail("switch-off failed"); }},
      {"re-targeting",
       [](Platform& p) {
         auto done = update_kill_switch_servers(p, "vpn.example", 8443);
         return done ? Status{} : fail(done.error());
       }},
      {"lookup with DNS",
       [](Platform& p) {
         auto done = resolve_server_ips_with_dns(p, "vpn.example", 8443);
         return done ? Status{} : fail(done.error());
       }},
      {"reset of a damaged state", [this](Platform& p) {
         damage_state_file();
         return emergency_reset_kill_switch_blocking(p);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an active kill switch. The hook below is set only afterwards, so it
    // counts the scripts of the operation and not those of the switch-on.
    ASSERT_TRUE(set(true));
    int steps = 0;
    int locked_steps = 0;
    host_.processes.on_run = [&](const std::string&) {
      ++steps;
      locked_steps += held_elsewhere(kill_switch_mutex());
    };
    auto p = host_.platform();
    ASSERT_TRUE(c.operation(p));
    // The hook refers to steps and locked_steps, which end with this pass of the loop; it is
    // removed so that the reset below does not add to them.
    host_.processes.on_run = nullptr;
    // Without a single script the comparison below would hold as 0 == 0 and prove nothing.
    EXPECT_GT(steps, 0);
    EXPECT_EQ(locked_steps, steps);
    (void)reset();
  }
}

// A switch-on whose rules cannot all be made leaves none of them, writes no state and does
// not block.
TEST_F(KillSwitchTest, AFailedRuleStepLeavesNothingBehind) {
  // The closing quote ends the rule's name, so the failure falls on the rule for the second server
  // address and not on a longer number.
  host_.processes.fail_when("VPN Server 2'", 6);
  EXPECT_EQ(set(true).error(),
            "Создание правил Kill Switch: команда PowerShell завершилась с кодом 6.");
  EXPECT_TRUE(host_.firewall.kill_switch_rules().empty());
  EXPECT_FALSE(active());
  EXPECT_EQ(scripts_with(kBlock), 0);
}

// A switch-on whose backup cannot be saved takes its rules back and does not block: nothing of
// it is left that a later switch-off would need the backup for.
TEST_F(KillSwitchTest, ABackupThatCannotBeSavedTakesTheRulesBack) {
  // The folder is put in the way only once the rules are being made. Had it been there from the
  // start, the kill switch would already have counted as active with an unreadable backup, and the
  // save would not be what fails.
  host_.processes.on_run = [this](const std::string& script) {
    if (script.find("'Nerolan KS - TUN'") != std::string::npos)  // the rules go in: the file's place is taken
      std::filesystem::create_directories(host_.paths.data_dir() + "/killswitch-state.json/inside");
  };
  EXPECT_THAT(set(true).error(), ::testing::StartsWith("Не удалось сохранить состояние Kill Switch: "));
  EXPECT_TRUE(host_.firewall.kill_switch_rules().empty());
  EXPECT_EQ(scripts_with(kBlock), 0);
  // Blocking was never applied, so the profiles are unchanged and need no restoring.
  EXPECT_EQ(scripts_with(kRestore), 0);
}

// A state file that cannot go is not a successful reset: the kill switch would still count
// as in force.
TEST_F(KillSwitchTest, EmergencyResetReportsAStateFileThatCannotGo) {
  // A folder that is not empty can be neither read as a state nor removed as a file, so the reset
  // takes the path that forces the network open and then fails to clear the entry.
  std::filesystem::create_directories(host_.paths.data_dir() + "/killswitch-state.json/inside");
  const auto reset_result = reset();
  ASSERT_FALSE(reset_result);
  EXPECT_THAT(reset_result.error(), ::testing::StartsWith("Не удалось удалить состояние Kill Switch: "));
  EXPECT_EQ(scripts_with(kAllowAll), 1);  // the network is open all the same
  EXPECT_TRUE(active());
}

}  // namespace
}  // namespace nerolan
