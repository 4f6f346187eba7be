// The Linux interface table and resolver, on this machine only (loopback and literals).

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/ip_address.h"
#include "core/interfaces.h"
#include "platform/posix/posix_platform.h"
#include "unit/fakes/temp_paths.h"

namespace nerolan {
namespace {

class IftableFile : public ::testing::Test {
 protected:
  // The variable belongs to the whole process, so leaving it set would feed this test's rows to
  // later tests.
  void TearDown() override { ::unsetenv("NEROLAN_IFTABLE_FILE"); }
  void use_file(const std::string& text) {
    ASSERT_TRUE(paths_.app_data_dir());
    file_ = paths_.data_dir() + "/iftable.json";
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before a test reads the table.
    std::ofstream(file_) << text;
    ::setenv("NEROLAN_IFTABLE_FILE", file_.c_str(), 1);
  }
  testing::TempPaths paths_;
  std::string file_;
  posix::InterfaceTableImpl table_;
};

TEST_F(IftableFile, ListsTheSystemDevicesThenTheFileRows) {
  use_file(R"([{"alias":"nerolan-tun","description":"Wintun","up":true,"inBytes":7,"outBytes":8},{"alias":"x"}])");
  const auto rows = table_.rows();
  ASSERT_TRUE(rows);
  ASSERT_GE(rows->size(), 2u);
  // The number of system devices differs between machines, so the two file rows are counted from
  // the end: size - 2 is the first, back() the second.
  const auto& tun = (*rows)[rows->size() - 2];
  EXPECT_EQ(interface_text(tun.alias), "nerolan-tun");
  EXPECT_EQ(interface_text(tun.description), "Wintun");
  EXPECT_TRUE(tun.up);
  EXPECT_EQ(tun.in_octets, 7u);
  EXPECT_EQ(tun.out_octets, 8u);
  // The second row gives only an alias, so a missing "up" reads as down.
  EXPECT_FALSE(rows->back().up);
  // The row is stored in lower case, so this also checks that the lookup ignores case.
  EXPECT_TRUE(interface_exists(table_, "NEROLAN-TUN"));
}

TEST_F(IftableFile, LoopbackDeviceIsToldApart) {
  if (!std::filesystem::exists("/sys/class/net/lo")) GTEST_SKIP() << "no loopback device here";
  ::unsetenv("NEROLAN_IFTABLE_FILE");
  const auto rows = table_.rows();
  ASSERT_TRUE(rows);
  for (const auto& row : *rows) {
    if (interface_text(row.alias) == "lo") {
      EXPECT_TRUE(is_loopback_adapter("lo", interface_text(row.description)));
    }
  }
}

TEST_F(IftableFile, MissingFileAddsNothingAndBrokenFileFails) {
  // One alias of the wrong type fails the whole table, system devices included.
  use_file("[{\"alias\": 5}]");
  const auto broken = table_.rows();
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().code, 13u);
  EXPECT_FALSE(interface_exists(table_, "lo"));  // an unreadable table holds nothing

  // The variable still names the removed path, which must count as no extra rows and not as an
  // error.
  std::filesystem::remove(file_);
  const auto rows = table_.rows();
  ASSERT_TRUE(rows);
  for (const auto& row : *rows) EXPECT_NE(interface_text(row.alias), "x");
}

TEST(PosixResolver, LiteralsResolveOnceEach) {
  posix::ResolverImpl resolver;
  const auto v4 = resolver.resolve("127.0.0.1", 443);
  ASSERT_TRUE(v4) << v4.error();
  // A system lookup can list one address once per socket type, so the count checks that repeats
  // are dropped.
  ASSERT_EQ(v4->size(), 1u);
  EXPECT_EQ(format_ip(v4->front()), "127.0.0.1");
  const auto v6 = resolver.resolve("::1", 443);
  ASSERT_TRUE(v6) << v6.error();
  ASSERT_EQ(v6->size(), 1u);
  EXPECT_EQ(format_ip(v6->front()), "::1");
}

}  // namespace
}  // namespace nerolan
