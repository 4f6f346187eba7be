/*
 * Builds PowerShell commands as labelled steps and runs them through a ProcessRunner. Small string
 * helpers compose the rule commands, and the step functions pair a script with the label for its
 * error text. The group script removes before it adds, so it can run again over rules that already
 * stand. Reading goes the other way: a listing step prints the profiles as JSON, which is parsed
 * into backups that restore_profile_step can turn back into commands.
 */
#include "core/firewall.h"

#include <fmt/format.h>

#include "base/json.h"
#include "base/text.h"
#include "core/interfaces.h"
#include "core/powershell.h"

namespace nerolan {
namespace {

constexpr std::string_view kAllProfiles = "Domain,Private,Public";

// The quoted display name "Nerolan KS - {suffix}".
std::string rule_name(std::string_view suffix) { return ps_quote(fmt::format("{}{}", kKillSwitchRulePrefix, suffix)); }

// An outbound allow rule of the group; `details` says what it allows.
std::string new_rule(std::string_view quoted_name, std::string_view details) {
  // The name and `details` go in as they stand, so their values must already be quoted. Out-Null
  // keeps the created rule object out of the script's output.
  return fmt::format("New-NetFirewallRule -DisplayName {} -Group {} -Direction Outbound -Action Allow {} -Profile Any | Out-Null",
                     quoted_name, ps_quote(kKillSwitchGroup), details);
}

std::string dns_temp_name(std::string_view protocol) { return rule_name(fmt::format("DNS Temp {}", protocol)); }

// For "UDP" the rule is named "Nerolan KS - DNS Temp UDP" and gets "-Protocol UDP -RemotePort 53".
// The removal finds it by the same dns_temp_name, so the two must keep sharing that helper.
std::string dns_temp_rule(std::string_view protocol) {
  return new_rule(dns_temp_name(protocol), fmt::format("-Protocol {} -RemotePort 53", protocol));
}

std::string dns_temp_removal(std::string_view protocol) {
  return fmt::format(
      "Get-NetFirewallRule -DisplayName {} -ErrorAction SilentlyContinue |\n"
      "  Remove-NetFirewallRule -ErrorAction SilentlyContinue\n",
      dns_temp_name(protocol));
}

// "false" in any ASCII case disables the profile; other text, empty or unknown, enables it. The
// result is a PowerShell literal and must stay unquoted in the script.
std::string_view enabled_value(std::string_view enabled) {
  return ascii_iequals(enabled, "false") ? "$false" : "$true";
}

// Reduces saved text to one of three fixed words, so it can enter the script unquoted: "block"
// gives "Block", and an unknown word gives "Allow".
std::string_view outbound_action_value(std::string_view action) {
  if (ascii_iequals(action, "NotConfigured")) return "NotConfigured";
  if (ascii_iequals(action, "Block")) return "Block";
  return "Allow";
}

std::string all_profiles(std::string_view action) {
  // The profile list stays unquoted so that PowerShell reads its commas as separating three
  // values; in quotes it would be a single string.
  return fmt::format("Set-NetFirewallProfile -Profile {} -Enabled True -DefaultOutboundAction {}", kAllProfiles,
                     action);
}

// The text under `key` when it holds one.
std::optional<std::string> text_at(const Json& element, const char* key) {
  if (!element.is_object()) return std::nullopt;
  const auto it = element.find(key);
  if (it == element.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Never rejects an element: fields that are missing or not text take defaults, and an empty name
// marks an entry for parse_firewall_profiles to drop. With "Name": 5 and "name": "Public" the name
// is empty, because the lower-case key is then not looked at.
FirewallProfileBackup profile_from(const Json& element) {
  // "name" counts only when there is no "Name" at all.
  const bool has_name_key = element.is_object() && element.contains("Name");
  return FirewallProfileBackup{
      .name = text_at(element, has_name_key ? "Name" : "name").value_or(""),
      .enabled = text_at(element, "enabled").value_or("True"),
      .default_outbound_action = text_at(element, "defaultOutboundAction").value_or("Allow"),
  };
}

}  // namespace

Status run_firewall_step(ProcessRunner& runner, const FirewallStep& step) {
  return run_powershell_step(runner, step.label, step.script);
}

// --- Rules of the group, and their undo.

FirewallStep tun_rule_step() {
  return {fmt::format("Создание правила для {}", kTunAlias),
          new_rule(rule_name("TUN"), fmt::format("-InterfaceAlias {}", ps_quote(kTunAlias)))};
}

FirewallStep dhcp_rule_step() {
  return {"Создание DHCP-правила Kill Switch", new_rule(rule_name("DHCP"), "-Protocol UDP -LocalPort 68 -RemotePort 67")};
}

// The number only tells the display names apart; kill_switch_rules counts from 1, so the first
// address gets "VPN Server 1".
FirewallStep server_rule_step(std::size_t number, std::string_view address, std::uint16_t port) {
  return {fmt::format("Создание правила для VPN-сервера {}:{}", address, port),
          new_rule(rule_name(fmt::format("VPN Server {}", number)),
                   fmt::format("-Protocol TCP -RemoteAddress {} -RemotePort {}", ps_quote(address), port))};
}

// The removal of every rule of the group or with the display-name prefix.
static std::string rule_group_removal() {
  // Doubled braces are fmt's escape for one brace. Matching on name or group also catches a rule
  // that carries only one of the two marks.
  return fmt::format(
      "$rules = Get-NetFirewallRule -ErrorAction SilentlyContinue |\n"
      "  Where-Object {{\n"
      "    $_.DisplayName -like {} -or\n"
      "    $_.Group -eq {}\n"
      "  }}\n"
      "\n"
      "if ($null -ne $rules) {{\n"
      "  $rules | Remove-NetFirewallRule -ErrorAction SilentlyContinue\n"
      "}}\n",
      ps_quote(fmt::format("{}*", kKillSwitchRulePrefix)), ps_quote(kKillSwitchGroup));
}

FirewallStep rule_group_removal_step() {
  return {"Удаление старых правил Nerolan", "\n" + rule_group_removal() + "\nexit 0\n"};
}

FirewallStep rule_group_step(const std::vector<FirewallStep>& rules) {
  // Stop makes a failing New-NetFirewallRule end the script before the later rules. The removal's
  // cmdlets carry their own SilentlyContinue, which overrides this preference.
  std::string script = "$ErrorActionPreference = 'Stop'\n" + rule_group_removal() + "\n";
  for (const auto& rule : rules) script += rule.script + "\n";
  return {"Создание правил Kill Switch", std::move(script)};
}

Status apply_rule_group(ProcessRunner& runner, const std::vector<FirewallStep>& rules) {
  auto applied = run_firewall_step(runner, rule_group_step(rules));
  // Rules are added one after another, so a failure at the third leaves two standing; this run
  // clears them, while `applied` keeps the first error for the caller.
  if (!applied) (void)run_firewall_step(runner, rule_group_removal_step());
  return applied;
}

// --- The temporary DNS allowance, and its undo.

FirewallStep dns_allowance_step() {
  return {"Временное разрешение DNS для Kill Switch", dns_temp_rule("UDP") + "; " + dns_temp_rule("TCP")};
}

FirewallStep dns_allowance_removal_step() {
  return {"Удаление временных DNS-правил Kill Switch",
          "\n" + dns_temp_removal("UDP") + dns_temp_removal("TCP") + "exit 0\n"};
}

// --- Profile settings, and their undo.

FirewallStep block_mode_step() { return {"Включение режима блокировки Windows Firewall", all_profiles("Block")}; }

// The name is free text and is quoted; the other two values are reduced to fixed words. A backup
// of "Public", "False", "Block" gives "-Profile 'Public' -Enabled $false -DefaultOutboundAction
// Block".
FirewallStep restore_profile_step(const FirewallProfileBackup& profile) {
  return {fmt::format("Восстановление профиля Firewall {}", profile.name),
          fmt::format("Set-NetFirewallProfile -Profile {} -Enabled {} -DefaultOutboundAction {}", ps_quote(profile.name),
                      enabled_value(profile.enabled), outbound_action_value(profile.default_outbound_action))};
}

Status restore_firewall_profiles(ProcessRunner& runner, const std::vector<FirewallProfileBackup>& profiles) {
  for (const auto& profile : profiles) {
    // After a failure, the profiles later in the list keep their current settings. An empty list
    // succeeds without running anything.
    if (auto restored = run_firewall_step(runner, restore_profile_step(profile)); !restored) return restored;
  }
  return {};
}

FirewallStep emergency_allow_step() { return {"Аварийное восстановление Windows Firewall", all_profiles("Allow")}; }

// ToString makes the two settings arrive as words. ConvertTo-Json may write enum values as
// numbers, which text_at would treat as absent and profile_from would replace with defaults.
FirewallStep profiles_listing_step() {
  return {"Чтение профилей Windows Firewall",
          fmt::format("\n"
                      "Get-NetFirewallProfile -Profile {} |\n"
                      "Select-Object 'Name',\n"
                      "  @{{N='enabled';E={{$_.Enabled.ToString()}}}},\n"
                      "  @{{N='defaultOutboundAction';E={{$_.DefaultOutboundAction.ToString()}}}} |\n"
                      "ConvertTo-Json -Compress\n",
                      kAllProfiles)};
}

Result<std::vector<FirewallProfileBackup>> parse_firewall_profiles(std::string_view output) {
  Json listing;
  try {
    listing = Json::parse(output);
  } catch (const Json::exception& e) {
    return fail(fmt::format("Не удалось прочитать состояние Windows Firewall: {}", reader_message(e)));
  }
  // A pipeline with one result yields a bare object, not an array, so it is wrapped to share the
  // loop. A lone number or string is wrapped too and then dropped for having no name.
  const Json elements = listing.is_array() ? listing : Json::array({listing});
  std::vector<FirewallProfileBackup> profiles;
  for (const auto& element : elements) {
    auto profile = profile_from(element);
    if (!profile.name.empty()) profiles.push_back(std::move(profile));
  }
  // Reached for an empty array and for a listing without a single named entry, so a successful
  // result holds at least one profile.
  if (profiles.empty()) return fail("Windows Firewall не вернул профили.");
  return profiles;
}

Result<std::vector<FirewallProfileBackup>> read_firewall_profiles(ProcessRunner& runner) {
  const FirewallStep listing = profiles_listing_step();
  auto output = run_powershell(runner, listing.label, listing.script);
  if (!output) return fail(output.error());
  return parse_firewall_profiles(*output);
}

}  // namespace nerolan
