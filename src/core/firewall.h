#pragma once
// The Windows Firewall side of the kill switch: the labelled PowerShell steps that make and
// take back its rules and profile settings, and the one function that applies a group of rules
// as a whole. Every text value enters a script through ps_quote. Which steps run, and when, is
// the kill switch's policy (core/kill_switch.h).
//
// Every change below is written next to its undo:
//   a rule of the group           <-> rule_group_removal_step (removes the whole group)
//   dns_allowance_step            <-> dns_allowance_removal_step
//   block_mode_step               <-> restore_firewall_profiles (the saved profiles), emergency_allow_step

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/kill_switch_state.h"
#include "platform/process.h"

namespace nerolan {

// Every rule this program makes belongs to this group and has a display name with this prefix.
inline constexpr std::string_view kKillSwitchGroup = "Nerolan Kill Switch";
inline constexpr std::string_view kKillSwitchRulePrefix = "Nerolan KS - ";

// One firewall change: the script, and the label that heads its error text.
struct FirewallStep {
  std::string label;
  std::string script;
  bool operator==(const FirewallStep&) const = default;
};

// Runs one step; the error is run_powershell's, headed by the step's label.
Status run_firewall_step(ProcessRunner& runner, const FirewallStep& step);

// --- Rules of the group, and their undo. Each rule's step is one command; the group's rules
// are made together in one run (rule_group_step).

// "Nerolan KS - TUN": all outbound traffic of the TUN interface.
FirewallStep tun_rule_step();
// "Nerolan KS - DHCP": UDP from local port 68 to remote port 67.
FirewallStep dhcp_rule_step();
// "Nerolan KS - VPN Server {number}": TCP to `address` on `port`.
FirewallStep server_rule_step(std::size_t number, std::string_view address, std::uint16_t port);

// Label "Удаление старых правил Nerolan": removes every rule of the group or with the display-name
// prefix (the temporary DNS rules included); ignores PowerShell's own errors and exits 0.
FirewallStep rule_group_removal_step();

// Label "Создание правил Kill Switch": in one run, removes the group as the removal step does,
// then adds each rule's command in order, stopping at the first that fails (non-zero exit code).
FirewallStep rule_group_step(const std::vector<FirewallStep>& rules);

// Replaces the rule group by `rules` with rule_group_step. When it fails, the whole group is
// removed again (that removal's own result is not the answer) and the step's error is the
// answer, so a failed apply leaves no rule of the group behind.
Status apply_rule_group(ProcessRunner& runner, const std::vector<FirewallStep>& rules);

// --- The temporary DNS allowance (two rules in one step), and its undo.

// Label "Временное разрешение DNS для Kill Switch": "Nerolan KS - DNS Temp UDP" and "... TCP",
// outbound to remote port 53.
FirewallStep dns_allowance_step();
// Label "Удаление временных DNS-правил Kill Switch": removes those two rules; exits 0.
FirewallStep dns_allowance_removal_step();

// --- Profile settings, and their undo.

// Label "Включение режима блокировки Windows Firewall": every profile on, outbound blocked.
FirewallStep block_mode_step();
// Label "Восстановление профиля Firewall {name}": "Set-NetFirewallProfile -Profile 'NAME'
// -Enabled $true|$false -DefaultOutboundAction NotConfigured|Block|Allow".
FirewallStep restore_profile_step(const FirewallProfileBackup& profile);
// Label "Аварийное восстановление Windows Firewall": every profile on, outbound allowed.
FirewallStep emergency_allow_step();

// Each saved profile in list order; stops at the first failure.
Status restore_firewall_profiles(ProcessRunner& runner, const std::vector<FirewallProfileBackup>& profiles);

// Label "Чтение профилей Windows Firewall": the three profiles' name, enabled flag and default
// outbound action as compact JSON.
FirewallStep profiles_listing_step();
// Reads that listing (JSON: an array, or one object counted as one).
Result<std::vector<FirewallProfileBackup>> parse_firewall_profiles(std::string_view output);
// Runs the listing and reads it.
Result<std::vector<FirewallProfileBackup>> read_firewall_profiles(ProcessRunner& runner);

}  // namespace nerolan
