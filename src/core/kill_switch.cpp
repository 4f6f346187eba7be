#include "core/kill_switch.h"

#include <mutex>

#include <fmt/format.h>

#include "base/ip_address.h"
#include "base/text.h"
#include "base/wait.h"
#include "core/companion_record.h"
#include "core/interfaces.h"
#include "core/name_resolution.h"
#include "core/powershell.h"
#include "core/routes.h"

namespace nerolan {
namespace {

constexpr WaitLimit kTunWait{60, std::chrono::milliseconds(100)};

bool wait_for_tun(Platform& platform) {
  return wait_until(platform.sleeper, kTunWait, [&] { return interface_exists(platform.interfaces, kTunAlias); });
}

// The text under `key` when it holds one.
std::optional<std::string> text_at(const Json& element, const char* key) {
  if (!element.is_object()) return std::nullopt;
  const auto it = element.find(key);
  if (it == element.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

FirewallProfileBackup profile_from(const Json& element) {
  // "name" counts only when there is no "Name" at all.
  const bool has_name_key = element.is_object() && element.contains("Name");
  return FirewallProfileBackup{
      .name = text_at(element, has_name_key ? "Name" : "name").value_or(""),
      .enabled = text_at(element, "enabled").value_or("True"),
      .default_outbound_action = text_at(element, "defaultOutboundAction").value_or("Allow"),
  };
}

Result<std::vector<FirewallProfileBackup>> read_firewall_profiles(ProcessRunner& runner) {
  const FirewallStep listing = profiles_listing_step();
  auto output = run_powershell(runner, listing.label, listing.script);
  if (!output) return fail(output.error());
  return parse_firewall_profiles(*output);
}

// --- The rules and the profiles: each change beside its undo.

Status create_kill_switch_rules(ProcessRunner& runner, const std::vector<std::string>& addresses, std::uint16_t port) {
  return apply_rule_group(runner, kill_switch_rules(addresses, port));
}

Status remove_kill_switch_rules(ProcessRunner& runner) { return run_firewall_step(runner, rule_group_removal_step()); }

Status enable_block_mode(ProcessRunner& runner) { return run_firewall_step(runner, block_mode_step()); }

// Block mode's undo is restore_firewall_profiles (below) or, by force, emergency_allow_step.

// Takes the DNS allowance back; a failed removal is tried once more, since left in place the
// rules would keep DNS open to every program while the firewall blocks everything else.
void close_dns(ProcessRunner& runner) {
  if (!run_firewall_step(runner, dns_allowance_removal_step())) (void)run_firewall_step(runner, dns_allowance_removal_step());
}

// DNS through the firewall for one lookup. When the step fails, one of its two rules may
// already stand, and it would let DNS through for every program: it is taken back too.
Status open_dns(ProcessRunner& runner) {
  auto opened = run_firewall_step(runner, dns_allowance_step());
  if (!opened) close_dns(runner);
  return opened;
}

// --- The policy's operations; the caller holds the lock.

Result<std::vector<std::string>> resolve_locked(const Platform& platform, std::string_view host, std::uint16_t port) {
  if (parse_ip(trim_unicode(host)) || !kill_switch_active(platform.paths))
    return resolve_server_ips(platform.resolver, host, port);
  if (auto opened = open_dns(platform.processes); !opened) return fail(opened.error());
  auto addresses = resolve_server_ips(platform.resolver, host, port);
  close_dns(platform.processes);
  return addresses;
}

// Undoes a switch-on whose blocking step failed. The state file goes only when the profiles
// were restored; otherwise a later switch-off or reset still needs it. A state file that
// cannot go is reported instead of the blocking error: the kill switch still counts as in force.
Status roll_back_switch_on(Platform& platform, const KillSwitchBackup& backup, std::string block_error) {
  (void)remove_kill_switch_rules(platform.processes);
  if (!restore_firewall_profiles(platform.processes, backup.profiles)) return fail(std::move(block_error));
  if (auto deleted = delete_kill_switch_state(platform.paths); !deleted) return deleted;
  return fail(std::move(block_error));
}

Status enable_locked(Platform& platform, const std::string& address, std::uint16_t port) {
  auto addresses = resolve_locked(platform, address, port);
  if (!addresses) return fail(addresses.error());
  auto saved = read_kill_switch_state(platform.paths);
  if (!saved) return fail(saved.error());

  KillSwitchBackup backup;
  if (saved->has_value()) {
    backup.profiles = std::move((*saved)->profiles);  // the profiles from before the first blocking
  } else {
    auto profiles = read_firewall_profiles(platform.processes);
    if (!profiles) return fail(profiles.error());
    backup.profiles = std::move(*profiles);
  }
  backup.server_addresses = std::move(*addresses);

  if (auto rules = create_kill_switch_rules(platform.processes, backup.server_addresses, port); !rules) return rules;
  if (auto written = write_kill_switch_state(platform.paths, backup); !written) return written;
  if (auto blocked = enable_block_mode(platform.processes); !blocked)
    return roll_back_switch_on(platform, backup, blocked.error());
  return {};
}

Result<bool> disable_locked(Platform& platform) {
  auto saved = read_kill_switch_state(platform.paths);
  if (!saved) return fail(saved.error());
  if (!saved->has_value()) {
    if (auto removed = remove_kill_switch_rules(platform.processes); !removed) return fail(removed.error());
    return false;
  }
  if (auto restored = restore_firewall_profiles(platform.processes, (*saved)->profiles); !restored)
    return fail(restored.error());
  if (auto removed = remove_kill_switch_rules(platform.processes); !removed) return fail(removed.error());
  if (auto deleted = delete_kill_switch_state(platform.paths); !deleted) return fail(deleted.error());
  return true;
}

Result<std::optional<std::vector<std::string>>> retarget_locked(const Platform& platform, std::string_view address,
                                                                std::uint16_t port) {
  using Addresses = std::optional<std::vector<std::string>>;
  if (!kill_switch_active(platform.paths)) return Addresses{};
  auto addresses = resolve_locked(platform, address, port);
  if (!addresses) return fail(addresses.error());
  auto saved = read_kill_switch_state(platform.paths);
  if (!saved) return fail(saved.error());
  if (!saved->has_value()) return fail("Не найдено состояние Kill Switch.");
  KillSwitchBackup backup = std::move(**saved);
  backup.server_addresses = *addresses;
  if (auto rules = create_kill_switch_rules(platform.processes, backup.server_addresses, port); !rules)
    return fail(rules.error());
  if (auto written = write_kill_switch_state(platform.paths, backup); !written) return fail(written.error());
  return Addresses(std::move(*addresses));
}

}  // namespace

std::mutex& kill_switch_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<FirewallStep> kill_switch_rules(const std::vector<std::string>& addresses, std::uint16_t port) {
  std::vector<FirewallStep> rules{tun_rule_step(), dhcp_rule_step()};
  for (std::size_t i = 0; i < addresses.size(); ++i) rules.push_back(server_rule_step(i + 1, addresses[i], port));
  return rules;
}

Result<std::vector<FirewallProfileBackup>> parse_firewall_profiles(std::string_view output) {
  Json listing;
  try {
    listing = Json::parse(output);
  } catch (const Json::exception& e) {
    return fail(fmt::format("Не удалось прочитать состояние Windows Firewall: {}", reader_message(e)));
  }
  const Json elements = listing.is_array() ? listing : Json::array({listing});
  std::vector<FirewallProfileBackup> profiles;
  for (const auto& element : elements) {
    auto profile = profile_from(element);
    if (!profile.name.empty()) profiles.push_back(std::move(profile));
  }
  if (profiles.empty()) return fail("Windows Firewall не вернул профили.");
  return profiles;
}

Status restore_firewall_profiles(ProcessRunner& runner, const std::vector<FirewallProfileBackup>& profiles) {
  for (const auto& profile : profiles) {
    if (auto restored = run_firewall_step(runner, restore_profile_step(profile)); !restored) return restored;
  }
  return {};
}

Result<std::vector<std::string>> resolve_server_ips_with_dns(const Platform& platform, std::string_view host,
                                                             std::uint16_t port) {
  std::lock_guard<std::mutex> kill_switch(kill_switch_mutex());
  return resolve_locked(platform, host, port);
}

Result<std::optional<std::vector<std::string>>> update_kill_switch_servers(const Platform& platform,
                                                                           std::string_view address,
                                                                           std::uint16_t port) {
  std::lock_guard<std::mutex> kill_switch(kill_switch_mutex());
  return retarget_locked(platform, address, port);
}

Status set_kill_switch_blocking(Platform& platform, bool enabled,
                                const std::optional<std::string>& server_address,
                                std::optional<std::uint16_t> server_port) {
  if (!enabled) {
    auto disabled = disable_kill_switch(platform);
    if (!disabled) return fail(disabled.error());
    return {};
  }
  if (!server_address || is_blank(*server_address)) return fail("Не выбран VPN-сервер для Kill Switch.");
  return enable_kill_switch(platform, *server_address, server_port.value_or(kDefaultServerPort));
}

Status enable_kill_switch(Platform& platform, const std::string& address, std::uint16_t port) {
  // The wait comes before the lock, so a reset is never held up by it.
  if (!wait_for_tun(platform))
    return fail(fmt::format("Kill Switch не включён: интерфейс {} не появился.", kTunAlias));
  std::lock_guard<std::mutex> kill_switch(kill_switch_mutex());
  return enable_locked(platform, address, port);
}

Result<bool> disable_kill_switch(Platform& platform) {
  std::lock_guard<std::mutex> kill_switch(kill_switch_mutex());
  return disable_locked(platform);
}

Status emergency_reset_kill_switch_blocking(Platform& platform) {
  std::lock_guard<std::mutex> kill_switch(kill_switch_mutex());
  const auto disabled = disable_locked(platform);
  if (disabled && *disabled) return {};  // the saved profiles are back and the rules gone

  if (!disabled) {
    (void)remove_kill_switch_rules(platform.processes);
    (void)remove_routes(platform);
    (void)end_recorded_companion(platform);  // an Xray without its routes serves nothing
  }
  // With no saved state to restore, nothing says the profiles allow traffic: force it.
  if (auto allowed = run_firewall_step(platform.processes, emergency_allow_step()); !allowed) return allowed;
  return delete_kill_switch_state(platform.paths);
}

}  // namespace nerolan
