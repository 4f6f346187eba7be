/*
 * Checks how a script is handed to PowerShell, how output, exit codes and start failures become a
 * result, and how values are quoted into script text. The fixture goes through the real process
 * runner to see exact arguments and bytes, while FixedRunner serves where only a given exit code
 * or the absence of a call matters. Quoting is compared with written-out literals and then read
 * back by a small parser.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/powershell.h"
#include "platform/posix/posix_platform.h"
#include "unit/fakes/temp_dir.h"

namespace nerolan {
namespace {

using ::testing::HasSubstr;

constexpr const char* kLabel = "Удаление маршрутов Nerolan";

// A stand-in powershell.exe on a temporary PATH: it records its arguments (NUL-separated)
// and then runs the given shell body.
class PowerShellStandIn : public ::testing::Test {
 protected:
  // The arguments are recorded before the body runs, so the body alone decides the output and the
  // exit code. The shell's printf repeats its format for each argument, ending each with a NUL.
  void install(const std::string& body) {
    dir_.write("powershell.exe",
               "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"" + dir_.str() + "/args\"\n" + body + "\n", true);
  }
  // Splitting at NUL keeps line breaks and quotes inside an argument intact.
  std::vector<std::string> recorded_args() const {
    std::vector<std::string> args;
    const std::string raw = dir_.read("args");
    for (std::size_t start = 0; start < raw.size();) {
      const auto end = raw.find('\0', start);
      args.push_back(raw.substr(start, end - start));
      start = end + 1;
    }
    return args;
  }
  Result<std::string> run(std::string_view script) { return run_powershell(runner_, kLabel, script); }

  testing::TempDir dir_;
  testing::ScopedEnv path_{"PATH", dir_.str() + ":/usr/bin:/bin"};
  posix::ProcessRunnerImpl runner_;
};

TEST_F(PowerShellStandIn, PassesExactlySixArgumentsWithTheScriptUnchanged) {
  install("exit 0");
  const std::string script = "$a = 'it''s';\r\nWrite-Output \"$a\" `\n  | Out-Null\n";
  ASSERT_TRUE(run(script));
  EXPECT_EQ(recorded_args(), (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-ExecutionPolicy",
                                                       "Bypass", "-Command", script}));
}

TEST_F(PowerShellStandIn, AnswersTrimmedOutputWithInvalidBytesReplaced) {
  // printf turns \377 into a single byte that is not valid UTF-8, expected back as the three bytes
  // of U+FFFD. The line break between the two words stays; only the ends are trimmed.
  install(R"(printf ' \r\nfirst\r\nsecond \377\r\n\r\n\n')");
  EXPECT_EQ(run("x"), "first\r\nsecond \xEF\xBF\xBD");
}

TEST_F(PowerShellStandIn, IgnoresStandardErrorWhateverTheExitCode) {
  install("echo 'noise' >&2");
  EXPECT_EQ(run("x"), "");
  install("echo 'the real reason' >&2; echo out; exit 1");
  EXPECT_EQ(run("x").error(), std::string(kLabel) + ": команда PowerShell завершилась с кодом 1.");
}

TEST_F(PowerShellStandIn, ReportsAStartFailureWithTheSystemsReason) {
  testing::ScopedEnv empty_path("PATH", dir_.str());  // no powershell.exe there
  EXPECT_EQ(run("x").error(),
            std::string(kLabel) + ": не удалось запустить PowerShell: No such file or directory");
}

// A runner that answers one fixed result and counts its calls.
struct FixedRunner : ProcessRunner {
  Result<ProcessOutput> answer;
  int calls = 0;
  Result<ProcessOutput> run(const ProcessRequest& request) override {
    ++calls;
    EXPECT_TRUE(request.hide_window);
    return answer;
  }
};

TEST(PowerShellRunner, WritesExitCodesAsSigned32BitNumbers) {
  FixedRunner runner;
  // As an unsigned number this is 3221225786; less 4294967296 it gives the expected -1073741510.
  runner.answer = ProcessOutput{.exit_code = static_cast<std::int32_t>(0xC000013Au), .out = "x", .err = ""};
  EXPECT_EQ(run_powershell(runner, "Шаг", "x").error(), "Шаг: команда PowerShell завершилась с кодом -1073741510.");
}

TEST(PowerShellRunner, RefusesAScriptHoldingNulBeforeStartingAnything) {
  FixedRunner runner;
  runner.answer = ProcessOutput{};
  // The explicit length of 32 keeps the NUL and the text after it; without it the string would end
  // after 15 characters.
  const auto result = run_powershell(runner, "Шаг", std::string("Remove-NetRoute\0 -Confirm:$false", 32));
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error(), HasSubstr("Шаг: не удалось запустить PowerShell: "));
  EXPECT_EQ(runner.calls, 0);
}

TEST(PsQuote, DoublesEveryKindOfSingleQuote) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "''"},
      {"it's", "'it''s'"},
      {"$env:PATH `n \"x\"\r\n", "'$env:PATH `n \"x\"\r\n'"},  // nothing else is special
      {"a\u2018b\u2019c\u201Ad\u201Be", "'a\u2018\u2018b\u2019\u2019c\u201A\u201Ad\u201B\u201Be'"},
      {"\u2019; Remove-Item C:\\ #", "'\u2019\u2019; Remove-Item C:\\ #'"},
      {"\u201C\u201D", "'\u201C\u201D'"},  // double quotation marks stay single
      {"Сеть 2", "'Сеть 2'"},
  };
  for (const auto& [value, literal] : cases) EXPECT_EQ(ps_quote(value), literal) << value;
}

// Reads a single-quoted literal the way PowerShell does: any single-quote character ends it
// unless the next character is also a single quote, which stands for one.
std::optional<std::string> read_ps_literal(std::string_view literal) {
  // Answers the byte length of the quote at i, 1 for the ASCII one and 3 for the curly ones, or 0
  // when there is none.
  auto quote_at = [&](std::size_t i) -> std::size_t {
    for (std::string_view q : {"'", "\u2018", "\u2019", "\u201A", "\u201B"})
      if (literal.substr(i, q.size()) == q) return q.size();
    return 0;
  };
  std::size_t i = quote_at(0);
  if (i == 0) return std::nullopt;
  std::string value;
  while (i < literal.size()) {
    if (const std::size_t n = quote_at(i); n > 0) {
      // Two quotes in a row keep the first and skip both: in 'it''s' the pair at index 3 adds one
      // quote and reading goes on at 5.
      if (const std::size_t m = quote_at(i + n); m > 0) {
        value.append(literal.substr(i, n));
        i += n + m;
        continue;
      }
      return i + n == literal.size() ? std::optional(value) : std::nullopt;  // the literal must end here
    }
    value += literal[i++];
  }
  // The text ran out before a closing quote.
  return std::nullopt;
}

TEST(PsQuote, ValueNeverEndsTheLiteralEarly) {
  // A quote left undoubled would end the literal early or leave it open, so the value read back
  // would not match.
  for (std::string value : {"", "'", "''", "\u2019", "x\u2018'\u201B", "a'; exit 1; '", "'\u201A'"}) {
    EXPECT_EQ(read_ps_literal(ps_quote(value)), value) << value;
  }
}

}  // namespace
}  // namespace nerolan
