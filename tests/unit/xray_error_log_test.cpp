/*
 * Compares the answers and error texts of xray_error_log, last_lines and check_wintun word for
 * word. The log tests write real files under the fake host's data directory and then call read().
 * Both go through host_, so the path written is the path read.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "core/xray_process.h"
#include "unit/fakes/fake_platform.h"
#include <fstream>

namespace nerolan {
namespace {

class XrayErrorLogTest : public ::testing::Test {
 protected:
  Result<std::string> read() {
    auto p = host_.platform();
    return xray_error_log(p);
  }
  std::string log_path() const { return host_.paths.data_dir() + "/xray-error.log"; }
  // Binary mode keeps CRLF and invalid bytes as given. The temporary stream closes at the end of
  // its statement, so the content is written out before read() runs.
  void write_log(const std::string& content) {
    std::filesystem::create_directories(host_.paths.data_dir());
    std::ofstream(log_path(), std::ios::binary) << content;
  }
  testing::FakePlatform host_;
};

TEST_F(XrayErrorLogTest, AMissingLogIsAValueNotAnError) { EXPECT_EQ(read(), "Лог Xray пока не создан."); }

TEST_F(XrayErrorLogTest, AnswersTheLastTwoHundredLines) {
  std::string log;
  for (int i = 1; i <= 250; ++i) log += "line " + std::to_string(i) + "\r\n";
  write_log(log);
  std::string expected;
  // Of 250 lines the last 200 are 51 to 250; they come back joined by a bare line feed, with none
  // after the last.
  for (int i = 51; i <= 250; ++i) expected += (i == 51 ? "" : "\n") + ("line " + std::to_string(i));
  EXPECT_EQ(read(), expected);
}

TEST(LastLines, SplitsAtLineFeedsAndDropsTheCarriageReturnBeforeThem) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"a\r\nb\r\n", "a\nb"},
      {"a\nb", "a\nb"},
      {"a\n\nb\n", "a\n\nb"},
      {"a\r", "a\r"},  // a carriage return without a line feed stays
      {"\n", ""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(last_lines(text, 200), expected) << text;
  EXPECT_EQ(last_lines("1\n2\n3\n", 2), "2\n3");
}

TEST_F(XrayErrorLogTest, ReportsAnUnreadableLogWithItsPath) {
  // C3 opens a two-byte UTF-8 sequence, but 28 is no continuation byte, so decoding fails despite
  // the valid first line.
  write_log("ok\n\xC3\x28 broken\n");
  EXPECT_EQ(read().error(), "Не удалось прочитать " + log_path() + ": stream did not contain valid UTF-8");
  std::filesystem::remove(log_path());
  std::filesystem::create_directory(log_path());
  EXPECT_EQ(read().error(), "Не удалось прочитать " + log_path() + ": Is a directory");
}

TEST(CheckWintun, NamesTheExpectedPathWhenTheLibraryIsMissing) {
  testing::FakePlatform host;
  auto p = host.platform();
  const std::string dll = *host.paths.resource_dir() + "/wintun.dll";
  EXPECT_EQ(check_wintun(p).error(), "В установленном Nerolan отсутствует wintun.dll.\n\nОжидаемый ресурс:\n" + dll);
  std::filesystem::create_directories(*host.paths.resource_dir());
  // A zero-byte file is enough for success.
  std::ofstream(dll) << "";
  EXPECT_TRUE(check_wintun(p));
}

}  // namespace
}  // namespace nerolan
