#include <gtest/gtest.h>

#include "base/windows_command_line.h"

namespace nerolan {
namespace {

// Splits a command line the way the Microsoft C runtime does for argv[1..]:
// blanks separate arguments outside quotes; 2n backslashes before a quote give n backslashes
// and the quote toggles quoting; 2n+1 give n backslashes and a literal quote; "" inside
// quotes is a literal quote; other backslashes are literal.
std::vector<std::string> split_like_windows(std::string_view line) {
  std::vector<std::string> args;
  std::size_t i = 0;
  // argv[0]: up to the next blank, or between quotes, no escapes.
  if (i < line.size() && line[i] == '"') {
    const auto end = line.find('"', 1);
    args.emplace_back(line.substr(1, end - 1));
    i = end + 1;
  } else {
    const auto end = line.find_first_of(" \t", i);
    args.emplace_back(line.substr(i, end - i));
    i = end == std::string_view::npos ? line.size() : end;
  }
  for (;;) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string arg;
    bool quoted = false;
    while (i < line.size()) {
      const char c = line[i];
      if (c == '\\') {
        std::size_t n = 0;
        while (i < line.size() && line[i] == '\\') ++n, ++i;
        if (i < line.size() && line[i] == '"') {
          arg.append(n / 2, '\\');
          if (n % 2 == 1) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(n, '\\');
        }
        continue;
      }
      if (c == '"') {
        if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg += '"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      if (!quoted && (c == ' ' || c == '\t')) break;
      arg += c;
      ++i;
    }
    args.push_back(std::move(arg));
  }
  return args;
}

TEST(WindowsArgumentQuoting, WritesTheExpectedText) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},
      {"C:\\no\\blank\\", "C:\\no\\blank\\"},  // backslashes alone need nothing
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"-Command", "-Command"},
  };
  for (const auto& [arg, expected] : cases) EXPECT_EQ(quote_windows_argument(arg), expected) << arg;
}

TEST(WindowsArgumentQuoting, EveryArgumentSurvivesTheRoundTrip) {
  const std::vector<std::string> args = {
      "-NoProfile",
      "",
      "   ",
      "a b\tc\nd\ve",
      "\"",
      "\\",
      "\\\\\"",
      "trailing\\",
      "trailing space\\\\",
      "$x = 'it''s'; Write-Output \"$x\"",
      "New-NetRoute -DestinationPrefix '0.0.0.0/1' -InterfaceAlias 'nerolan-tun'\r\nexit 0",
      "\xD0\x9C\xD0\xB0\xD1\x80\xD1\x88\xD1\x80\xD1\x83\xD1\x82 \"\\\\server\\share\"",
  };
  const std::string line = build_windows_command_line("C:\\Windows\\System32\\powershell.exe", args);
  const auto parsed = split_like_windows(line);
  ASSERT_EQ(parsed.size(), args.size() + 1) << line;
  EXPECT_EQ(parsed[0], "C:\\Windows\\System32\\powershell.exe");
  for (std::size_t i = 0; i < args.size(); ++i) EXPECT_EQ(parsed[i + 1], args[i]) << "argument " << i;
}

TEST(WindowsArgumentQuoting, ProgramWithABlankIsQuotedAsOneToken) {
  const std::string line = build_windows_command_line("C:\\Program Files\\Nerolan\\xray.exe", {"run", "-c"});
  EXPECT_EQ(line, "\"C:\\Program Files\\Nerolan\\xray.exe\" run -c");
  EXPECT_EQ(split_like_windows(line),
            (std::vector<std::string>{"C:\\Program Files\\Nerolan\\xray.exe", "run", "-c"}));
}

}  // namespace
}  // namespace nerolan
