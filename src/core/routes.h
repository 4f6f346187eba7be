#pragma once
// What a connection changes in Windows, each change beside its undo:
//   server routes  a /32 route to each server address through the physical default gateway
//                  <-> removed on a full match of prefix, interface and gateway at metric 1
//                      (only the prefix is known before the run: then prefix and metric 1 on
//                      any gateway but the TUN's)
//   TUN routes     0.0.0.0/1 and 128.0.0.0/1 through "nerolan-tun"  <-> removed at metric 1
//   IPv6 guard     firewall rule "Nerolan Guard - IPv6": outbound to 2000::/3 blocked
//   DNS guard      firewall rules "Nerolan Guard - DNS UDP" / "... TCP": port 53 blocked to
//                  every remote address but 1.1.1.1 and 8.8.8.8
//                  <-> both guards removed by their group "Nerolan Leak Guard" and name prefix
// Every change is written to "nerolan-routes.json" before it is made (write ahead), so no
// crash, kill or full disk leaves a change that no later removal names. The removal is one
// PowerShell run that takes back every change the file can name, and then deletes the file.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "core/change.h"
#include "platform/platform.h"

namespace nerolan {

inline constexpr const char* kRouteStateFile = "nerolan-routes.json";

struct NerolanServerRoute {
  std::string prefix;
  std::uint32_t interface_index = 0;
  std::string next_hop;
  bool operator==(const NerolanServerRoute&) const = default;
};

// The connect's changes in the order it makes them; their names as the state file lists them.
enum class ConnectionChange { ServerRoutes, TunRoutes, Ipv6Guard, DnsGuard };
std::string_view change_name(ConnectionChange change);

inline constexpr std::string_view kLeakGuardGroup = "Nerolan Leak Guard";
inline constexpr std::string_view kLeakGuardRulePrefix = "Nerolan Guard - ";
// The only resolvers name queries may go to while connected (the routes send them into the
// tunnel), and the remote addresses the DNS guard blocks: everything else, as ranges.
inline constexpr std::array<std::string_view, 2> kTunnelResolvers{"1.1.1.1", "8.8.8.8"};
inline constexpr std::array<std::string_view, 4> kDnsGuardBlockedRanges{
    "0.0.0.0-1.1.1.0", "1.1.1.2-8.8.8.7", "8.8.8.9-255.255.255.255", "::-ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"};
inline constexpr std::string_view kIpv6GuardBlocked = "2000::/3";

// The content of the state file. `server_routes`: the direct routes as the script reported
// them. `server_prefixes`: the direct routes about to be made, written before their run and
// dropped once their full records stand. `changes`: every change begun, in order.
struct NerolanRouteState {
  std::vector<NerolanServerRoute> server_routes;
  std::vector<std::string> server_prefixes;
  std::vector<ConnectionChange> changes;
  bool operator==(const NerolanRouteState&) const = default;
};

Result<std::string> route_state_path(Platform& platform);

// The state file's text (two-space pretty JSON, keys in field order) and its strict reading.
// `server_routes` is required; the other keys are optional (a file of an older version has
// none), unknown keys are ignored, and an unknown change name makes the file unreadable.
std::string route_state_text(const NerolanRouteState& state);
Result<NerolanRouteState> parse_route_state(std::string_view text);

// Parses the line the direct-route script prints: "prefix|interface index|next hop".
Result<NerolanServerRoute> parse_direct_route_output(std::string_view output, std::string_view prefix);

// The TUN routes and both guards, in one run: the routes through "nerolan-tun" (checked to
// stand), then the guards' rules made afresh.
std::string tun_routes_script();
// Adds (or finds) a direct route for each prefix through the physical default gateway, and
// prints "prefix|interface index|next hop" for each, in order. Property names in lists are
// quoted ('RouteMetric', 'InterfaceMetric'): the same to PowerShell, and a form every grammar
// reads.
std::string direct_route_script(const std::vector<std::string>& prefixes);
// The lines that script prints, the k-th line with two "|" for the k-th prefix.
Result<std::vector<NerolanServerRoute>> parse_direct_routes_output(std::string_view output,
                                                                   const std::vector<std::string>& prefixes);
// Takes back every change: the TUN routes, the guards, the recorded server routes and the
// server prefixes. With $ErrorActionPreference 'Continue'; every error is ignored.
std::string remove_routes_script(const std::vector<NerolanServerRoute>& server_routes,
                                 const std::vector<std::string>& server_prefixes = {});

// The connect's two steps as changes beside their undo (remove_routes), for the state file at
// `path`. The server routes' record replaces the file (old changes are removed first, by
// install_server_routes); the TUN run's record adds its three changes to what the file holds.
Change server_routes_change(Platform& platform, const std::string& path, const std::vector<std::string>& prefixes);
Change tun_routes_change(Platform& platform, const std::string& path);

// Records the TUN routes and both guards, then points all IPv4 traffic at the TUN interface and
// makes the guards in one run: up to 20 attempts 75 ms apart. The script checks that both
// routes stand before it ends, so success needs no pause to settle. When the record cannot be
// written, nothing runs and the write's error is the answer.
Status install_tun_routes(Platform& platform);

// Removes recorded old changes (no run when none are recorded: the connect calls this once the
// TUN interface is gone), records the direct routes it is about to make, then adds them in one
// run for each IPv4 address among the server's `addresses` (as the kill switch answered them
// for the connect) and records them in full. A failure after the first record leaves the
// record in place for the caller's remove_routes.
Status install_server_routes(Platform& platform, const std::vector<std::string>& addresses);

// Best effort: takes back every change the file names (the TUN routes and the guards always),
// then deletes the state file. When the removal's run fails (PowerShell did not start or did
// not end well), the file stays for a later removal; the answer is still success.
Status remove_routes(Platform& platform);

// The left-overs of a connection that no longer runs: when the state file exists and the TUN
// interface does not, remove_routes; otherwise nothing. Answers whether a removal ran.
Result<bool> remove_leftover_routes(Platform& platform);

// As remove_leftover_routes, but only when the record names the DNS guard: a connect calls it
// before it looks the server up, since a guard left behind would block that lookup.
Result<bool> remove_leftover_dns_guard(Platform& platform);

}  // namespace nerolan
