/*
 * Drives xray_connect, xray_disconnect and xray_status through a fake platform that scripts the
 * interface table, the child processes, the PowerShell answers and the clock. ConnectRig ties
 * these together: a spawn marks the current number of table reads, and the TUN interface appears a
 * chosen number of reads later. Tests replace its hooks to cause failures, to act in the middle of
 * a connect or to look at locks. They then check the answer along with the scripts run, the
 * children killed and the state files left in the data folder. The state object lives as long as
 * the rig, so successive calls see the same connection.
 */
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "base/files.h"
#include "core/companion_record.h"
#include "core/kill_switch.h"
#include "core/kill_switch_state.h"
#include "core/routes.h"
#include "core/xray_process.h"
#include "unit/fakes/connect_platform.h"

namespace nerolan {
namespace {

using ::testing::HasSubstr;
using std::chrono::milliseconds;
using testing::kDirectRoute;
using testing::kRouteRemoval;
using testing::kTunRoutes;
using testing::server_profile;

// A platform where Xray starts and brings up its interface unless a test says otherwise.
struct ConnectRig {
  // Both hooks capture this, so a rig must stay where it was built and can't be copied or moved. A
  // test that replaces on_spawn has to set checks_at_spawn_ itself if it counts checks.
  ConnectRig() {
    host_.companions.on_spawn = [this] { checks_at_spawn_ = host_.interfaces.calls; };
    // By default the TUN interface is there exactly while the newest child runs.
    host_.interfaces.answer_for = [this](int call) { return table(tun_present(call)); };
  }

  static InterfaceTableResult table(bool with_tun) { return testing::ConnectPlatform::table(with_tun); }

  // Calls are counted over the rig's whole life, so the number at the spawn is subtracted. With 1
  // read before the spawn and tun_after_checks_ = 2, calls 2 and 3 miss and call 4 finds the
  // interface. Without a running child there is none.
  bool tun_present(int call) {
    if (!host_.core_running()) return false;
    return tun_after_checks_ < 0 ? true : call - checks_at_spawn_ > tun_after_checks_;
  }

  // The platform object is made anew for each call; what carries over from one call to the next is
  // in host_ and state_.
  Result<Json> connect(const XrayProfile& profile = server_profile()) {
    auto p = host_.platform();
    return xray_connect(p, state_, profile);
  }
  Result<Json> disconnect() {
    auto p = host_.platform();
    return xray_disconnect(p, state_);
  }
  // Dereferences the answer, so it is for tests with an intact state lock; with a broken one the
  // status is an error.
  bool connected() { return *xray_status(state_) == Json(true); }

  int scripts_with(const std::string& text) const { return host_.scripts_with(text); }
  // Counts the children this rig started; processes of an earlier run are kept in
  // companions.others and not included.
  int kills() const {
    int n = 0;
    for (const auto& child : host_.companions.children) n += child->kills;
    return n;
  }
  bool runtime_written() const { return std::filesystem::exists(host_.paths.data_dir() + "/runtime.json"); }

