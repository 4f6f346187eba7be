// Nothing a connection changes goes unrecorded: each change is in the route state file before
// its run, a full disk stops the change it could not record, and the left-overs of a
// connection that no longer runs are found and taken back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "core/kill_switch.h"
#include "core/routes.h"
#include "unit/fakes/fake_platform.h"

namespace nerolan {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class RouteRecordTest : public ::testing::Test {
 protected:
  Platform platform() { return host_.platform(); }
  std::string state_file() const { return host_.paths.data_dir() + "/nerolan-routes.json"; }
  // The record as it stands now; none when there is no file.
  NerolanRouteState record() const {
    std::ifstream in(state_file(), std::ios::binary);
    if (!in) return {};
    auto state = parse_route_state(std::string(std::istreambuf_iterator<char>(in), {}));
    EXPECT_TRUE(state) << "the record is unreadable";
    return state ? *state : NerolanRouteState{};
  }
  void tun_up(bool up) {
    host_.interfaces.answer =
        up ? std::vector<InterfaceRow>{{.alias = u"nerolan-tun", .description = u"", .up = true}} : std::vector<InterfaceRow>{};
  }
  static bool names(const NerolanRouteState& state, ConnectionChange change) {
    return std::find(state.changes.begin(), state.changes.end(), change) != state.changes.end();
  }

