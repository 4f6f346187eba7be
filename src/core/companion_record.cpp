/*
 * Keeps the identity of a companion process, its pid and start text, in a small JSON file, so that
 * the process can be ended later from the record alone. Writing, reading and forgetting share one
 * fixed file name, so there is room for one companion at a time. Ending reads the record, hands
 * the identity to the platform and then removes the file.
 */
#include "core/companion_record.h"

#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/files.h"
#include "core/state_file.h"

namespace nerolan {

std::string companion_record_text(const CompanionIdentity& identity) {
  nlohmann::ordered_json record;
  record["pid"] = identity.pid;
  record["start"] = identity.start;
  // With the `replace` handler, invalid UTF-8 in `start` is written as a replacement character;
  // the default handler would throw.
  return record.dump(2, ' ', false, Json::error_handler_t::replace);
}

// Both keys are required with the right type; further keys are ignored.
Result<CompanionIdentity> parse_companion_record(std::string_view text) {
  auto json = parse_strict_json(text);
  if (!json) return fail(json.error());
  if (!json->is_object()) return fail("expected an object");
  const auto pid = json->find("pid");
  const auto start = json->find("start");
  if (pid == json->end() || !pid->is_number_integer()) return fail("`pid` must be an integer");
  if (start == json->end() || !start->is_string()) return fail("`start` must be a string");
  return CompanionIdentity{pid->get<std::int64_t>(), start->get<std::string>()};
}

Status record_companion(Paths& paths, const CompanionIdentity& identity) {
  auto path = paths.app_data_file(kCompanionRecordFile);
  if (!path) return fail(path.error());
  return paths.write_file_atomic(*path, companion_record_text(identity), /*owner_only=*/true);
}

Result<std::optional<CompanionIdentity>> read_companion_record(Paths& paths) {
  auto path = paths.app_data_file(kCompanionRecordFile);
  if (!path) return fail(path.error());
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as a present record instead of
  // reading as none.
  if (!std::filesystem::exists(std::filesystem::symlink_status(file_path(*path), ec)))
    return std::optional<CompanionIdentity>{};
  auto text = read_utf8_file(*path);
  if (!text) return fail(text.error());
  auto identity = parse_companion_record(*text);
  if (!identity) return fail(identity.error());
  return std::optional<CompanionIdentity>(std::move(*identity));
}

void forget_companion(Paths& paths) {
  auto path = paths.app_data_file(kCompanionRecordFile);
  if (!path) return;
  std::error_code ignored;
  std::filesystem::remove(file_path(*path), ignored);
}

Result<bool> end_recorded_companion(Platform& platform) {
  auto recorded = read_companion_record(platform.paths);
  // A record that is missing and one that cannot be read are treated alike: both are cleared and
  // answer false.
  if (!recorded || !recorded->has_value()) {
    forget_companion(platform.paths);  // nothing usable to go by
    return false;
  }
  auto ended = platform.companions.end_process(**recorded);
  // The record stays when ending fails, so a later call can try again with the same identity.
  if (!ended) return fail(ended.error());
  forget_companion(platform.paths);
  return *ended;
}

}  // namespace nerolan
