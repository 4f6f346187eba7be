#include "core/firewall.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/ip_address.h"
#include "base/text.h"
#include "core/name_resolution.h"
#include "core/powershell.h"

namespace nerolan {
namespace {

constexpr std::string_view kTunRuleLabel = "Создание правила для nerolan-tun";
constexpr std::string_view kDhcpRuleLabel = "Создание DHCP-правила Kill Switch";
constexpr std::string_view kDnsAllowLabel = "Временное разрешение DNS для Kill Switch";
constexpr std::string_view kDnsRemovalLabel = "Удаление временных DNS-правил Kill Switch";

std::string dns_temp_rule(std::string_view protocol) {
  return fmt::format(
      "New-NetFirewallRule -DisplayName 'Nerolan KS - DNS Temp {}' -Group {} -Direction Outbound -Action Allow "
      "-Protocol {} -RemotePort 53 -Profile Any | Out-Null",
      protocol, ps_quote(kKillSwitchGroup), protocol);
}

std::string_view enabled_value(std::string_view enabled) {
  return ascii_iequals(enabled, "false") ? "$false" : "$true";
}

std::string_view outbound_action_value(std::string_view action) {
  if (ascii_iequals(action, "NotConfigured")) return "NotConfigured";
  if (ascii_iequals(action, "Block")) return "Block";
  return "Allow";
}

}  // namespace

std::string rule_removal_script() {
  return "\n"
         "$rules = Get-NetFirewallRule -ErrorAction SilentlyContinue |\n"
         "  Where-Object {\n"
         "    $_.DisplayName -like 'Nerolan KS - *' -or\n"
         "    $_.Group -eq 'Nerolan Kill Switch'\n"
         "  }\n"
         "\n"
         "if ($null -ne $rules) {\n"
         "  $rules | Remove-NetFirewallRule -ErrorAction SilentlyContinue\n"
         "}\n"
         "\n"
         "exit 0\n";
}

std::string tun_rule_script() {
  return fmt::format(
      "New-NetFirewallRule -DisplayName 'Nerolan KS - TUN' -Group {} -Direction Outbound -Action Allow "
      "-InterfaceAlias {} -Profile Any | Out-Null",
      ps_quote(kKillSwitchGroup), ps_quote(kTunAlias));
}

std::string dhcp_rule_script() {
  return fmt::format(
      "New-NetFirewallRule -DisplayName 'Nerolan KS - DHCP' -Group {} -Direction Outbound -Action Allow "
      "-Protocol UDP -LocalPort 68 -RemotePort 67 -Profile Any | Out-Null",
      ps_quote(kKillSwitchGroup));
}

std::string server_rule_script(std::size_t number, std::string_view address, std::uint16_t port) {
  return fmt::format(
      "New-NetFirewallRule -DisplayName {} -Group {} -Direction Outbound -Action Allow -Protocol TCP "
      "-RemoteAddress {} -RemotePort {} -Profile Any | Out-Null",
      ps_quote(fmt::format("Nerolan KS - VPN Server {}", number)), ps_quote(kKillSwitchGroup), ps_quote(address), port);
}

std::string block_mode_script() {
  return "Set-NetFirewallProfile -Profile Domain,Private,Public -Enabled True -DefaultOutboundAction Block";
}

std::string restore_profile_script(const FirewallProfileBackup& profile) {
  return fmt::format("Set-NetFirewallProfile -Profile {} -Enabled {} -DefaultOutboundAction {}", ps_quote(profile.name),
                     enabled_value(profile.enabled), outbound_action_value(profile.default_outbound_action));
}

std::string dns_allow_script() { return dns_temp_rule("UDP") + "; " + dns_temp_rule("TCP"); }

std::string dns_removal_script() {
  return "\n"
         "Get-NetFirewallRule -DisplayName 'Nerolan KS - DNS Temp UDP' -ErrorAction SilentlyContinue |\n"
         "  Remove-NetFirewallRule -ErrorAction SilentlyContinue\n"
         "Get-NetFirewallRule -DisplayName 'Nerolan KS - DNS Temp TCP' -ErrorAction SilentlyContinue |\n"
         "  Remove-NetFirewallRule -ErrorAction SilentlyContinue\n"
         "exit 0\n";
}

Status allow_dns(ProcessRunner& runner) { return run_powershell_step(runner, kDnsAllowLabel, dns_allow_script()); }

void close_dns(ProcessRunner& runner) {
  if (!run_powershell_step(runner, kDnsRemovalLabel, dns_removal_script()))
    (void)run_powershell_step(runner, kDnsRemovalLabel, dns_removal_script());
}

Status remove_kill_switch_rules(ProcessRunner& runner) {
  return run_powershell_step(runner, kRuleRemovalLabel, rule_removal_script());
}

Status create_kill_switch_rules(ProcessRunner& runner, const std::vector<std::string>& addresses, std::uint16_t port) {
  if (auto removed = remove_kill_switch_rules(runner); !removed) return removed;
  if (auto tun = run_powershell_step(runner, kTunRuleLabel, tun_rule_script()); !tun) return tun;
  if (auto dhcp = run_powershell_step(runner, kDhcpRuleLabel, dhcp_rule_script()); !dhcp) return dhcp;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    const std::string label = fmt::format("Создание правила для VPN-сервера {}:{}", addresses[i], port);
    if (auto rule = run_powershell_step(runner, label, server_rule_script(i + 1, addresses[i], port)); !rule) return rule;
  }
  return {};
}

Status enable_block_mode(ProcessRunner& runner) { return run_powershell_step(runner, kBlockModeLabel, block_mode_script()); }

Status restore_firewall_profiles(ProcessRunner& runner, const std::vector<FirewallProfileBackup>& profiles) {
  for (const auto& profile : profiles) {
    const std::string label = fmt::format("Восстановление профиля Firewall {}", profile.name);
    if (auto restored = run_powershell_step(runner, label, restore_profile_script(profile)); !restored) return restored;
  }
  return {};
}

Result<std::vector<std::string>> resolve_server_ips(Resolver& resolver, std::string_view host, std::uint16_t port) {
  auto found = resolve_host(resolver, host, port);
  if (!found) return fail(fmt::format("Не удалось определить IP VPN-сервера: {}", found.error()));
  std::vector<std::string> texts;
  texts.reserve(found->size());
  for (const auto& address : *found) texts.push_back(format_ip(address.ip));
  std::ranges::stable_sort(texts);
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
  if (texts.empty()) return fail("Не удалось определить IP VPN-сервера.");
  return texts;
}

}  // namespace nerolan
