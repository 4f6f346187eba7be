#include <filesystem>

#include <gtest/gtest.h>

#include "core/xray_process.h"
#include "support/fake_platform.h"
#include "support/temp_dir.h"

namespace nerolan {
namespace {

class XrayErrorLogTest : public ::testing::Test {
 protected:
  Result<std::string> read() {
    auto p = host_.platform();
    return xray_error_log(p);
  }
  testing::TempDir dir_;
  testing::FakePlatform host_{dir_.str()};
};

TEST_F(XrayErrorLogTest, AMissingLogIsAValueNotAnError) { EXPECT_EQ(read(), "Лог Xray пока не создан."); }

TEST_F(XrayErrorLogTest, AnswersTheLastTwoHundredLines) {
  std::string log;
  for (int i = 1; i <= 250; ++i) log += "line " + std::to_string(i) + "\r\n";
  dir_.write("xray-error.log", log);
  std::string expected;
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
  dir_.write("xray-error.log", "ok\n\xC3\x28 broken\n");
  EXPECT_EQ(read().error(),
            "Не удалось прочитать " + dir_.str() + "/xray-error.log: stream did not contain valid UTF-8");
  std::filesystem::remove(dir_.path() / "xray-error.log");
  std::filesystem::create_directory(dir_.path() / "xray-error.log");
  EXPECT_EQ(read().error(), "Не удалось прочитать " + dir_.str() + "/xray-error.log: Is a directory");
}

TEST(CheckWintun, NamesTheExpectedPathWhenTheLibraryIsMissing) {
  testing::TempDir dir;
  testing::FakePlatform host(dir.str());
  auto p = host.platform();
  EXPECT_EQ(check_wintun(p).error(),
            "В установленном Nerolan отсутствует wintun.dll.\n\nОжидаемый ресурс:\n" + dir.str() + "/wintun.dll");
  dir.write("wintun.dll", "");
  EXPECT_TRUE(check_wintun(p));
}

}  // namespace
}  // namespace nerolan
