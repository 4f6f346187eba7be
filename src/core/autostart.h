#pragma once
// Start at logon: a Task Scheduler task named "Nerolan", driven through "schtasks.exe".
// Autostart is on exactly while that task exists.

#include <string_view>

#include "base/result.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace nerolan {

inline constexpr std::string_view kSchtasks = "schtasks.exe";
inline constexpr std::string_view kAutostartTaskName = "Nerolan";

// Whether the task exists; false also when "schtasks.exe" cannot be started.
bool query_autostart_task(ProcessRunner& runner);

// Creates (or replaces) the task that starts the running executable at logon, highest rights.
Status create_autostart_task(ProcessRunner& runner, Paths& paths);

// Deletes the task; succeeds without deleting anything when the query finds none.
Status delete_autostart_task(ProcessRunner& runner);

Status set_windows_autostart_blocking(ProcessRunner& runner, Paths& paths, bool enabled);

}  // namespace nerolan
