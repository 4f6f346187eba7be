#pragma once
// A FakePlatform on which a connect to `server_profile()` goes through: wintun.dll in the
// resource folder, companion children that start, `vpn.example` resolving to 203.0.113.7, the
// direct-route script answering that server's route, one Public firewall profile that allows
// outbound, and the TUN interface in the table exactly while the newest child runs. A test
// changes any of these on its own copy.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/xray_process.h"
#include "unit/fakes/fake_platform.h"

namespace nerolan::testing {

inline constexpr const char* kRouteRemoval = "ConvertFrom-Json";       // only the route-removal script
inline constexpr const char* kDirectRoute = "Write-Output \"$prefix";  // only the direct-route script
inline constexpr const char* kTunRoutes = "Get-NetIPInterface";        // only the TUN route script

// A REALITY server at vpn.example:8443.
inline XrayProfile server_profile() {
  XrayProfile profile;
  profile.name = "Amsterdam";
  profile.address = "vpn.example";
  profile.port = 8443;
  profile.id = "5a1f3e10-0000-4000-8000-000000000001";
  profile.network = "tcp";
  profile.security = "reality";
  profile.serverName = "www.example.com";
  profile.publicKey = "pk";
  profile.shortId = "ab";
  return profile;
}

struct ConnectPlatform : FakePlatform {
  ConnectPlatform() {
    std::filesystem::create_directories(*paths.resource_dir());
    std::ofstream(*paths.resource_dir() + "/wintun.dll") << "";
    companions.start_children = true;
    resolver.add("vpn.example", {"203.0.113.7"});
    processes.rules.push_back({kDirectRoute, 0, "203.0.113.7/32|7|192.168.1.1"});
    processes.rules.push_back(
        {"Get-NetFirewallProfile", 0, R"([{"Name":"Public","enabled":"True","defaultOutboundAction":"Allow"}])"});
    interfaces.answer_for = [this](int) { return table(core_running()); };
  }

  // The machine's Ethernet interface, and the TUN interface when `with_tun`.
  static InterfaceTableResult table(bool with_tun) {
    std::vector<InterfaceRow> rows{make_row("eth0", "Intel Ethernet", true, 10, 20)};
    if (with_tun) rows.push_back(make_row("nerolan-tun", "Nerolan", true, 1, 2));
    return rows;
  }

  // Whether the newest child started is still running.
  bool core_running() const { return !companions.children.empty() && !companions.children.back()->exited; }

  // How many of the scripts run so far contain `text`.
  int scripts_with(const std::string& text) const {
    int n = 0;
    for (const auto& script : processes.scripts) n += script.find(text) != std::string::npos;
    return n;
  }
};

}  // namespace nerolan::testing
