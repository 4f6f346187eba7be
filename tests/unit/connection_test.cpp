// The connection's owner: verification before connected, the core's exit, the watching of a
// running connection (its log, the server's reachability, a confirming request), recovery,
// and the kill switch following the connection, on fakes and the fake clock.

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "core/companion_record.h"
#include "core/connection.h"
#include "core/kill_switch_state.h"
#include "core/routes.h"
#include "core/xray_process.h"
#include "unit/fakes/connect_platform.h"

namespace nerolan {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::kRouteRemoval;
using testing::server_profile;

constexpr const char* kStartLine = "2026/12/18 04:00:00.000000 [Warning] core: Xray 26.3.27 started";
constexpr const char* kAccepted =
    "2026/12/18 04:00:01.000000 from 10.10.0.2:40000 accepted tcp:198.18.2.2:8080 [tun-in -> proxy]";
constexpr const char* kRefused =
    "2026/12/18 04:00:01.100000 [Info] proxy/vless/outbound: failed to find an available destination > "
    "dial tcp 203.0.113.7:8443: connect: connection refused";

HttpResponse echo(std::string address) { return HttpResponse{200, "text/plain", std::move(address)}; }

std::expected<HttpResponse, HttpError> no_answer() {
  return std::unexpected(HttpError{HttpStage::Request, "operation timed out"});
}

struct OwnerRig {
  OwnerRig() {
    host.tcp.connect_time["203.0.113.7"] = milliseconds(20);  // the server answers its port
    settings.ip_echo_host = "echo.example";
    make_owner();
  }

  void make_owner() {
    owner.reset();
    owner = std::make_unique<Connection>(host.platform(), xray, settings);
    owner->set_request_runner([](std::function<void()> job) { job(); });
    owner->set_sink([this](const Value& event) { events.push_back(event); });
  }

  void log(const std::string& line) {
    std::ofstream(host.paths.data_dir() + "/xray-error.log", std::ios::app | std::ios::binary) << line << "\n";
  }

  std::string state() { return std::string(link_state_name(owner->snapshot().state)); }

  // Steps once a second (fake time) until the state is `wanted`; answers the seconds it took.
  std::optional<int> seconds_until(const std::string& wanted, int limit, const std::function<void(int)>& each = {}) {
    for (int s = 0; s <= limit; ++s) {
      if (each) each(s);
      owner->step();
      if (state() == wanted) return s;
      host.clock.advance(seconds(1));
    }
    return std::nullopt;
  }

  void connected() {
    host.http.answer = echo("198.51.100.50");
    ASSERT_EQ(owner->connect(server_profile()), Value(nullptr));
    owner->step();
    ASSERT_EQ(state(), "connected");
  }

  int scripts_with(const std::string& text) const { return host.scripts_with(text); }

  testing::ConnectPlatform host;
  XrayState xray;
  AppSettings settings;
  std::vector<Value> events;
  std::unique_ptr<Connection> owner;
};

class ConnectionTest : public ::testing::Test, public OwnerRig {};

TEST_F(ConnectionTest, ConnectedOnlyOnceARequestThroughTheTunnelSucceeded) {
  ASSERT_EQ(owner->connect(server_profile()), Value(nullptr));
  EXPECT_EQ(state(), "connecting");  // the TUN is up, nothing verified yet
  ASSERT_TRUE(seconds_until("connecting", 0));
  EXPECT_EQ(host.http.requests.size(), 1u);
  EXPECT_EQ(host.http.requests.back().url, "https://echo.example");

  host.http.answer = echo("198.51.100.50\n");
  host.clock.advance(kVerifyRetry);
  owner->step();
  const auto now = owner->snapshot();
  EXPECT_EQ(link_state_name(now.state), "connected");
  EXPECT_EQ(now.public_ip, "198.51.100.50");
  EXPECT_EQ(now.server->name, "Amsterdam");
  EXPECT_EQ(now.server->port, 8443);
  EXPECT_FALSE(now.cause);

  // Every change was pushed, in order, each one sequence further.
  ASSERT_GE(events.size(), 2u);
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i]["event"], "connection-state");
    if (i > 0) {
      EXPECT_EQ(events[i]["data"]["sequence"].get<int>(), events[i - 1]["data"]["sequence"].get<int>() + 1);
    }
  }
  EXPECT_EQ(events.front()["data"]["state"], "connecting");
  EXPECT_EQ(events.back()["data"], connection_state_json(now));
}