  testing::ConnectPlatform host_;
  XrayState state_;
  int checks_at_spawn_ = 0;
  int tun_after_checks_ = -1;  // how many checks after the start miss the interface; -1: none
};

// Fixture and rig in one, so test bodies use the rig's members directly. Tests that need a second,
// untouched platform create another ConnectRig.
class ConnectTest : public ::testing::Test, public ConnectRig {};

// Success is answered with JSON null. The runtime file, the companion and both kinds of route must
// then exist, and each route script has run exactly once.
TEST_F(ConnectTest, BringsTheTunnelUpAndHoldsXray) {
  ASSERT_EQ(connect(), Json(nullptr));
  EXPECT_TRUE(connected());
  const std::string config = host_.paths.data_dir() + "/runtime.json";
  ASSERT_EQ(host_.companions.spawned.size(), 1u);
  EXPECT_EQ(host_.companions.spawned[0], (std::vector<std::string>{"xray", "run", "-c", config}));
  EXPECT_TRUE(runtime_written());
  EXPECT_EQ(scripts_with(kRouteRemoval), 0);  // none recorded: no removal runs (see ConnectResolution)
  EXPECT_EQ(scripts_with(kDirectRoute), 1);
  EXPECT_EQ(scripts_with(kTunRoutes), 1);
  EXPECT_TRUE(std::filesystem::exists(host_.paths.data_dir() + "/nerolan-routes.json"));
}

// The cases with two faults fix the order: an empty address is named before port 0, and a missing
// public key before a missing server name. "REALITY" in capitals still brings the REALITY checks,
// and an ideographic space counts as an empty id.
TEST_F(ConnectTest, ChecksTheProfileInOrderBeforeTouchingAnything) {
  struct Case {
    void (*change)(XrayProfile&);
    const char* error;
  };
  const Case cases[] = {
      {[](XrayProfile& p) { p.address = " "; }, "Server address is empty"},
      {[](XrayProfile& p) { p.address = "\t"; p.port = 0; }, "Server address is empty"},
      {[](XrayProfile& p) { p.port = 0; }, "Server port is invalid"},
      {[](XrayProfile& p) { p.id = "\xE3\x80\x80"; }, "VLESS UUID is empty"},
      {[](XrayProfile& p) { p.security = "REALITY"; p.publicKey = ""; p.serverName = ""; }, "REALITY public key is empty"},
      {[](XrayProfile& p) { p.serverName = " "; }, "REALITY server name is empty"},
  };
  for (const auto& c : cases) {
    auto profile = server_profile();
    c.change(profile);
    EXPECT_EQ(connect(profile).error(), c.error);
  }
  auto not_reality = server_profile();
  not_reality.security = " reality";  // not the REALITY word, so its checks do not apply
  not_reality.publicKey = "";
  EXPECT_TRUE(check_profile(not_reality));
  // Checked after all the refused profiles together: none of them ran a script, started a program
  // or wrote the configuration.
  EXPECT_TRUE(host_.processes.scripts.empty());
  EXPECT_TRUE(host_.companions.spawned.empty());
  EXPECT_FALSE(runtime_written());
}

// The counts tell how far each attempt got. A failed spawn leaves no child to kill but still
// removes routes once, whereas the other three failures also end the Xray already started.
TEST_F(ConnectTest, EachFailedStepUndoesWhatItsRowSays) {
  struct Case {
    const char* name;
    std::function<void(ConnectRig&)> arrange;
    std::string error;
    int route_removals;  // the clean-up (none runs at the start: no routes were recorded)
    int kills;
  };
  const std::string tun_route_error =
      "Не удалось быстро установить IPv4 маршруты через nerolan-tun: "
      "Создание IPv4 маршрутов через TUN: команда PowerShell завершилась с кодом 1.";
  const Case cases[] = {
      {"server routes", [](ConnectRig& t) { t.host_.processes.rules.insert(t.host_.processes.rules.begin(), {kDirectRoute, 5, ""}); },
       // Xray starts beside the direct routes, so it is ended when they fail.
       "Создание прямого маршрута до VPN-сервера 203.0.113.7/32: команда PowerShell завершилась с кодом 5.", 1, 1},
      {"spawn", [](ConnectRig& t) { t.host_.companions.start_children = false; },
       "Не удалось запустить Xray: no companion programs in this test", 1, 0},
      {"no tun", [](ConnectRig& t) { t.tun_after_checks_ = 1000; },
       "Xray запустился, но интерфейс nerolan-tun не появился за 3 секунды.", 1, 1},
      {"tun routes", [](ConnectRig& t) { t.host_.processes.fail_when(kTunRoutes); },
       "TUN поднялся, но Windows-маршруты не установились: " + tun_route_error, 1, 1},
  };
  for (const auto& c : cases) {
    // A fresh rig for each case, so the counts of removals and kills begin at 0; arrange therefore
    // takes the rig as an argument instead of using the fixture.
    ConnectRig t;
    c.arrange(t);
    EXPECT_EQ(t.connect().error(), c.error) << c.name;
    EXPECT_EQ(t.scripts_with(kRouteRemoval), c.route_removals) << c.name;
    EXPECT_EQ(t.kills(), c.kills) << c.name;
    EXPECT_FALSE(t.connected()) << c.name;
  }
}

// Both faults are found before any script or spawn, so there is nothing to undo.
TEST_F(ConnectTest, EarlyFailuresLeaveEverythingAsItWas) {
  std::filesystem::remove(*host_.paths.resource_dir() + "/wintun.dll");
  EXPECT_THAT(connect().error(), HasSubstr("отсутствует wintun.dll"));
  std::ofstream(*host_.paths.resource_dir() + "/wintun.dll") << "";

  host_.paths.data_dir_failure = "no data folder";
  EXPECT_EQ(connect().error(), "no data folder");
  host_.paths.data_dir_failure.reset();

  EXPECT_TRUE(host_.processes.scripts.empty());
  EXPECT_TRUE(host_.companions.spawned.empty());
}

// The limit of 3 seconds is 120 checks 25 ms apart. An interface found on the last permitted check
// still counts, after 119 pauses; one that would need a 121st check is given up.
TEST_F(ConnectTest, WaitsAtMostOneHundredTwentyChecksForTheTun) {
  tun_after_checks_ = 119;  // found on the 120th check
  ASSERT_EQ(connect(), Json(nullptr));
  EXPECT_EQ(host_.interfaces.calls - checks_at_spawn_, 120);
  // No pause after the TUN routes: their script checks that both stand.
  EXPECT_EQ(host_.sleeper.sleeps, std::vector<milliseconds>(119, milliseconds(25)));

  ConnectRig missed;
  missed.tun_after_checks_ = 120;
  EXPECT_THAT(missed.connect().error(), HasSubstr("не появился за 3 секунды"));
  EXPECT_EQ(missed.host_.interfaces.calls - missed.checks_at_spawn_, 120);
}

// Where the system gives notice of interface changes, the wait reads the table when one comes
// (or every 100 ms at the latest) instead of every 25 ms, and still gives up after 3 s.
TEST_F(ConnectTest, WaitsForTheTunByNoticeWhereTheSystemGivesIt) {
  tun_after_checks_ = 2;  // the notice of the third wait brings it
  std::vector<milliseconds> waits;
  host_.interfaces.on_watch_wait = [&](milliseconds timeout) { waits.push_back(timeout); };
  ASSERT_EQ(connect(), Json(nullptr));
  // Reads and waits alternate, beginning with a read: miss, wait, miss, wait, found. That gives 3
  // reads but 2 waits, and the sleeper isn't used at all.
  EXPECT_EQ(waits, std::vector<milliseconds>(2, milliseconds(100)));
  EXPECT_EQ(host_.interfaces.calls - checks_at_spawn_, 3);
  EXPECT_TRUE(host_.sleeper.sleeps.empty());

  ConnectRig silent;  // no notice ever comes and the interface never shows
  silent.tun_after_checks_ = 100000;
  int silent_waits = 0;
  // Each wait moves the fake clock on by its full timeout, as an unanswered wait would in real
  // time. 30 waits of 100 ms make up the 3 seconds; with a clock that stood still the limit would
  // not be reached.
  silent.host_.interfaces.on_watch_wait = [&](milliseconds timeout) {
    ++silent_waits;
    silent.host_.clock.advance(timeout);
  };
  EXPECT_EQ(silent.connect().error(), "Xray запустился, но интерфейс nerolan-tun не появился за 3 секунды.");
  EXPECT_EQ(silent_waits, 30);
  EXPECT_EQ(silent.kills(), 1);
}

TEST_F(ConnectTest, AnXrayThatEndsDuringTheWaitStopsItAtOnce) {
  tun_after_checks_ = 1000;
  // Ends the child during the first pause after the spawn. The emptiness test is needed because
  // pauses can also occur before there is a child.
  host_.sleeper.on_sleep = [this] {
    if (!host_.companions.children.empty()) host_.companions.children.back()->exited = true;
  };
  EXPECT_THAT(connect().error(), HasSubstr("не появился за 3 секунды"));
  // One check before the pause and one after it, instead of the full 120. The error is the same as
  // for an interface that never came, and the routes are cleaned up as well.
  EXPECT_EQ(host_.interfaces.calls - checks_at_spawn_, 2);
  EXPECT_EQ(scripts_with(kRouteRemoval), 1);
}

TEST_F(ConnectTest, ALiveXrayAnswersAtOnceAndAnEndedOneIsReplaced) {
  ASSERT_EQ(connect(), Json(nullptr));
  const auto scripts = host_.processes.scripts.size();
  auto other = server_profile();
  // An empty address would be refused if the profile were looked at, so success shows that a live
  // child is answered for first.
  other.address = "";  // not even checked while connected
  EXPECT_EQ(connect(other), Json(nullptr));
  EXPECT_EQ(host_.processes.scripts.size(), scripts);

  // The state still holds this child, but an ended one doesn't count as connected, so the next
  // connect starts a second.
  host_.companions.children.back()->exited = true;
  EXPECT_FALSE(connected());
  ASSERT_EQ(connect(), Json(nullptr));
  EXPECT_EQ(host_.companions.spawned.size(), 2u);
  EXPECT_TRUE(connected());
}

TEST_F(ConnectTest, WaitsForALeftoverInterfaceToGoBeforeStarting) {
  int leftover_checks = 3;
  host_.interfaces.answer_for = [&](int call) {
    // The counter drops after the comparison, so three reads see the interface and the fourth
    // doesn't. That makes three pauses before the spawn, after which the rig's usual rule applies.
    if (host_.companions.spawned.empty()) return table(leftover_checks-- > 0);
    return table(tun_present(call));
  };
  ASSERT_EQ(connect(), Json(nullptr));
  // Compares only the first three pauses, as the wait for the new interface may add its own.
  EXPECT_EQ(std::vector<milliseconds>(host_.sleeper.sleeps.begin(), host_.sleeper.sleeps.begin() + 3),
            std::vector<milliseconds>(3, milliseconds(25)));

  ConnectRig stuck;
  stuck.host_.interfaces.answer = table(true);
  // The per-call hook is cleared so that the fixed answer counts: the interface stays for good,
  // and connect gives up without starting Xray.
  stuck.host_.interfaces.answer_for = nullptr;
  EXPECT_EQ(stuck.connect().error(), "Интерфейс nerolan-tun ещё занят прежним процессом Xray.");
  EXPECT_TRUE(stuck.host_.companions.spawned.empty());
}

TEST_F(ConnectTest, RetargetsAnActiveKillSwitchBeforeWritingAnything) {
  // The saved state is what makes the kill switch active. It names an old server address, which
  // the later connect has to replace.
  ASSERT_TRUE(write_kill_switch_state(host_.paths, KillSwitchBackup{{{"Public", "True", "Allow"}}, {"198.51.100.1"}}));
  host_.resolver.answers.clear();  // the server cannot be resolved
  // The lookup fails before the runtime file is written or a child started, so the failed attempt
  // leaves neither behind.
  EXPECT_THAT(connect().error(), HasSubstr("Не удалось определить IP VPN-сервера"));
  EXPECT_FALSE(runtime_written());
  EXPECT_TRUE(host_.companions.spawned.empty());

  host_.resolver.add("vpn.example", {"203.0.113.7"});
  ASSERT_EQ(connect(), Json(nullptr));
  auto saved = read_kill_switch_state(host_.paths);
  ASSERT_TRUE(saved && saved->has_value());
  EXPECT_EQ((*saved)->server_addresses, std::vector<std::string>{"203.0.113.7"});
  EXPECT_THAT(host_.processes.scripts, ::testing::Contains(HasSubstr("-RemotePort 8443")));
}

TEST(ConnectResolution, OneLookupServesTheKillSwitchTheRoutesAndBothStateFiles) {
  for (const bool kill_switch_on : {true, false}) {
    SCOPED_TRACE(kill_switch_on ? "kill switch on" : "kill switch off");
    ConnectRig t;
    auto& host = t.host_;
    if (kill_switch_on) {
      ASSERT_TRUE(write_kill_switch_state(host.paths, KillSwitchBackup{{{"Public", "True", "Allow"}}, {"198.51.100.1"}}));
    }
    // Round-robin DNS: every lookup answers another address.
    const std::vector<std::string> rotation{"203.0.113.10", "203.0.113.20", "203.0.113.30"};
    // Gives each address its own script answer, so the direct route could be set for whichever one
    // connect picked.
    for (const auto& address : rotation)
      host.processes.rules.insert(host.processes.rules.begin(),
                                  {"$prefixes = @('" + address + "/32')", 0, address + "/32|7|192.168.1.1"});
    // Routes of an earlier connection are still recorded: they go after the lookup, whatever
    // the kill switch's state, so the steps run in one order.
    ASSERT_TRUE(host.paths.app_data_dir());
    std::ofstream(host.paths.data_dir() + "/nerolan-routes.json") << route_state_text({{{"198.51.100.9/32", 7, "gw"}}, {}, {}});
    std::size_t lookups = 0;
    // Begins at -1 so that a lookup that never ran differs from one that ran before any route
    // removal, which is 0.
    int removals_before_lookup = -1;
    host.resolver.on_resolve = [&] {
      removals_before_lookup = t.scripts_with(kRouteRemoval);
      host.resolver.add("vpn.example", {rotation[lookups++ % rotation.size()]});
    };

    ASSERT_EQ(t.connect(), Json(nullptr));
    ASSERT_EQ(lookups, 1u);
    EXPECT_EQ(removals_before_lookup, 0);
    EXPECT_EQ(t.scripts_with(kRouteRemoval), 1);
    const std::string chosen = rotation[0];

    const auto routes = parse_route_state(*read_utf8_file(host.paths.data_dir() + "/nerolan-routes.json"));
    ASSERT_TRUE(routes);
    ASSERT_EQ(routes->server_routes.size(), 1u);
    EXPECT_EQ(routes->server_routes[0].prefix, chosen + "/32");
    // With the kill switch off no rule for the server address may be written; with it on there is
    // exactly one, for the address chosen.
    EXPECT_EQ(t.scripts_with("-Protocol TCP -RemoteAddress '"), kill_switch_on ? 1 : 0);
    if (!kill_switch_on) continue;
    EXPECT_EQ(t.scripts_with("-RemoteAddress '" + chosen + "'"), 1);
    const auto saved = read_kill_switch_state(host.paths);
    ASSERT_TRUE(saved && saved->has_value());
    EXPECT_EQ((*saved)->server_addresses, std::vector<std::string>{chosen});
  }
}

TEST_F(ConnectTest, RecordsItsCompanionUntilTheDisconnectEndsIt) {
  ASSERT_EQ(connect(), Json(nullptr));
  const auto recorded = read_companion_record(host_.paths);
  ASSERT_TRUE(recorded && recorded->has_value());
  // The first star opens the result and the second the optional inside it; both were checked in
  // the line before.
  EXPECT_EQ(**recorded, host_.companions.children.back()->identity);
  const std::string file = host_.paths.data_dir() + "/xray-companion.json";
  // The record must be readable and writable by its owner alone, mode 0600.
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  ASSERT_EQ(disconnect(), Json(nullptr));
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(kills(), 1);
}

// The program quit while connected and was started again: its Xray still runs and holds the
// interface, recorded in the data folder, and the new run holds no child.
TEST(CompanionOfAnEarlierRun, IsEndedByTheNextConnectOrDisconnectAndNothingElseIs) {
  // An identity is a process id together with its start. If only the id matches, the process
  // belongs to someone else and must survive: connect then fails because the interface is still
  // taken, while disconnect succeeds all the same.
  struct Case {
    const char* name;
    bool record_matches;  // false: the id was reused by a process that is not our companion
    bool disconnect;      // else connect
    std::string answer;
  };
  const Case cases[] = {
      {"connect", true, false, ""},
      {"disconnect", true, true, ""},
      {"connect, id reused", false, false, "Интерфейс nerolan-tun ещё занят прежним процессом Xray."},
      {"disconnect, id reused", false, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectRig t;
    auto& host = t.host_;
    auto earlier = std::make_shared<testing::FakeChildLife>();
    earlier->identity = {777, "boot:earlier"};
    // Put among the others and not the children, because this run didn't start it and its state
    // knows nothing of it.
    host.companions.others.push_back(earlier);
    CompanionIdentity recorded = earlier->identity;
    if (!c.record_matches) recorded.start = "boot:long-gone";
    ASSERT_TRUE(record_companion(host.paths, recorded));
    // The interface is there while either the earlier process or this run's own child lives, so
    // connect can go on only once the earlier one has ended.
    host.interfaces.answer_for = [&](int call) {
      return ConnectRig::table(!earlier->exited || t.tun_present(call));
    };

    const auto answer = c.disconnect ? t.disconnect() : t.connect();
    if (c.answer.empty()) {
      EXPECT_EQ(answer, Json(nullptr));
    } else {
      EXPECT_EQ(answer.error(), c.answer);
    }
    EXPECT_EQ(earlier->exited, c.record_matches);
    EXPECT_EQ(earlier->kills, c.record_matches ? 1 : 0);
    ASSERT_FALSE(host.companions.end_requests.empty());
    // The end is requested with the recorded identity in every case, even where the id was reused;
    // a mismatch shows in the process being left alone.
    EXPECT_EQ(host.companions.end_requests[0], recorded);
    if (c.record_matches && !c.disconnect) {
      EXPECT_TRUE(t.connected());
      // After a connect the record names the new child, no longer the earlier one.
      EXPECT_EQ(read_companion_record(host.paths).value(), host.companions.children.back()->identity);
    }
  }
}

// A state file that can't be parsed leads to the forced reset, which ends the recorded companion
// and deletes its record. When the saved state can be restored, the process keeps running and the
// record stays.
TEST(CompanionOfAnEarlierRun, OnlyTheForcedEmergencyResetEndsIt) {
  for (const bool damaged_state : {true, false}) {
    SCOPED_TRACE(damaged_state ? "forced" : "state restored");
    testing::FakePlatform host;
    auto earlier = std::make_shared<testing::FakeChildLife>();
    earlier->identity = {777, "boot:earlier"};
    host.companions.others.push_back(earlier);
    ASSERT_TRUE(record_companion(host.paths, earlier->identity));
    if (damaged_state) {
      std::ofstream(host.paths.data_dir() + "/killswitch-state.json") << "{";
    } else {
      ASSERT_TRUE(write_kill_switch_state(host.paths, KillSwitchBackup{{{"Public", "True", "Allow"}}, {}}));
    }
    auto platform = host.platform();
    ASSERT_TRUE(emergency_reset_kill_switch_blocking(platform));
    EXPECT_EQ(earlier->exited, damaged_state);
    EXPECT_EQ(std::filesystem::exists(host.paths.data_dir() + "/xray-companion.json"), !damaged_state);
  }
}

TEST_F(ConnectTest, DisconnectRemovesRoutesStopsXrayAndWaitsForTheInterface) {
  ASSERT_EQ(connect(), Json(nullptr));
  // Drops the pauses of the connect, so that what follows is the disconnect's alone.
  host_.sleeper.sleeps.clear();
  ASSERT_EQ(disconnect(), Json(nullptr));
  EXPECT_FALSE(connected());
  EXPECT_EQ(kills(), 1);
  EXPECT_EQ(scripts_with(kRouteRemoval), 1);
  EXPECT_TRUE(host_.sleeper.sleeps.empty());  // the interface went with the process

  // Without a child it still removes the routes and waits, at most 30 pauses.
  host_.interfaces.answer_for = nullptr;
  // An interface that stays for good is no error for disconnect: it waits 30 * 25 = 750 ms and
  // still reports success.
  host_.interfaces.answer = table(true);
  ASSERT_EQ(disconnect(), Json(nullptr));
  EXPECT_EQ(host_.sleeper.sleeps, std::vector<milliseconds>(30, milliseconds(25)));
  EXPECT_EQ(scripts_with(kRouteRemoval), 2);
}

// The point of failure decides. Without the data folder the disconnect stops before it touches the
// child, so the connection remains and can be ended later. If the kill itself fails, the error is
// reported but the child is dropped from the state.
TEST_F(ConnectTest, DisconnectFailuresKeepOrDropTheChildAsTheyShould) {
  ASSERT_EQ(connect(), Json(nullptr));
  host_.paths.data_dir_failure = "no data folder";
  EXPECT_EQ(disconnect().error(), "no data folder");
  EXPECT_TRUE(connected());  // the routes are still there, so is Xray
  host_.paths.data_dir_failure.reset();

  host_.companions.children.back()->kill_error = "access denied";
  EXPECT_EQ(disconnect().error(), "access denied");
  EXPECT_FALSE(connected());
}

// The disconnect runs on the same thread, inside a pause of the connect, so the connect must not
// hold the state lock while it waits. Afterwards the connect finds its child gone, reports the
// interruption and doesn't kill a second time.
TEST_F(ConnectTest, ADisconnectDuringAConnectWins) {
  // Three misses make sure that a pause follows the spawn, where the hook can act.
  tun_after_checks_ = 3;
  bool disconnected = false;
  host_.sleeper.on_sleep = [&] {
    if (!disconnected && !host_.companions.children.empty()) {
      // Set before the call, because the disconnect may pause too and would otherwise enter this
      // hook again.
      disconnected = true;
      EXPECT_EQ(disconnect(), Json(nullptr));
    }
  };
  EXPECT_EQ(connect().error(), "Подключение прервано: во время подключения Xray был отключён.");
  EXPECT_FALSE(connected());
  EXPECT_EQ(kills(), 1);
  EXPECT_FALSE(std::filesystem::exists(host_.paths.data_dir() + "/nerolan-routes.json"));
}

// The first connect is held inside its spawn until the test releases it. The second must still be
// waiting after 50 ms, and then answers from the first one's child without starting another.
TEST_F(ConnectTest, ConnectsRunOneAfterTheOther) {
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<void> first_spawning;
  host_.companions.on_spawn = [&, released] {
    checks_at_spawn_ = host_.interfaces.calls;
    // Only the first spawn signals and waits: a promise can be fulfilled once, and a second
    // set_value would throw.
    if (host_.companions.spawned.size() == 1) {
      first_spawning.set_value();
      released.wait();
    }
  };
  auto first = std::async(std::launch::async, [this] { return connect(); });
  // Ensures that the first connect has reached its spawn before the second begins; otherwise
  // either of them could come first.
  first_spawning.get_future().wait();
  auto second = std::async(std::launch::async, [this] { return connect(); });
  EXPECT_EQ(second.wait_for(milliseconds(50)), std::future_status::timeout);  // held back by the first
  release.set_value();
  EXPECT_EQ(first.get(), Json(nullptr));
  EXPECT_EQ(second.get(), Json(nullptr));  // found the first one's Xray
  EXPECT_EQ(host_.companions.spawned.size(), 1u);
}

TEST_F(ConnectTest, RetargetsTheKillSwitchUnderItsLock) {
  ASSERT_TRUE(write_kill_switch_state(host_.paths, KillSwitchBackup{{{"Public", "True", "Allow"}}, {"198.51.100.1"}}));
  int firewall_steps = 0;
  int locked_steps = 0;
  host_.processes.on_run = [&](const std::string& script) {
    // The re-targeting's rule changes (not the later DNS allowance, nor the connection's guards).
    if (script.find("NetFirewallRule") == std::string::npos || script.find("DNS Temp") != std::string::npos ||
        script.find("'Nerolan Leak Guard'") != std::string::npos) return;
    ++firewall_steps;
    // The try comes from another thread because a thread must not try a std::mutex it already
    // holds. A failed try means that the lock is held; a successful one is undone at once so that
    // it doesn't disturb the connect.
    locked_steps += !std::async(std::launch::async, [this] {
                       const bool got = kill_switch_mutex().try_lock();
                       if (got) kill_switch_mutex().unlock();
                       return got;
                     }).get();
  };
  ASSERT_EQ(connect(), Json(nullptr));
  // Without this the next comparison would also pass as 0 == 0, if no rule had been changed at
  // all.
  EXPECT_GT(firewall_steps, 0);
  EXPECT_EQ(locked_steps, firewall_steps);
}

TEST_F(ConnectTest, ALockBrokenAtTheLastStepLeavesXrayRunningUnrecorded) {
  // An exception that leaves while the guard is alive breaks the state lock for good. It is caught
  // here so that the script itself still succeeds and connect meets the broken lock only in its
  // next step.
  host_.processes.on_run = [this](const std::string& script) {
    if (script.find(kTunRoutes) == std::string::npos) return;  // the TUN routes, the last step
    try {
      auto guard = state_.lock();
      throw std::runtime_error("a holder failed");
    } catch (const std::runtime_error&) {
    }
  };
  EXPECT_EQ(connect().error(), "Xray state lock error");
  // With the lock broken the connect reports the error but doesn't undo its work: Xray keeps
  // running and the route record stays on disk.
  EXPECT_EQ(kills(), 0);
  EXPECT_FALSE(host_.companions.children.back()->exited);
  EXPECT_TRUE(std::filesystem::exists(host_.paths.data_dir() + "/nerolan-routes.json"));
}

// Once broken, the lock stays so: all three calls report the same error, and none of them goes on
// with a state that may be half changed.
TEST_F(ConnectTest, ABrokenStateLockIsReported) {
  try {
    auto guard = state_.lock();
    throw std::runtime_error("broken");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(connect().error(), "Xray state lock error");
  EXPECT_EQ(disconnect().error(), "Xray state lock error");
  EXPECT_EQ(xray_status(state_).error(), "Xray state lock error");
}

}  // namespace
}  // namespace nerolan
