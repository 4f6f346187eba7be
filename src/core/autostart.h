#pragma once
// Start at logon: a Task Scheduler task named "Nerolan", driven through "schtasks.exe".
// Autostart is on exactly while that task exists.

#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace nerolan {

inline constexpr std::string_view kSchtasks = "schtasks.exe";
inline constexpr std::string_view kAutostartTaskName = "Nerolan";

// Whether the task exists; false also when "schtasks.exe" cannot be started.
bool query_autostart_task(ProcessRunner& runner);

// The PowerShell script that mends the settings schtasks.exe cannot set on the task it just
// made: it starts on battery and keeps running when the power source changes, has no
// execution time limit (the Task Scheduler's default ends a task after 72 hours), and starts
// 10 s after logon, once the taskbar exists. Name, action, trigger and run level stay.
std::string autostart_task_settings_script();

// Creates (or replaces) the task that starts the running executable at logon, highest rights,
// then mends its settings (autostart_task_settings_script) in the same command. A failed
// mend answers as a failed creation does; the task it leaves is not removed.
Status create_autostart_task(ProcessRunner& runner, Paths& paths);

// Deletes the task; succeeds without deleting anything when the query finds none.
Status delete_autostart_task(ProcessRunner& runner);

Status set_windows_autostart_blocking(ProcessRunner& runner, Paths& paths, bool enabled);

}  // namespace nerolan