TEST_F(ConnectionTest, NotVerifiedWithinTenSecondsIsNoLinkWithTheRealCause) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    const char* cause;  // a part of the cause
  };
  const std::string bad_bytes = std::string("2026/12/18 [Info] REALITY: processed invalid connection \xFF\xFE from ") + "x";
  const Case cases[] = {
      {"refused dial", {kStartLine, kAccepted, kRefused}, "connection refused"},
      {"REALITY line with invalid bytes", {kStartLine, bad_bytes}, "REALITY: processed invalid connection \uFFFD\uFFFD"},
      {"a 1 MiB line before the failure", {kStartLine, std::string(1 << 20, 'x'), kRefused}, "connection refused"},
      {"only a start-up line", {kStartLine}, "operation timed out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OwnerRig t;
    t.log("an older connection's line: dial tcp: i/o timeout");  // before the connect: not this one's
    t.host.http.answer = no_answer();
    ASSERT_EQ(t.owner->connect(server_profile()), Value(nullptr));
    for (const auto& line : c.lines) t.log(line);
    const auto took = t.seconds_until("no_link", 20);
    ASSERT_TRUE(took);
    EXPECT_EQ(*took, 10);
    const auto cause = t.owner->snapshot().cause;
    ASSERT_TRUE(cause);
    EXPECT_THAT(*cause, HasSubstr(c.cause));
    EXPECT_THAT(*cause, Not(HasSubstr("started")));
    EXPECT_THAT(*cause, Not(HasSubstr("older connection")));
    EXPECT_LE(cause->size(), kCoreLogCauseLength + 3);
  }
}

TEST_F(ConnectionTest, AFailureARequestGotPastIsNoCauseOfALaterExit) {
  connected();
  log(kRefused);
  host.clock.advance(seconds(1));
  owner->step();  // the failed dial is a suspicion; the request it starts gets through
  ASSERT_EQ(state(), "connected");
  host.companions.children.back()->exited = true;
  host.companions.children.back()->exit_description = "signal 9";
  host.clock.advance(seconds(1));
  owner->step();
  ASSERT_EQ(state(), "error");
  EXPECT_THAT(*owner->snapshot().cause, HasSubstr("signal 9"));
  EXPECT_THAT(*owner->snapshot().cause, Not(HasSubstr("connection refused")));
}

TEST_F(ConnectionTest, AFailureLoggedAfterNoLinkBecomesItsCause) {
  host.tcp.connect_time.erase("203.0.113.7");  // the server's port does not answer either
  host.http.answer = no_answer();
  ASSERT_EQ(owner->connect(server_profile()), Value(nullptr));
  ASSERT_TRUE(seconds_until("no_link", 20));
  ASSERT_TRUE(owner->snapshot().cause);
  EXPECT_THAT(*owner->snapshot().cause, Not(HasSubstr("REALITY")));
  const auto pushed = events.size();

  log("2026/12/18 [Warning] common/retry: [transport/internet/reality: REALITY: processed invalid connection]");
  host.clock.advance(seconds(1));
  owner->step();
  EXPECT_EQ(state(), "no_link");
  ASSERT_TRUE(owner->snapshot().cause);
  EXPECT_THAT(*owner->snapshot().cause, HasSubstr("REALITY: processed invalid connection"));
  ASSERT_GT(events.size(), pushed);
  EXPECT_THAT(events.back()["data"]["cause"].get<std::string>(), HasSubstr("REALITY"));
}

