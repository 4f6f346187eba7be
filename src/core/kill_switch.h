#pragma once
// The kill-switch commands: switch on for a server, switch off, emergency reset, status.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/kill_switch_state.h"
#include "core/xray_state.h"
#include "platform/platform.h"

namespace nerolan {

inline constexpr std::uint16_t kDefaultServerPort = 443;

std::string firewall_profiles_script();

// Reads the firewall's profile listing (JSON: an array, or one object counted as one).
Result<std::vector<FirewallProfileBackup>> parse_firewall_profiles(std::string_view output);

Status set_kill_switch_blocking(Platform& platform, XrayState& state, bool enabled,
                                const std::optional<std::string>& server_address,
                                std::optional<std::uint16_t> server_port);

// Waits for the TUN interface, then allows the TUN, DHCP and the server and blocks the rest.
Status enable_kill_switch(Platform& platform, XrayState& state, const std::string& address, std::uint16_t port);

// Restores the saved profiles and removes the rules. Answers whether a saved state was restored.
Result<bool> disable_kill_switch(Platform& platform, XrayState& state);

// Brings the network back whatever state the kill switch is in.
Status emergency_reset_kill_switch_blocking(Platform& platform, XrayState& state);

}  // namespace nerolan