  testing::FakePlatform host_;
};

// Checks, at every run that makes a change, that the record already names it.
void expect_recorded_before_each_run(testing::FakePlatform& host, const std::function<NerolanRouteState()>& record) {
  host.processes.on_run = [record](const std::string& script) {
    const auto state = record();
    if (script.find("\"$prefix|$ifIndex|$gateway\"") != std::string::npos) {
      EXPECT_TRUE(std::find(state.changes.begin(), state.changes.end(), ConnectionChange::ServerRoutes) !=
                  state.changes.end());
      EXPECT_THAT(state.server_prefixes, Contains("203.0.113.7/32")) << "direct routes made before being recorded";
    }
    if (script.find("New-NetRoute") != std::string::npos && script.find("'0.0.0.0/1'") != std::string::npos) {
      for (auto change : {ConnectionChange::TunRoutes, ConnectionChange::Ipv6Guard, ConnectionChange::DnsGuard})
        EXPECT_TRUE(std::find(state.changes.begin(), state.changes.end(), change) != state.changes.end())
            << "the TUN run began before " << change_name(change) << " was recorded";
    }
  };
}

TEST_F(RouteRecordTest, EveryChangeIsRecordedBeforeItsRunAndNamedByTheRemoval) {
  expect_recorded_before_each_run(host_, [this] { return record(); });
  host_.processes.rules.push_back({"\"$prefix|$ifIndex|$gateway\"", 0, "203.0.113.7/32|7|192.168.1.1"});
  auto p = platform();
  ASSERT_TRUE(install_server_routes(p, {"203.0.113.7"}));
  ASSERT_TRUE(install_tun_routes(p));
  const auto made = record();
  EXPECT_EQ(made.server_routes, (std::vector<NerolanServerRoute>{{"203.0.113.7/32", 7, "192.168.1.1"}}));
  EXPECT_THAT(made.server_prefixes, IsEmpty());  // the full record replaced the prefixes
  EXPECT_EQ(made.changes, (std::vector<ConnectionChange>{ConnectionChange::ServerRoutes, ConnectionChange::TunRoutes,
                                                          ConnectionChange::Ipv6Guard, ConnectionChange::DnsGuard}));
  EXPECT_EQ(host_.firewall.guard_rules().size(), 3u);

  ASSERT_TRUE(remove_routes(p));
  EXPECT_THAT(host_.processes.scripts.back(), HasSubstr("\"prefix\":\"203.0.113.7/32\",\"interface_index\":7"));
  EXPECT_THAT(host_.firewall.guard_rules(), IsEmpty());
  EXPECT_FALSE(std::filesystem::exists(state_file()));
}

// A disk that fills after any write: the change whose record failed is not made, and every
// change made is named by the record that stays, so the removal still finds it.
TEST_F(RouteRecordTest, AFullDiskStopsTheChangeItCouldNotRecord) {
  for (int writes = 0; writes <= 3; ++writes) {
    SCOPED_TRACE(writes);
    testing::FakePlatform host;
    host.paths.writes_before_full = writes;
    const auto file = host.paths.data_dir() + "/nerolan-routes.json";
    const auto read = [&file] {
      std::ifstream in(file, std::ios::binary);
      auto state = parse_route_state(std::string(std::istreambuf_iterator<char>(in), {}));
      return state ? *state : NerolanRouteState{};
    };
    expect_recorded_before_each_run(host, read);
    host.processes.rules.push_back({"\"$prefix|$ifIndex|$gateway\"", 0, "203.0.113.7/32|7|192.168.1.1"});
    auto p = host.platform();
    auto installed = install_server_routes(p, {"203.0.113.7"});
    if (installed) installed = install_tun_routes(p);
    EXPECT_EQ(static_cast<bool>(installed), writes >= 3);
    if (!installed) {
      EXPECT_EQ(installed.error(), "No space left on device (os error 28)");
    }
    const bool direct_ran = std::any_of(host.processes.scripts.begin(), host.processes.scripts.end(),
                                        [](const auto& s) { return s.find("New-NetRoute -AddressFamily IPv4 -DestinationPrefix $prefix -InterfaceIndex $ifIndex -NextHop $gateway") != std::string::npos; });
    EXPECT_EQ(direct_ran, writes >= 1);
    EXPECT_EQ(host.firewall.guard_rules().size(), writes >= 3 ? 3u : 0u);

    // What stays recorded names the direct routes, in full or by prefix.
    const auto left = read();
    if (direct_ran) {
      const bool named = !left.server_prefixes.empty() || !left.server_routes.empty();
      EXPECT_TRUE(named);
    }
    ASSERT_TRUE(remove_routes(p));
    if (direct_ran) {
      EXPECT_THAT(host.processes.scripts.back(), HasSubstr("203.0.113.7/32"));
    }
    EXPECT_THAT(host.firewall.guard_rules(), IsEmpty());
  }
}

TEST_F(RouteRecordTest, LeftOversGoOnlyWhenRecordedAndNoConnectionHoldsTheTunnel) {
  struct Case {
    bool recorded;
    bool tun;
    bool removed;
  };
  for (const auto& [recorded, tun, removed] : {Case{true, false, true}, Case{true, true, false}, Case{false, false, false}}) {
    SCOPED_TRACE(::testing::Message() << "recorded " << recorded << ", tun " << tun);
    host_.processes.scripts.clear();
    std::filesystem::create_directories(host_.paths.data_dir());
    std::filesystem::remove(state_file());
    if (recorded) std::ofstream(state_file()) << route_state_text({{}, {"203.0.113.7/32"}, {ConnectionChange::ServerRoutes}});
    tun_up(tun);
    auto p = platform();
    const auto ran = remove_leftover_routes(p);
    ASSERT_TRUE(ran);
    EXPECT_EQ(*ran, removed);
    EXPECT_EQ(host_.processes.scripts.size(), removed ? 1u : 0u);
    EXPECT_EQ(std::filesystem::exists(state_file()), recorded && !removed);
  }
}

// A DNS guard that a killed connection left blocks the resolvers of the physical network: the
// next connect must take it back before it looks the server up, not after.
TEST_F(RouteRecordTest, AConnectRemovesALeftOverDnsGuardBeforeItsLookup) {
  struct Case {
    std::vector<ConnectionChange> recorded;
    bool removed_before_lookup;
  };
  const Case cases[] = {
      {{ConnectionChange::ServerRoutes, ConnectionChange::TunRoutes, ConnectionChange::Ipv6Guard, ConnectionChange::DnsGuard}, true},
      {{ConnectionChange::ServerRoutes}, false},  // the server routes go later, with the new ones
  };
  for (const auto& [recorded, removed_before_lookup] : cases) {
    testing::FakePlatform host;
    ASSERT_TRUE(host.paths.app_data_dir());
    std::ofstream(host.paths.data_dir() + "/nerolan-routes.json") << route_state_text({{}, {"198.51.100.9/32"}, recorded});
    host.resolver.add("vpn.example", {"203.0.113.7"});
    std::size_t runs_before_lookup = 0;
    host.resolver.on_resolve = [&] { runs_before_lookup = host.processes.scripts.size(); };
    auto p = host.platform();
    ASSERT_TRUE(connect_server_addresses(p, "vpn.example", 443));
    EXPECT_EQ(runs_before_lookup, removed_before_lookup ? 1u : 0u);
    if (removed_before_lookup) {
      EXPECT_THAT(host.processes.scripts[0], HasSubstr("'Nerolan Leak Guard'"));
    }
    EXPECT_EQ(std::filesystem::exists(host.paths.data_dir() + "/nerolan-routes.json"), !removed_before_lookup);
  }
}

}  // namespace
}  // namespace nerolan