TEST_F(ConnectionTest, TheCoresExitIsAnErrorWithItsCauseTheRoutesGoAndTheKillSwitchStays) {
  ASSERT_TRUE(write_kill_switch_state(host.paths, KillSwitchBackup{{{"Public", "True", "Allow"}}, {"198.51.100.1"}}));
  connected();
  log(kAccepted);
  log("2026/12/18 [Error] transport/internet/tun: device lost");
  host.companions.children.back()->exited = true;
  host.companions.children.back()->exit_description = "signal 9";
  const int removals = scripts_with(kRouteRemoval);

  owner->step();  // the watching looks once a second: this is that look
  const auto now = owner->snapshot();
  EXPECT_EQ(link_state_name(now.state), "error");
  ASSERT_TRUE(now.cause);
  EXPECT_THAT(*now.cause, HasSubstr("signal 9"));
  EXPECT_THAT(*now.cause, HasSubstr("device lost"));
  EXPECT_EQ(scripts_with(kRouteRemoval), removals + 1);
  EXPECT_FALSE(std::filesystem::exists(host.paths.data_dir() + "/nerolan-routes.json"));
  EXPECT_TRUE(now.kill_switch.active);
  EXPECT_TRUE(kill_switch_active(host.paths));
  EXPECT_FALSE(read_companion_record(host.paths)->has_value());
  EXPECT_EQ(*xray_status(xray), Value(false));
  EXPECT_EQ(events.back()["data"]["state"], "error");
}

