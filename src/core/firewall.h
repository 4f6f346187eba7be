#pragma once
// The Windows Firewall side of the kill switch: the scripts of its allow rules, block mode
// and restoring the saved profiles, the steps that run them, and resolving the VPN server to
// address texts. Every step is one PowerShell script; every text value enters a script
// through ps_quote. When each step runs is the kill switch's business (core/kill_switch.h).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/interfaces.h"
#include "core/kill_switch_state.h"
#include "platform/platform.h"

namespace nerolan {

inline constexpr std::string_view kKillSwitchGroup = "Nerolan Kill Switch";

inline constexpr std::string_view kRuleRemovalLabel = "Удаление старых правил Nerolan";
inline constexpr std::string_view kBlockModeLabel = "Включение режима блокировки Windows Firewall";

// Removes every rule of the group or with the "Nerolan KS - " display name (the temporary
// DNS rules included); ignores PowerShell's own errors and always exits 0.
std::string rule_removal_script();
std::string tun_rule_script();
std::string dhcp_rule_script();
// The allow rule "Nerolan KS - VPN Server {number}" for TCP to `address` on `port`.
std::string server_rule_script(std::size_t number, std::string_view address, std::uint16_t port);
std::string block_mode_script();
// "Set-NetFirewallProfile -Profile 'NAME' -Enabled $true|$false -DefaultOutboundAction …".
std::string restore_profile_script(const FirewallProfileBackup& profile);
std::string dns_allow_script();
std::string dns_removal_script();

// The temporary DNS allow rules (label "Временное разрешение DNS для Kill Switch").
Status allow_dns(ProcessRunner& runner);
// Removes them; a failed removal is tried once more, since left in place they would keep DNS
// open to every program while the firewall blocks everything else. Never fails.
void close_dns(ProcessRunner& runner);

// The removal step alone (label kRuleRemovalLabel).
Status remove_kill_switch_rules(ProcessRunner& runner);

// Removal, then the TUN rule, the DHCP rule and one server rule per address (numbered
// from 1 in list order). Stops at the first failed step; earlier rules stay.
Status create_kill_switch_rules(ProcessRunner& runner, const std::vector<std::string>& addresses, std::uint16_t port);

// Every profile on, outbound traffic blocked.
Status enable_block_mode(ProcessRunner& runner);

// Each saved profile in list order; stops at the first failure.
Status restore_firewall_profiles(ProcessRunner& runner, const std::vector<FirewallProfileBackup>& profiles);

// "{host}:{port}" as an address literal, else the host (up to the last colon) through the
// resolver. Answers the address texts sorted by their bytes and distinct.
Result<std::vector<std::string>> resolve_server_ips(Resolver& resolver, std::string_view host, std::uint16_t port);

}  // namespace nerolan
