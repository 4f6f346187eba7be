// The core's log read as bytes as it grows: how lines count, and lines that are long, broken
// across readings or not UTF-8.

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/core_log.h"
#include "unit/fakes/temp_dir.h"

namespace nerolan {
namespace {

TEST(CoreLogLines, SortsAcceptedFailedAndStartUpLines) {
  struct Case {
    const char* line;
    CoreLogLine kind;
  };
  const Case cases[] = {
      {"2026/12/18 04:00:00 [Warning] core: Xray 26.3.27 started", CoreLogLine::Startup},
      {"2026/12/18 04:00:01 from 10.10.0.2:40000 accepted tcp:198.18.2.2:8080 [tun-in -> proxy]", CoreLogLine::Accepted},
      {"[Info] proxy/vless/outbound: failed to find an available destination > dial tcp 198.18.1.1:443: connect: "
       "connection refused",
       CoreLogLine::Failure},
      {"[Info] transport/internet/tcp: dial tcp 198.18.1.1:443: i/o timeout", CoreLogLine::Failure},
      {"[Info] transport/internet/reality: REALITY: processed invalid connection", CoreLogLine::Failure},
      {"2026/12/18 04:23:16 [Info] [1268651746] proxy/tun: processing from tcp:198.18.1.2:42212 to tcp:198.18.2.2:443",
       CoreLogLine::Accepted},
      {"[Info] [1] transport/internet/tcp: dialing TCP to tcp:198.18.1.1:443", CoreLogLine::Other},
      {"[Debug] app/dns: domain resolved", CoreLogLine::Other},
      {"", CoreLogLine::Other},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_core_log_line(c.line), c.kind) << c.line;
}

TEST(CoreLogLines, ACauseIsValidTextOfBoundedLength) {
  EXPECT_EQ(core_log_cause_text("  dial \xFF failed \r"), "dial \uFFFD failed");
  const std::string long_line = std::string(kCoreLogCauseLength - 1, 'a') + "\xD0\xAF" + "tail";
  const std::string cut = core_log_cause_text(long_line);
  EXPECT_EQ(cut, std::string(kCoreLogCauseLength - 1, 'a') + "…");  // never half a character
}

TEST(CoreLogLines, TheCauseIsTheInnermostFailureOfTheCoresOwnLine) {
  struct Case {
    const char* line;
    const char* cause;
  };
  const Case cases[] = {
      // A refused gRPC dial: the retries' error, its innermost failing step, only the dial itself.
      {"2026/12/18 05:06:34.679543 [Info] [2917721463] app/proxyman/outbound: app/proxyman/outbound: failed to "
       "process outbound traffic > proxy/vless/outbound: failed to find an available destination > common/retry: "
       "[transport/internet/grpc: failed to dial gRPC > transport/internet/grpc: Cannot dial gRPC > rpc error: code = "
       "Unavailable desc = connection error: desc = \"transport: Error while dialing: dial tcp 198.18.1.1:9443: connect: "
       "connection refused\"] > common/retry: all retry attempts failed",
       "dial tcp 198.18.1.1:9443: connect: connection refused"},
      // A REALITY rejection on its own line.
      {"2026/12/18 05:06:25.990363 [Error] [2939257271] transport/internet/reality: REALITY: received real certificate "
       "(potential MITM or redirection)",
       "REALITY: received real certificate (potential MITM or redirection)"},
      // The REALITY failure inside the retries' brackets.
      {"2026/12/18 05:03:17.638544 [Warning] [77] app/proxyman/outbound: failed to process outbound traffic > "
       "proxy/vless/outbound: failed to find an available destination > common/retry: [transport/internet/reality: "
       "REALITY: processed invalid connection] > common/retry: all retry attempts failed",
       "REALITY: processed invalid connection"},
      // A TCP dial that timed out, with no retries.
      {"2026/12/18 05:00:00 [Info] [5] proxy/vless/outbound: failed to open connection > transport/internet/tcp: dial "
       "tcp 203.0.113.5:443: i/o timeout",
       "dial tcp 203.0.113.5:443: i/o timeout"},
      // A line not in the core's form is kept whole.
      {"something else failed here", "something else failed here"},
  };
  for (const auto& c : cases) EXPECT_EQ(core_log_cause_text(c.line), c.cause) << c.line;
}

class CoreLogFollowerTest : public ::testing::Test {
 protected:
  void append(const std::string& bytes) { std::ofstream(path_, std::ios::app | std::ios::binary) << bytes; }
  testing::TempDir dir_;
  std::string path_ = dir_.file("xray-error.log");
  CoreLogFollower log_;
};

TEST_F(CoreLogFollowerTest, ReadsOnlyWhatCameAfterItsStartAndLinesBrokenAcrossReadings) {
  append("old: connection refused\n");
  log_.follow(path_, CoreLogFollower::size_of(path_));
  append("from 1 accepted tcp:x [tun-in -> proxy]\nfailed to dial: conn");
  auto news = log_.read_new();
  EXPECT_EQ(news.accepted, 1u);
  EXPECT_EQ(news.failures, 0u);  // the second line has no end yet
  append("ection refused\n");
  news = log_.read_new();
  EXPECT_EQ(news.failures, 1u);
  EXPECT_EQ(news.last_failure, "failed to dial: connection refused");
  EXPECT_EQ(log_.read_new().failures, 0u);  // nothing new: nothing counted twice
}

TEST_F(CoreLogFollowerTest, HugeLinesAndInvalidBytesHideNoCause) {
  log_.follow(path_, 0);
  append(std::string(1 << 20, '\xFF') + "\n");  // a 1 MiB line of bytes that are not UTF-8
  append("failed to dial \xC3\x28 REALITY\n");
  append(std::string(3 << 20, 'y'));  // a line longer than one reading takes, no end yet
  auto news = log_.read_new();
  EXPECT_EQ(news.failures, 1u);
  ASSERT_TRUE(news.last_failure);
  EXPECT_EQ(*news.last_failure, "failed to dial \uFFFD( REALITY");
  append("\nconnection refused\n");
  news = log_.read_new();
  EXPECT_EQ(news.failures, 1u);
  EXPECT_EQ(news.last_failure, "connection refused");
  EXPECT_EQ(log_.last_other(), "connection refused");
}

TEST_F(CoreLogFollowerTest, AFileThatWasReplacedIsReadFromItsStart) {
  append(std::string(100, 'a') + "\n");
  log_.follow(path_, CoreLogFollower::size_of(path_));
  std::filesystem::remove(path_);
  EXPECT_EQ(log_.read_new().failures, 0u);  // no file: nothing
  append("i/o timeout\n");
  EXPECT_EQ(log_.read_new().failures, 1u);
}

}  // namespace
}  // namespace nerolan