TEST_F(ConnectionTest, AWatchedConnectionLosingItsServerIsNoLinkWithinItsDeadline) {
  struct Case {
    const char* name;
    bool traffic;       // pages load: accepted connections come in every second
    bool dials_fail;    // the log shows failed dials after them
    int deadline;       // seconds
  };
  const Case cases[] = {
      {"server killed while traffic flows", true, true, 10},
      {"server dropping packets while traffic flows", true, false, 10},
      {"server dropping packets while idle", false, false, 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OwnerRig t;
    t.connected();
    for (int s = 0; s < 90; ++s) {  // a healthy while first: a minute and a half of watching
      if (c.traffic) t.log(kAccepted);
      t.owner->step();
      t.host.clock.advance(seconds(1));
    }
    ASSERT_EQ(t.state(), "connected");
    t.host.tcp.connect_time.clear();  // the server's port no longer answers
    t.host.http.answer = no_answer();
    const auto took = t.seconds_until("no_link", 60, [&](int) {
      if (c.traffic) t.log(kAccepted);
      if (c.dials_fail) t.log(kRefused);
    });
    ASSERT_TRUE(took);
    EXPECT_LE(*took, c.deadline);
    const auto cause = *t.owner->snapshot().cause;
    EXPECT_THAT(cause, HasSubstr(c.dials_fail ? "connection refused" : "vpn.example:8443 не отвечает")) << cause;

    // The server back: connected again within ten seconds.
    t.host.tcp.connect_time["203.0.113.7"] = milliseconds(20);
    t.host.http.answer = echo("198.51.100.50");
    const auto back = t.seconds_until("connected", 30, [&](int) {
      if (c.traffic) t.log(kAccepted);
    });
    ASSERT_TRUE(back);
    EXPECT_LE(*back, 10);
    EXPECT_FALSE(t.owner->snapshot().cause);
  }
}

TEST_F(ConnectionTest, AHealthyConnectionAsksOutsideAtMostOnceAMinuteAndOnlyConfirmsSuspicions) {
  connected();
  const std::size_t at_start = host.http.requests.size();
  for (int s = 0; s < 300; ++s) {
    log(kAccepted);
    owner->step();
    host.clock.advance(seconds(1));
  }
  EXPECT_LE(host.http.requests.size() - at_start, 5u);
  EXPECT_GE(host.tcp.tried.size(), 60u);  // the passive probe of the server ran meanwhile

  // A failed dial alone is a suspicion: one request confirms the link works, and it stays.
  const std::size_t before = host.http.requests.size();
  log(kRefused);
  owner->step();
  EXPECT_EQ(host.http.requests.size(), before + 1);
  EXPECT_EQ(state(), "connected");
}

TEST_F(ConnectionTest, TheCoreEndingWhileNoLinkIsStillSeen) {
  host.http.answer = no_answer();
  ASSERT_EQ(owner->connect(server_profile()), Value(nullptr));
  ASSERT_TRUE(seconds_until("no_link", 20));
  host.companions.children.back()->exited = true;
  host.companions.children.back()->exit_description = "exit code 23";
  owner->step();
  EXPECT_EQ(state(), "error");
  EXPECT_THAT(*owner->snapshot().cause, HasSubstr("exit code 23"));
}

TEST_F(ConnectionTest, DisconnectGoesThroughDisconnectingAndLateAnswersAreIgnored) {
  std::function<void()> held;
  owner->set_request_runner([&held](std::function<void()> job) { held = std::move(job); });
  host.http.answer = echo("198.51.100.50");
  ASSERT_EQ(owner->connect(server_profile()), Value(nullptr));
  owner->step();  // the request starts, its answer held back
  ASSERT_TRUE(held);
  ASSERT_EQ(owner->disconnect(), Value(nullptr));
  held();  // the answer of the connection that is gone
  EXPECT_EQ(state(), "disconnected");
  EXPECT_FALSE(owner->snapshot().server);
  std::vector<std::string> states;
  for (const auto& event : events) states.push_back(event["data"]["state"]);
  EXPECT_THAT(states, ::testing::ElementsAre("connecting", "connecting", "disconnecting", "disconnected"));
}

TEST_F(ConnectionTest, AFailedConnectIsAnErrorWithItsText) {
  host.companions.start_children = false;
  EXPECT_FALSE(owner->connect(server_profile()));
  const auto now = owner->snapshot();
  EXPECT_EQ(link_state_name(now.state), "error");
  EXPECT_THAT(*now.cause, HasSubstr("Не удалось запустить Xray"));
}

// --- The kill switch follows the connection.

TEST_F(ConnectionTest, TheWishIsStoredAndAConnectEngagesOnItsOwnSingleLookup) {
  ASSERT_TRUE(owner->set_kill_switch(true));
  EXPECT_TRUE(host.processes.scripts.empty());  // nothing to block while disconnected
  make_owner();  // a later run of the program keeps the wish
  EXPECT_TRUE(owner->snapshot().kill_switch.wanted);
  EXPECT_FALSE(owner->snapshot().kill_switch.active);

  // Round-robin DNS: a second lookup would answer another server.
  const std::vector<std::string> rotation{"203.0.113.10", "203.0.113.20"};
  for (const auto& address : rotation)
    host.processes.rules.insert(host.processes.rules.begin(),
                                {"$prefixes = @('" + address + "/32')", 0, address + "/32|7|192.168.1.1"});
  std::size_t lookups = 0;
  host.resolver.on_resolve = [&] { host.resolver.add("vpn.example", {rotation[lookups++ % rotation.size()]}); };
  host.http.answer = echo("198.51.100.50");

  ASSERT_EQ(owner->connect(server_profile()), Value(nullptr));
  EXPECT_EQ(lookups, 1u);
  EXPECT_EQ(scripts_with("$prefixes = @('203.0.113.10/32')"), 1);
  EXPECT_EQ(scripts_with("-RemoteAddress '203.0.113.10' -RemotePort 8443"), 1);
  EXPECT_EQ(scripts_with("-RemoteAddress '203.0.113.20'"), 0);
  const auto now = owner->snapshot();
  EXPECT_TRUE(now.kill_switch.active);
  EXPECT_FALSE(now.kill_switch.error);
  EXPECT_EQ((*read_kill_switch_state(host.paths))->server_addresses, std::vector<std::string>{"203.0.113.10"});

  // Asked again while up: the rules already name this server, nothing runs.
  const auto runs = host.processes.scripts.size();
  ASSERT_TRUE(owner->set_kill_switch(true));
  EXPECT_EQ(host.processes.scripts.size(), runs);
  EXPECT_EQ(lookups, 1u);
}

TEST_F(ConnectionTest, AFailedReaimKeepsBlockingOnTheOldRulesAndAnswersTheFailure) {
  connected();
  // The kill switch in force names another server (left from before).
  ASSERT_TRUE(write_kill_switch_state(host.paths, KillSwitchBackup{{{"Public", "True", "Allow"}}, {"198.51.100.1"}}));
  host.processes.fail_when("-RemoteAddress '203.0.113.7'", 1);
  const auto blocked_before = scripts_with("DefaultOutboundAction Allow");

  const auto aimed = owner->set_kill_switch(true);
  ASSERT_FALSE(aimed);
  const auto now = owner->snapshot();
  EXPECT_TRUE(now.kill_switch.wanted);
  EXPECT_TRUE(now.kill_switch.active);
  EXPECT_EQ(now.kill_switch.error, aimed.error());
  EXPECT_EQ((*read_kill_switch_state(host.paths))->server_addresses, std::vector<std::string>{"198.51.100.1"});
  EXPECT_EQ(scripts_with("DefaultOutboundAction Allow"), blocked_before);  // no profile was given back
  // The old rules were made again after the failed attempt.
  EXPECT_THAT(host.processes.scripts.back(), HasSubstr("-RemoteAddress '198.51.100.1'"));
}

TEST_F(ConnectionTest, SwitchingOffAndTheEmergencyResetAreReported) {
  ASSERT_TRUE(owner->set_kill_switch(true));
  connected();
  ASSERT_TRUE(owner->snapshot().kill_switch.active);
  ASSERT_TRUE(owner->emergency_reset());
  EXPECT_FALSE(owner->snapshot().kill_switch.active);
  EXPECT_FALSE(kill_switch_active(host.paths));
  ASSERT_TRUE(owner->set_kill_switch(true));  // re-engaged on the connection's addresses
  EXPECT_TRUE(owner->snapshot().kill_switch.active);
  ASSERT_TRUE(owner->set_kill_switch(false));
  const auto now = owner->snapshot();
  EXPECT_FALSE(now.kill_switch.wanted);
  EXPECT_FALSE(now.kill_switch.active);
  EXPECT_FALSE(read_kill_switch_wish(host.paths));
}

TEST_F(ConnectionTest, AnAddressGivenWithNoConnectionHeldEngagesOnItAtOnce) {
  // As a one-shot nerolan-cli run asks it: the connection belongs to another process (its TUN is up).
  host.interfaces.answer_for = [](int) { return testing::ConnectPlatform::table(true); };
  host.resolver.add("other.example", {"198.51.100.9"});
  const auto engaged = owner->set_kill_switch(true, std::string("other.example"), std::uint16_t{8443});
  ASSERT_TRUE(engaged) << engaged.error();
  const auto now = owner->snapshot();
  EXPECT_TRUE(now.kill_switch.wanted);
  EXPECT_TRUE(now.kill_switch.active);
  EXPECT_EQ((*read_kill_switch_state(host.paths))->server_addresses, std::vector<std::string>{"198.51.100.9"});
  EXPECT_EQ(scripts_with("-RemoteAddress '198.51.100.9' -RemotePort 8443"), 1);
}

TEST(KillSwitchWish, ADamagedFileCountsAsOff) {
  for (const char* text : {"", "{", "[true]", "{\"enabled\": 1}", "{\"enabled\": \"true\"}"}) {
    testing::FakePlatform host;
    ASSERT_TRUE(host.paths.app_data_dir());
    std::ofstream(host.paths.data_dir() + "/killswitch-wish.json") << text;
    EXPECT_FALSE(read_kill_switch_wish(host.paths)) << text;
  }
}

}  // namespace
}  // namespace nerolan

