/*
 * Runs scripts through powershell.exe and quotes values for them. The runners are layers:
 * run_powershell_process starts the process and leaves the exit code to its caller, run_powershell
 * turns a non-zero code into a failure and trims the output, and run_powershell_step keeps only
 * success or failure.
 */
#include "core/powershell.h"

#include <array>

#include <fmt/format.h>

#include "base/text.h"

namespace nerolan {
namespace {

// Characters PowerShell reads as a single quote inside a single-quoted literal.
constexpr std::array<std::string_view, 5> kSingleQuotes = {
    "'",             // U+0027 apostrophe
    "\u2018",        // left single quotation mark
    "\u2019",        // right single quotation mark
    "\u201A",        // single low-9 quotation mark
    "\u201B",        // single high-reversed-9 quotation mark
};

// Answers the byte length of the quote that starts at i, or 0 when none does: 1 for the
// apostrophe, 3 for the others in UTF-8.
std::size_t quote_length_at(std::string_view value, std::size_t i) {
  for (auto quote : kSingleQuotes)
    if (value.substr(i, quote.size()) == quote) return quote.size();
  return 0;
}

}  // namespace

std::string ps_quote(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out += '\'';
  // For example, it's becomes 'it''s'. Stepping over the whole quote keeps a multi-byte one from
  // being split.
  for (std::size_t i = 0; i < value.size();) {
    if (const std::size_t n = quote_length_at(value, i); n > 0) {
      out.append(value.substr(i, n));  // a quote is written twice, in its own form
      out.append(value.substr(i, n));
      i += n;
    } else {
      out += value[i++];
    }
  }
  out += '\'';
  return out;
}

Result<ProcessOutput> run_powershell_process(ProcessRunner& runner, std::string_view script) {
  // A command line ends at its first NUL, so the rest of the script would be cut off.
  if (script.find('\0') != std::string_view::npos)
    return fail("the script holds a NUL character and cannot be passed on a command line");
  ProcessRequest request{
      .program = "powershell.exe",
      .args = {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", std::string(script)},
      .hide_window = true,
  };
  return runner.run(request);
}

Result<std::string> run_powershell(ProcessRunner& runner, std::string_view label, std::string_view script) {
  auto output = run_powershell_process(runner, script);
  if (!output) return fail(fmt::format("{}: не удалось запустить PowerShell: {}", label, output.error()));
  // A non-zero code drops whatever the script printed; the error carries only the label and the
  // code.
  if (output->exit_code != 0)
    return fail(fmt::format("{}: команда PowerShell завершилась с кодом {}.", label, output->exit_code));
  return std::string(trim_unicode(utf8_lossy(output->out)));
}

Status run_powershell_step(ProcessRunner& runner, std::string_view label, std::string_view script) {
  auto output = run_powershell(runner, label, script);
  if (!output) return fail(output.error());
  return {};
}

}  // namespace nerolan
