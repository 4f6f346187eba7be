#pragma once
// The kill switch as one policy: switch on for a server, switch off, emergency reset, and
// re-targeting at the server a connect chooses. Every change of its rules, profiles and state
// file in this process runs under one lock, which this module alone takes.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/kill_switch_state.h"
#include "platform/platform.h"

namespace nerolan {

inline constexpr std::uint16_t kDefaultServerPort = 443;

// Held by every kill-switch operation while it changes the firewall or the state file (tests
// try it to see that an operation holds it; nothing else may take it).
std::mutex& kill_switch_mutex();

std::string firewall_profiles_script();

// Reads the firewall's profile listing (JSON: an array, or one object counted as one).
Result<std::vector<FirewallProfileBackup>> parse_firewall_profiles(std::string_view output);

// The server's address texts (sorted by their bytes, distinct). When the host is a name and the
// kill switch is in force, DNS is let through the firewall for the lookup and closed again.
// The caller holds kill_switch_mutex().
Result<std::vector<std::string>> resolve_server_ips_with_dns(const Platform& platform, std::string_view host,
                                                             std::uint16_t port);

// resolve_server_ips_with_dns under the kill-switch lock.
Result<std::vector<std::string>> resolve_vpn_server(const Platform& platform, std::string_view host,
                                                    std::uint16_t port);

// While the kill switch is in force: resolves the server once, points the server rules and the
// saved addresses at it, and answers the addresses, so that the caller routes exactly those.
// While it is off: answers none and looks nothing up.
Result<std::optional<std::vector<std::string>>> update_kill_switch_servers(const Platform& platform,
                                                                           std::string_view address,
                                                                           std::uint16_t port);

Status set_kill_switch_blocking(Platform& platform, bool enabled,
                                const std::optional<std::string>& server_address,
                                std::optional<std::uint16_t> server_port);

// Waits for the TUN interface, then allows the TUN, DHCP and the server and blocks the rest.
Status enable_kill_switch(Platform& platform, const std::string& address, std::uint16_t port);

// Restores the saved profiles and removes the rules. Answers whether a saved state was restored.
Result<bool> disable_kill_switch(Platform& platform);

// Brings the network back whatever state the kill switch is in.
Status emergency_reset_kill_switch_blocking(Platform& platform);

}  // namespace nerolan