namespace nerolan {
namespace {

// --- A later run of the program and the core an earlier run left running.

struct LeftRunning : OwnerRig {
  LeftRunning() {
    auto life = std::make_shared<testing::FakeChildLife>();
    life->identity = {777, "boot:777"};
    host.companions.others.push_back(life);
    core = life;
    EXPECT_TRUE(record_companion(host.paths, life->identity));
    write("runtime.json",
          R"({"outbounds":[{"protocol":"freedom"},{"protocol":"vless","settings":{"vnext":[{"address":"vpn.example","port":8443,"users":[]}]}}]})");
    write("nerolan-routes.json", route_state_text({{{"203.0.113.7/32", 7, "192.168.1.1"}}}));
    EXPECT_TRUE(write_connected_server(host.paths, {"Amsterdam", "vpn.example", 8443}));
  }
  void write(const std::string& name, const std::string& text) {
    std::ofstream(host.paths.data_dir() + "/" + name, std::ios::binary) << text;
  }
  std::shared_ptr<testing::FakeChildLife> core;
};

TEST(Adoption, ACoreLeftRunningIsHeldVerifiedWatchedAndFollowedByTheKillSwitch) {
  LeftRunning t;
  ASSERT_TRUE(write_kill_switch_wish(t.host.paths, true));
  t.make_owner();
  t.host.http.answer = echo("198.51.100.50");
  t.owner->adopt_at_start();
  auto now = t.owner->snapshot();
  EXPECT_EQ(link_state_name(now.state), "connecting");
  ASSERT_TRUE(now.server);
  EXPECT_EQ(now.server->name, "Amsterdam");
  EXPECT_EQ(now.server->address, "vpn.example");
  EXPECT_EQ(now.server->port, 8443);
  EXPECT_EQ(*xray_status(t.xray), Value(true));
  // The kill switch on the routed addresses: no lookup, the rule names the routed server.
  EXPECT_TRUE(t.host.resolver.asked.empty());
  EXPECT_TRUE(now.kill_switch.active);
  EXPECT_EQ(t.scripts_with("-RemoteAddress '203.0.113.7' -RemotePort 8443"), 1);

  t.owner->step();
  EXPECT_EQ(t.state(), "connected");
  t.core->exited = true;  // watched: its end is seen
  t.owner->step();
  EXPECT_EQ(t.state(), "error");
  EXPECT_EQ(t.core->kills, 0);
}

TEST(Adoption, WhatCannotBeAdoptedLeavesNoRoutesAndEndsOnlyOurOwnCore) {
  struct Case {
    const char* name;
    std::function<void(LeftRunning&)> spoil;
    int kills;  // of the core left running
  };
  const Case cases[] = {
      {"the record is missing", [](LeftRunning& t) { forget_companion(t.host.paths); }, 0},
      {"the record is damaged", [](LeftRunning& t) { t.write("xray-companion.json", "{\"pid\": 777"); }, 0},
      {"the record names another process",
       [](LeftRunning& t) { EXPECT_TRUE(record_companion(t.host.paths, {777, "boot:another"})); }, 0},
      {"runtime.json does not parse", [](LeftRunning& t) { t.write("runtime.json", "{\"outbounds\": ["); }, 1},
      {"runtime.json names no server", [](LeftRunning& t) { t.write("runtime.json", "{\"outbounds\": []}"); }, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LeftRunning t;
    c.spoil(t);
    t.owner->adopt_at_start();
    EXPECT_EQ(t.state(), "disconnected");
    EXPECT_EQ(*xray_status(t.xray), Value(false));
    EXPECT_EQ(t.core->kills, c.kills);
    EXPECT_EQ(t.scripts_with(kRouteRemoval), 1);
    EXPECT_FALSE(std::filesystem::exists(t.host.paths.data_dir() + "/nerolan-routes.json"));
    EXPECT_FALSE(std::filesystem::exists(t.host.paths.data_dir() + "/xray-companion.json"));
    EXPECT_TRUE(t.events.empty());
  }
}

TEST(Adoption, NothingLeftUpRunsNothing) {
  OwnerRig t;
  t.owner->adopt_at_start();
  EXPECT_TRUE(t.host.processes.scripts.empty());
  EXPECT_EQ(t.state(), "disconnected");
}

}  // namespace
}  // namespace nerolan
