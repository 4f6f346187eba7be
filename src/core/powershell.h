#pragma once
// Hidden PowerShell runs: every routing and firewall step is one script.

#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/process.h"

namespace nerolan {

// Runs "powershell.exe -NoProfile -NonInteractive -ExecutionPolicy Bypass -Command SCRIPT"
// without a window and waits. Answers the trimmed standard output (invalid UTF-8 as U+FFFD),
// "{label}: не удалось запустить PowerShell: {reason}" when it cannot start, or
// "{label}: команда PowerShell завершилась с кодом {code}." for a non-zero exit code.
Result<std::string> run_powershell(ProcessRunner& runner, std::string_view label, std::string_view script);

// Runs the script as run_powershell does and answers its whole output, exit code included;
// fails only with the reason why PowerShell could not be started.
Result<ProcessOutput> run_powershell_process(ProcessRunner& runner, std::string_view script);

// As run_powershell, for a step whose output nobody reads.
Status run_powershell_step(ProcessRunner& runner, std::string_view label, std::string_view script);

// A single-quoted PowerShell literal whose value is exactly `value`: every character that
// PowerShell reads as a single quote (U+0027, U+2018, U+2019, U+201A, U+201B) is doubled.
std::string ps_quote(std::string_view value);

}  // namespace nerolan
