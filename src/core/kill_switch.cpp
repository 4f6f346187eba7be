#include "core/kill_switch.h"

#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "base/files.h"
#include "base/ip_address.h"
#include "base/text.h"
#include "base/wait.h"
#include "core/companion_record.h"
#include "core/firewall.h"
#include "core/interfaces.h"
#include "core/powershell.h"
#include "core/routes.h"

namespace nerolan {
namespace {

constexpr WaitLimit kTunWait{60, std::chrono::milliseconds(100)};
constexpr const char* kProfilesLabel = "Чтение профилей Windows Firewall";
constexpr const char* kEmergencyLabel = "Аварийное восстановление Windows Firewall";
constexpr const char* kEmergencyScript =
    "Set-NetFirewallProfile -Profile Domain,Private,Public -Enabled True -DefaultOutboundAction Allow";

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
  auto output = run_powershell(runner, kProfilesLabel, firewall_profiles_script());
  if (!output) return fail(output.error());
  return parse_firewall_profiles(*output);
}

Status delete_state_file(Paths& paths) {
  auto path = kill_switch_state_path(paths);
  if (!path) return fail(path.error());
  std::error_code ignored;
  std::filesystem::remove(file_path(*path), ignored);
  return {};
}

// Undoes a switch-on whose blocking step failed. The state file goes only when the profiles
// were restored; otherwise a later switch-off or reset still needs it.
Status roll_back_switch_on(Platform& platform, const KillSwitchBackup& backup, std::string block_error) {
  (void)remove_kill_switch_rules(platform.processes);
  if (!restore_firewall_profiles(platform.processes, backup.profiles)) return fail(std::move(block_error));
  if (auto deleted = delete_state_file(platform.paths); !deleted) return deleted;
  return fail(std::move(block_error));
}

Status enable_locked(Platform& platform, const std::string& address, std::uint16_t port) {
  auto addresses = resolve_server_ips_with_dns(platform, address, port);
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
  auto path = kill_switch_state_path(platform.paths);
  if (!path) return fail(path.error());
  if (path_exists(*path)) {
    std::error_code ec;
    if (!std::filesystem::remove(file_path(*path), ec) && ec)
      return fail(fmt::format("Не удалось удалить состояние Kill Switch: {}", ec.message()));
  }
  return true;
}

}  // namespace

std::mutex& kill_switch_mutex() {
  static std::mutex mutex;
  return mutex;
}

Result<std::vector<std::string>> resolve_server_ips_with_dns(const Platform& platform, std::string_view host,
                                                             std::uint16_t port) {
  if (parse_ip(trim_unicode(host)) || !kill_switch_active(platform.paths))
    return resolve_server_ips(platform.resolver, host, port);
  if (auto opened = allow_dns(platform.processes); !opened) return fail(opened.error());
  auto addresses = resolve_server_ips(platform.resolver, host, port);
  close_dns(platform.processes);
  return addresses;
}

Result<std::vector<std::string>> resolve_vpn_server(const Platform& platform, std::string_view host,
                                                    std::uint16_t port) {
  std::lock_guard<std::mutex> kill_switch(kill_switch_mutex());
  return resolve_server_ips_with_dns(platform, host, port);
}

Result<std::optional<std::vector<std::string>>> update_kill_switch_servers(const Platform& platform,
                                                                           std::string_view address,
                                                                           std::uint16_t port) {
  using Addresses = std::optional<std::vector<std::string>>;
  std::lock_guard<std::mutex> kill_switch(kill_switch_mutex());
  if (!kill_switch_active(platform.paths)) return Addresses{};
  auto addresses = resolve_server_ips_with_dns(platform, address, port);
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

std::string firewall_profiles_script() {
  return "\n"
         "Get-NetFirewallProfile -Profile Domain,Private,Public |\n"
         "Select-Object Name,\n"
         "  @{N='enabled';E={$_.Enabled.ToString()}},\n"
         "  @{N='defaultOutboundAction';E={$_.DefaultOutboundAction.ToString()}} |\n"
         "ConvertTo-Json -Compress\n";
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
  if (auto allowed = run_powershell_step(platform.processes, kEmergencyLabel, kEmergencyScript); !allowed)
    return allowed;
  return delete_state_file(platform.paths);
}

}  // namespace nerolan
