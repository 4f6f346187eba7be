/*
 * Switches start at logon by running command-line tools and judging them by exit code. Creation
 * first makes the task with schtasks.exe, then runs a PowerShell script over it, so the script
 * relies on the task already existing. Deletion asks for the task first and runs the delete
 * command only when it is found. A tool that cannot start and a tool that refuses give different
 * messages.
 */
#include "core/autostart.h"

#include <fmt/format.h>

#include "base/text.h"
#include "core/powershell.h"

namespace nerolan {
namespace {

constexpr std::string_view kCannotStartScheduler = "Не удалось запустить Планировщик заданий Windows: {}";
constexpr std::string_view kCreationRefused =
    "Windows не разрешила создать задачу автозапуска (код {}). Запустите Nerolan с правами администратора.";

// Runs "schtasks.exe" with the default creation flags; only the exit code is used.
Result<std::int32_t> run_schtasks(ProcessRunner& runner, std::vector<std::string> args) {
  // Fails only when the run itself gives an error; a nonzero exit code is a successful result
  // here, so callers must check both.
  auto output = runner.run(ProcessRequest{std::string(kSchtasks), std::move(args), false});
  if (!output) return fail(output.error());
  return output->exit_code;
}

}  // namespace

// 'Stop' ends the script at the first cmdlet error, so a failed lookup does not run on into the
// later lines. The path '\' is the root folder, where schtasks puts a name without a folder.
// Doubled braces are fmt's escape for single ones.
std::string autostart_task_settings_script() {
  return fmt::format(
      "$ErrorActionPreference = 'Stop'\n"
      "$task = Get-ScheduledTask -TaskName {} -TaskPath '\\'\n"
      "$task.Settings.DisallowStartIfOnBatteries = $false\n"
      "$task.Settings.StopIfGoingOnBatteries = $false\n"
      "$task.Settings.ExecutionTimeLimit = 'PT0S'\n"
      "foreach ($trigger in $task.Triggers) {{ $trigger.Delay = 'PT10S' }}\n"
      "Set-ScheduledTask -InputObject $task | Out-Null",
      ps_quote(kAutostartTaskName));
}

bool query_autostart_task(ProcessRunner& runner) {
  auto code = run_schtasks(runner, {"/Query", "/TN", std::string(kAutostartTaskName)});
  return code && *code == 0;
}

Status create_autostart_task(ProcessRunner& runner, Paths& paths) {
  auto program = paths.program_path();
  if (!program) return fail(fmt::format("Не удалось определить путь Nerolan: {}", program.error()));
  // The quotes keep a path with spaces, such as C:\Program Files\Nerolan\app.exe, together as one
  // program name in the task's action.
  const std::string action = fmt::format("\"{}\"", utf8_lossy(*program));
  // /F replaces an existing task without a prompt, so enabling twice works and picks up a moved
  // executable.
  auto code = run_schtasks(runner, {"/Create", "/TN", std::string(kAutostartTaskName), "/TR", action, "/SC",
                                    "ONLOGON", "/RL", "HIGHEST", "/F"});
  if (!code) return fail(fmt::format(fmt::runtime(kCannotStartScheduler), code.error()));
  if (*code != 0) return fail(fmt::format(fmt::runtime(kCreationRefused), *code));

  auto mended = run_powershell_process(runner, autostart_task_settings_script());
  if (!mended) return fail(fmt::format(fmt::runtime(kCannotStartScheduler), mended.error()));
  if (mended->exit_code != 0) return fail(fmt::format(fmt::runtime(kCreationRefused), mended->exit_code));
  return {};
}

Status delete_autostart_task(ProcessRunner& runner) {
  if (!query_autostart_task(runner)) return {};
  auto code = run_schtasks(runner, {"/Delete", "/TN", std::string(kAutostartTaskName), "/F"});
  if (!code) return fail(fmt::format(fmt::runtime(kCannotStartScheduler), code.error()));
  if (*code != 0) return fail(fmt::format("Windows не разрешила удалить задачу автозапуска (код {}).", *code));
  return {};
}

Status set_windows_autostart_blocking(ProcessRunner& runner, Paths& paths, bool enabled) {
  return enabled ? create_autostart_task(runner, paths) : delete_autostart_task(runner);
}

}  // namespace nerolan
