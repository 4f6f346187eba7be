#pragma once
// "killswitch-state.json": the firewall profiles as they were before the kill switch
// blocked, and the server addresses its allow rules name. The kill switch is in force
// exactly while this file exists.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/paths.h"

namespace nerolan {

inline constexpr std::string_view kKillSwitchStateFile = "killswitch-state.json";

// One firewall profile, every value exactly as PowerShell printed it.
struct FirewallProfileBackup {
  std::string name;                     // Domain, Private, Public
  std::string enabled;                  // True or False
  std::string default_outbound_action;  // NotConfigured, Allow or Block
  bool operator==(const FirewallProfileBackup&) const = default;
};

struct KillSwitchBackup {
  std::vector<FirewallProfileBackup> profiles;
  std::vector<std::string> server_addresses;
  bool operator==(const KillSwitchBackup&) const = default;
};

// The file's bytes: two-space indented JSON in field order, no final newline.
// Fails with the writer's description when a text is not valid UTF-8.
Result<std::string> serialize_kill_switch_state(const KillSwitchBackup& backup);

// Reads the object form (both keys, any order, others ignored) or the two-element array
// form; the error is the reader's description of the fault.
Result<KillSwitchBackup> parse_kill_switch_state(std::string_view text);

// The application data folder (created when missing) joined with the file name.
Result<std::string> kill_switch_state_path(Paths& paths);

// No file: no state. Errors: "Не удалось прочитать состояние Kill Switch: {}" and
// "Состояние Kill Switch повреждено: {}".
Result<std::optional<KillSwitchBackup>> read_kill_switch_state(Paths& paths);

// Replaces the file through a temporary file and a rename, so it is never torn.
// Error: "Не удалось сохранить состояние Kill Switch: {}".
Status write_kill_switch_state(Paths& paths, const KillSwitchBackup& backup);

// Removes the file; a missing file is no error. Errors: the path's own text, and
// "Не удалось удалить состояние Kill Switch: {}" with the file system's text.
Status delete_kill_switch_state(Paths& paths);

// True when the file (or any entry of that name) exists; never fails.
bool kill_switch_active(Paths& paths);

}  // namespace nerolan
