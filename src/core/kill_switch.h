#pragma once
// The kill switch as one policy: the allow rules it keeps, switching on for a server, switching
// off, the emergency reset, the DNS allowance around a lookup of the server, and re-targeting
// at the server a connect chooses. Every change of its rules, profiles and state file in this
// process runs under one lock, which this module alone takes: callers never lock.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/change.h"
#include "core/firewall.h"
#include "core/kill_switch_state.h"
#include "platform/platform.h"

namespace nerolan {

inline constexpr std::uint16_t kDefaultServerPort = 443;

// The kill switch's lock. Only this module takes it; it is visible so that tests can see
// whether an operation holds it.
std::mutex& kill_switch_mutex();

// The allow rules while the kill switch is in force: the TUN rule, the DHCP rule, then one
// server rule per address, numbered from 1 in list order.
std::vector<FirewallStep> kill_switch_rules(const std::vector<std::string>& addresses, std::uint16_t port);

// The server's address texts (sorted by their bytes, distinct). When the host is a name and
// the kill switch is in force, DNS is let through the firewall for the lookup and closed again;
// the allowance is taken back also when it cannot be made whole. Takes the lock.
Result<std::vector<std::string>> resolve_server_ips_with_dns(const Platform& platform, std::string_view host,
                                                             std::uint16_t port);

// While the kill switch is in force: resolves the server once, points the server rules and the
// saved addresses at it, and answers the addresses, so that the caller routes exactly those.
// While it is off: answers none and looks nothing up. Takes the lock.
Result<std::optional<std::vector<std::string>>> update_kill_switch_servers(const Platform& platform,
                                                                           std::string_view address,
                                                                           std::uint16_t port);

// The server's addresses for a connect, answered once: while the kill switch is in force, the
// re-targeting above (its lookup under the DNS allowance); while it is off, a plain lookup.
// A DNS guard left by a connection that no longer runs is removed first (core/routes.h).
// The connect routes exactly these addresses. Takes the lock.
Result<std::vector<std::string>> connect_server_addresses(const Platform& platform, std::string_view address,
                                                          std::uint16_t port);

Status set_kill_switch_blocking(Platform& platform, bool enabled,
                                const std::optional<std::string>& server_address,
                                std::optional<std::uint16_t> server_port);

// Engages the kill switch on addresses already resolved (a connect's own), or, while it is in
// force, points its server rules at them: no lookup, and only the rules are made again (one
// PowerShell run; none when they already name these addresses and `port`, `aimed_port` being
// the port the rules in force name). A failed re-aim makes the old rules again, keeps the
// saved state on them and answers the failure: blocking stays in force. The TUN must be up.
// Takes the lock.
Status aim_kill_switch(Platform& platform, const std::vector<std::string>& addresses, std::uint16_t port,
                       std::uint16_t aimed_port);

// Waits for the TUN interface, then allows the TUN, DHCP and the server and blocks the rest.
Status enable_kill_switch(Platform& platform, const std::string& address, std::uint16_t port);

// Takes switch-on's changes back: the rules, then the saved profiles, then the saved state.
// Answers whether a saved state was restored (without one, only the rules go).
Result<bool> disable_kill_switch(Platform& platform);

// Brings the network back whatever state the kill switch is in: the switch-off when the saved
// state allows it (with no saved state, only the rules go and the profiles stay as they are),
// then the left-overs of a connection that no longer runs; when a saved state is damaged or
// cannot be taken back, the same undos forced, every profile allowing traffic, and the
// connection's routes, guards and Xray ended.
Status emergency_reset_kill_switch_blocking(Platform& platform);

}  // namespace nerolan
