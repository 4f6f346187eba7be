#pragma once
// IPv4 routes of a connection: a /32 route to each server address through the physical
// default gateway, and the two half-default routes through the TUN interface.

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/platform.h"

namespace nerolan {

inline constexpr const char* kRouteStateFile = "nerolan-routes.json";

struct NerolanServerRoute {
  std::string prefix;
  std::uint32_t interface_index = 0;
  std::string next_hop;
  bool operator==(const NerolanServerRoute&) const = default;
};

struct NerolanRouteState {
  std::vector<NerolanServerRoute> server_routes;
};

Result<std::string> route_state_path(Platform& platform);

// The state file's text (two-space pretty JSON, keys in field order) and its strict reading.
std::string route_state_text(const NerolanRouteState& state);
Result<NerolanRouteState> parse_route_state(std::string_view text);

// Parses the line the direct-route script prints: "prefix|interface index|next hop".
Result<NerolanServerRoute> parse_direct_route_output(std::string_view output, std::string_view prefix);

std::string tun_routes_script();
// Adds (or finds) a direct route for each prefix through the physical default gateway, and
// prints "prefix|interface index|next hop" for each, in order.
std::string direct_route_script(const std::vector<std::string>& prefixes);
// The lines that script prints, the k-th line with two "|" for the k-th prefix.
Result<std::vector<NerolanServerRoute>> parse_direct_routes_output(std::string_view output,
                                                                   const std::vector<std::string>& prefixes);
std::string remove_routes_script(const std::vector<NerolanServerRoute>& server_routes);

// Points all IPv4 traffic at the TUN interface: up to 20 attempts 75 ms apart. The script
// checks that both routes stand before it ends, so success needs no pause to settle.
Status install_tun_routes(Platform& platform);

// Removes recorded old routes (no run when none are recorded: the connect calls this once the
// TUN interface is gone), then adds and records, in one run, a direct route to each IPv4
// address among the server's `addresses` (as the kill switch answered them for the connect).
Status install_server_routes(Platform& platform, const std::vector<std::string>& addresses);

// Best effort: removes the TUN routes and the recorded server routes, then the state file.
Status remove_routes(Platform& platform);

}  // namespace nerolan
