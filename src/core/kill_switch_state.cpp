/*
 * Turns a KillSwitchBackup into JSON and back, and keeps it in one file whose presence marks the
 * kill switch as in force. A read goes from path to existence check, bytes, strict parse and then
 * the nested record readers, where the first fault ends the whole read, so no partly filled backup
 * comes out. A write serializes first and replaces the file only with complete text. Nothing here
 * takes a lock, so callers must keep reads and writes in order.
 */
#include "core/kill_switch_state.h"

#include <array>
#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/json_record.h"
#include "core/state_file.h"

namespace nerolan {
namespace {

// The order matters: read_backup picks values by index, so [0] must stay the profiles and [1] the
// addresses. The names must match the keys serialize_kill_switch_state writes.
constexpr std::array<std::string_view, 2> kBackupFields{"profiles", "serverAddresses"};
constexpr std::array<std::string_view, 3> kProfileFields{"name", "enabled", "defaultOutboundAction"};

Result<std::string> read_string(const Json& value) {
  if (!value.is_string()) return fail(invalid_type(value, "a string"));
  return value.get<std::string>();
}

Result<std::vector<std::string>> read_strings(const Json& value) {
  if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
  std::vector<std::string> out;
  for (const auto& item : value) {
    auto text = read_string(item);
    if (!text) return fail(text.error());
    out.push_back(std::move(*text));
  }
  return out;
}

// Each value must be a JSON string, so "True" is accepted for enabled and a bare true is refused.
// The texts fill the struct by position, in the order of kProfileFields.
Result<FirewallProfileBackup> read_profile(const Json& value) {
  auto fields = record_fields(value, kProfileFields, "FirewallProfileBackup");
  if (!fields) return fail(fields.error());
  std::array<std::string, 3> texts;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    auto text = read_string(*(*fields)[i]);
    if (!text) return fail(text.error());
    texts[i] = std::move(*text);
  }
  return FirewallProfileBackup{std::move(texts[0]), std::move(texts[1]), std::move(texts[2])};
}

Result<std::vector<FirewallProfileBackup>> read_profiles(const Json& value) {
  if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
  std::vector<FirewallProfileBackup> out;
  for (const auto& item : value) {
    auto profile = read_profile(item);
    if (!profile) return fail(profile.error());
    out.push_back(std::move(*profile));
  }
  return out;
}

Result<KillSwitchBackup> read_backup(const Json& value) {
  auto fields = record_fields(value, kBackupFields, "KillSwitchBackup");
  if (!fields) return fail(fields.error());
  auto profiles = read_profiles(*(*fields)[0]);
  if (!profiles) return fail(profiles.error());
  auto addresses = read_strings(*(*fields)[1]);
  if (!addresses) return fail(addresses.error());
  return KillSwitchBackup{std::move(*profiles), std::move(*addresses)};
}

}  // namespace

Result<std::string> serialize_kill_switch_state(const KillSwitchBackup& backup) {
  // Starts as an array so that a backup with no profiles is written as [] and not as null, which
  // read_profiles would refuse.
  Value profiles = Value::array();
  for (const auto& profile : backup.profiles) {
    Value item;
    item["name"] = profile.name;
    item["enabled"] = profile.enabled;
    item["defaultOutboundAction"] = profile.default_outbound_action;
    profiles.push_back(std::move(item));
  }
  Value root;
  root["profiles"] = std::move(profiles);
  root["serverAddresses"] = backup.server_addresses;
  // dump throws on text that is not valid UTF-8; caught here, that becomes an ordinary failure.
  try {
    return root.dump(2);
  } catch (const Value::exception& error) {
    return fail(error.what());
  }
}

Result<KillSwitchBackup> parse_kill_switch_state(std::string_view text) {
  auto value = parse_strict_json(text);
  if (!value) return fail(value.error());
  return read_backup(*value);
}

Result<std::string> kill_switch_state_path(Paths& paths) {
  return paths.app_data_file(kKillSwitchStateFile);
}

Result<std::optional<KillSwitchBackup>> read_kill_switch_state(Paths& paths) {
  auto path = kill_switch_state_path(paths);
  if (!path) return fail(path.error());
  // A missing file is a success without a value, distinct from the failure a damaged file gives.
  if (!path_exists(*path)) return std::optional<KillSwitchBackup>{};
  auto text = read_utf8_file(*path);
  if (!text) return fail(fmt::format("Не удалось прочитать состояние Kill Switch: {}", text.error()));
  auto backup = parse_kill_switch_state(*text);
  if (!backup) return fail(fmt::format("Состояние Kill Switch повреждено: {}", backup.error()));
  return std::optional<KillSwitchBackup>(std::move(*backup));
}

Status write_kill_switch_state(Paths& paths, const KillSwitchBackup& backup) {
  auto path = kill_switch_state_path(paths);
  if (!path) return fail(path.error());
  auto bytes = serialize_kill_switch_state(backup);
  Status written = bytes ? paths.write_file_atomic(*path, *bytes, /*owner_only=*/true) : Status(fail(bytes.error()));
  if (!written) return fail(fmt::format("Не удалось сохранить состояние Kill Switch: {}", written.error()));
  return {};
}

Status delete_kill_switch_state(Paths& paths) {
  auto path = kill_switch_state_path(paths);
  if (!path) return fail(path.error());
  std::error_code ec;
  // remove answers false for a missing file as well as for a failure; only ec tells them apart.
  if (!std::filesystem::remove(file_path(*path), ec) && ec)
    return fail(fmt::format("Не удалось удалить состояние Kill Switch: {}", ec.message()));
  return {};
}

// Looks only at existence, so a damaged file still counts as in force. When the path cannot be
// determined, the answer is false.
bool kill_switch_active(Paths& paths) {
  auto path = kill_switch_state_path(paths);
  return path && path_exists(*path);
}

}  // namespace nerolan
