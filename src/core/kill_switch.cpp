#include "core/kill_switch.h"

#include <functional>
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

// --- What the kill switch changes, each change beside its undo.

// The kill switch's changes, in the order switch-on makes them and every undo takes them back:
// the allow rules (found by their group: no record), then the blocking, whose record is the
// saved backup that its undo restores the profiles from. With no readable backup (`backup`
// null, as in the emergency reset) the blocking's undo cannot restore the saved profiles and
// allows all traffic instead; such a list is only ever taken back.
std::vector<Change> kill_switch_changes(const Platform& platform, const KillSwitchBackup* backup, std::uint16_t port) {
  ProcessRunner& runner = platform.processes;
  Change rules{.record = nullptr,
               .make = [&runner, backup, port] { return apply_rule_group(runner, kill_switch_rules(backup->server_addresses, port)); },
               .undo = [&runner] { return run_firewall_step(runner, rule_group_removal_step()); }};
  Change blocking{.record = [&platform, backup] { return write_kill_switch_state(platform.paths, *backup); },
                  .make = [&runner] { return run_firewall_step(runner, block_mode_step()); },
                  .undo = [&runner, backup] {
                    return backup ? restore_firewall_profiles(runner, backup->profiles)
                                  : run_firewall_step(runner, emergency_allow_step());
                  }};
  return {std::move(rules), std::move(blocking)};
}

// Takes back the first `count` changes in list order. A failed undo stops the rest and is the
// answer; `forced` goes on past a failed undo of a change without a record (the rules: a later
// removal finds them by their group). A failed undo that needs the record (the backup) always
// stops, so that the backup stays for a later switch-off or reset.
Status undo_changes(const std::vector<Change>& changes, std::size_t count, bool forced) {
  for (std::size_t i = 0; i < count && i < changes.size(); ++i) {
    auto undone = changes[i].undo();
    if (!undone && (changes[i].record || !forced)) return undone;
  }
  return {};
}

// Makes the changes in order, each after its record (the backup, before the blocking), so
// nothing blocks without a backup to restore it from. When a step fails, what was made (the
// failed change too: a failed script may have done part of its work) is taken back, forced,
// and the backup this run saved goes once its profiles are back; the answer is the step's
// failure, or the backup's when it cannot go (the kill switch would still count as in force).
Status make_changes(Platform& platform, const std::vector<Change>& changes) {
  bool saved = false;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    Status made;
    if (changes[i].record) {
      made = changes[i].record();
      saved = saved || static_cast<bool>(made);
    }
    const std::size_t tried = made ? i + 1 : i;  // a change whose backup failed was not tried
    if (made) made = changes[i].make();
    if (made) continue;
    if (!undo_changes(changes, tried, /*forced=*/true) || !saved) return made;
    if (auto deleted = delete_kill_switch_state(platform.paths); !deleted) return deleted;
    return made;
  }
  return {};
}

// Takes every change back, then deletes the saved backup; see undo_changes for `forced`.
Status take_back(Platform& platform, const std::vector<Change>& changes, bool forced) {
  if (auto undone = undo_changes(changes, changes.size(), forced); !undone) return undone;
  return delete_kill_switch_state(platform.paths);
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

Status enable_on_locked(Platform& platform, std::vector<std::string> addresses, std::uint16_t port) {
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
  backup.server_addresses = std::move(addresses);
  return make_changes(platform, kill_switch_changes(platform, &backup, port));
}

Status enable_locked(Platform& platform, const std::string& address, std::uint16_t port) {
  auto addresses = resolve_locked(platform, address, port);
  if (!addresses) return fail(addresses.error());
  return enable_on_locked(platform, std::move(*addresses), port);
}

// Points the rules of a kill switch in force at `addresses`. When that fails, the old rules
// are made again and the saved state keeps naming them: blocking stays in force either way.
Status reaim_locked(Platform& platform, KillSwitchBackup backup, std::vector<std::string> addresses,
                    std::uint16_t old_port, std::uint16_t port) {
  if (backup.server_addresses == addresses && old_port == port) return {};
  KillSwitchBackup aimed = backup;
  aimed.server_addresses = std::move(addresses);
  auto rules = apply_rule_group(platform.processes, kill_switch_rules(aimed.server_addresses, port));
  if (!rules) {
    (void)apply_rule_group(platform.processes, kill_switch_rules(backup.server_addresses, old_port));
    return fail(fmt::format("Kill Switch остаётся включённым на прежних правилах: {}", rules.error()));
  }
  return write_kill_switch_state(platform.paths, aimed);
}

// Answers whether a saved state was there to restore from.
Result<bool> disable_locked(Platform& platform) {
  auto saved = read_kill_switch_state(platform.paths);
  if (!saved) return fail(saved.error());
  const KillSwitchBackup* backup = saved->has_value() ? &**saved : nullptr;
  const auto changes = kill_switch_changes(platform, backup, kDefaultServerPort);
  // Without a saved state nothing says the profiles were blocked by us: only the rules go.
  const Status undone = backup ? take_back(platform, changes, /*forced=*/false)
                               : undo_changes(changes, 1, /*forced=*/false);
  if (!undone) return fail(undone.error());
  return backup != nullptr;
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
  const auto changes = kill_switch_changes(platform, &backup, port);
  // Only the rules are made again (the profiles stay blocking).
  if (auto rules = changes.front().make(); !rules) return fail(rules.error());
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

Result<std::vector<std::string>> connect_server_addresses(const Platform& platform, std::string_view address,
                                                          std::uint16_t port) {
  std::lock_guard<std::mutex> kill_switch(kill_switch_mutex());
  // A DNS guard an earlier connection left would block the lookup (the connect removes the
  // rest of its left-overs with the server routes).
  Platform leftovers = platform;
  (void)remove_leftover_dns_guard(leftovers);
  auto retargeted = retarget_locked(platform, address, port);
  if (!retargeted) return fail(retargeted.error());
  if (*retargeted) return std::move(**retargeted);
  return resolve_server_ips(platform.resolver, address, port);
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

Status aim_kill_switch(Platform& platform, const std::vector<std::string>& addresses, std::uint16_t port,
                       std::uint16_t aimed_port) {
  std::lock_guard<std::mutex> kill_switch(kill_switch_mutex());
  auto saved = read_kill_switch_state(platform.paths);
  if (!saved) return fail(saved.error());
  if (!saved->has_value()) return enable_on_locked(platform, addresses, port);
  return reaim_locked(platform, std::move(**saved), addresses, aimed_port, port);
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
  auto saved = read_kill_switch_state(platform.paths);
  if (saved) {
    // The plain switch-off: a readable backup restores the profiles as they were; without
    // one, nothing says the profiles were changed by us, and only the rules go.
    const auto off = disable_locked(platform);
    if (off) {
      (void)remove_leftover_routes(platform);  // a connection that no longer runs: its changes
      return {};
    }
    if (!saved->has_value()) return fail(off.error());  // the profiles stay as they are
  }
  // The state is damaged or could not be taken back: the connection may be half gone too.
  (void)remove_routes(platform);
  (void)end_recorded_companion(platform);  // an Xray without its routes serves nothing
  // The undos, forced: nothing says what the profiles were, so every one allows traffic.
  return take_back(platform, kill_switch_changes(platform, nullptr, kDefaultServerPort), /*forced=*/true);
}

}  // namespace nerolan
