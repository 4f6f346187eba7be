// The core's log read as bytes as it grows: how lines count, and lines that are long, broken
// across readings or not UTF-8; both logs kept within their bounds while followed, and emptied
// when a connection's core starts.

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/core_log.h"
#include "core/xray_process.h"
#include "platform/posix/posix_platform.h"
#include "platform/posix/posix_support.h"
#include "unit/fakes/fake_platform.h"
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
  posix::PathsImpl paths_;
  CoreLogFollower log_{paths_};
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

TEST_F(CoreLogFollowerTest, ALogEmptiedUnderItIsReadAgainFromItsStart) {
  append("failed to dial: connection refused\n");
  log_.follow(path_, 0);
  EXPECT_EQ(log_.read_new().failures, 1u);
  std::filesystem::resize_file(path_, 0);  // emptied where it lies, as a new connection's core starts
  EXPECT_EQ(log_.read_new().failures, 0u);
  append("i/o timeout\n");
  const auto news = log_.read_new();
  EXPECT_EQ(news.failures, 1u);
  EXPECT_EQ(news.last_failure, "i/o timeout");
}

// The core's way of writing: one descriptor held open for appending, one write a line.
class BoundedCoreLogTest : public CoreLogFollowerTest {
 protected:
  BoundedCoreLogTest() { log_.set_bounds({400, 100}, {300, 60}); }
  void write_line(const std::string& line) {
    const std::string bytes = line + "\n";
    ASSERT_EQ(::write(core_.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  posix::Fd core_{::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600)};
};

TEST_F(BoundedCoreLogTest, CutsPastItsBoundAndLosesOrRepeatsNoLine) {
  log_.follow(path_, 0);
  std::size_t accepted = 0;
  std::size_t failures = 0;
  // 60 rounds of three lines of about 40 bytes: the log passes its bound of 400 bytes many times.
  for (int i = 0; i < 60; ++i) {
    write_line("proxy/tun: processing from tcp:10.10.0.2:" + std::to_string(40000 + i));
    write_line("app/dispatcher: taking detour [proxy] " + std::to_string(i));
    write_line("proxy/vless: failed to dial 198.51.100.1:443 (" + std::to_string(i) + ")");
    const auto news = log_.read_new();
    accepted += news.accepted;
    failures += news.failures;
    EXPECT_LE(CoreLogFollower::size_of(path_), 400u) << "round " << i;
  }
  EXPECT_EQ(accepted, 60u);  // each line counted once, across every cut
  EXPECT_EQ(failures, 60u);
  EXPECT_EQ(log_.last_failure(), "proxy/vless: failed to dial 198.51.100.1:443 (59)");
  // What stays is the log's end, whole lines only.
  const std::string kept = testing::read_file(path_);
  EXPECT_TRUE(kept.starts_with("proxy/") || kept.starts_with("app/")) << kept;
  EXPECT_TRUE(kept.ends_with("failed to dial 198.51.100.1:443 (59)\n")) << kept;
}

TEST_F(BoundedCoreLogTest, ALineBrokenAcrossTheCutIsTakenWhole) {
  log_.follow(path_, 0);
  for (int i = 0; i < 12; ++i) write_line("app/dispatcher: taking detour [proxy] line " + std::to_string(i));
  // The core's line not ended yet when the log is read and cut.
  ASSERT_EQ(::write(core_.get(), "proxy/vless: failed to dial: conn", 33), 33);
  EXPECT_EQ(log_.read_new().failures, 0u);
  EXPECT_LT(CoreLogFollower::size_of(path_), 400u);  // it was cut
  write_line("ection refused");
  const auto news = log_.read_new();
  EXPECT_EQ(news.failures, 1u);
  EXPECT_EQ(news.last_failure, "proxy/vless: failed to dial: connection refused");
}

TEST_F(BoundedCoreLogTest, TheAccessLogIsKeptWithinItsOwnBound) {
  const std::string access = dir_.file("xray-access.log");
  posix::Fd core_access(::open(access.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600));
  log_.follow(path_, 0, access);
  std::string visits;
  for (int i = 0; i < 20; ++i) visits += "from tcp:10.10.0.2:5000 accepted tcp:198.51.100." + std::to_string(i) + ":443\n";
  ASSERT_EQ(::write(core_access.get(), visits.data(), visits.size()), static_cast<ssize_t>(visits.size()));
  EXPECT_EQ(log_.read_new().accepted, 0u);  // never read for a signal
  const std::string kept = testing::read_file(access);
  EXPECT_LE(kept.size(), 60u);
  EXPECT_EQ(kept, "from tcp:10.10.0.2:5000 accepted tcp:198.51.100.19:443\n");
  log_.stop();
  ASSERT_EQ(::write(core_access.get(), visits.data(), visits.size()), static_cast<ssize_t>(visits.size()));
  (void)log_.read_new();
  EXPECT_GT(CoreLogFollower::size_of(access), 300u);  // no longer followed: no longer cut
}

// A connect on fakes: Xray "starts" and its interface is there while it runs.
class CoreLogsAtConnectTest : public ::testing::Test {
 protected:
  CoreLogsAtConnectTest() {
    std::filesystem::create_directories(*host_.paths.resource_dir());
    std::ofstream(*host_.paths.resource_dir() + "/wintun.dll") << "";
    host_.companions.start_children = true;
    host_.resolver.add("vpn.example", {"203.0.113.7"});
    host_.processes.rules.push_back({"Write-Output \"$prefix", 0, "203.0.113.7/32|7|192.168.1.1"});
    host_.interfaces.answer_for = [this](int) {
      std::vector<InterfaceRow> rows{testing::make_row("eth0", "Intel Ethernet", true, 10, 20)};
      const auto& children = host_.companions.children;
      if (!children.empty() && !children.back()->exited) rows.push_back(testing::make_row("nerolan-tun", "Nerolan", true, 1, 2));
      return InterfaceTableResult(rows);
    };
    profile_.address = "vpn.example";
    profile_.port = 8443;
    profile_.id = "5a1f3e10-0000-4000-8000-000000000001";
    profile_.network = "tcp";
  }
  std::string data_file(const char* name) { return *host_.paths.app_data_file(name); }
  Result<Value> connect() {
    auto platform = host_.platform();
    return xray_connect(platform, state_, profile_, &details_);
  }

  testing::FakePlatform host_;
  XrayState state_;
  XrayProfile profile_;
  ConnectDetails details_;
};

TEST_F(CoreLogsAtConnectTest, EachConnectionsLogsBeginEmpty) {
  testing::write_file(data_file(kXrayErrorLogFile), "an earlier connection: dial tcp: i/o timeout\n");
  testing::write_file(data_file(kXrayAccessLogFile), "from tcp:10.10.0.2:5000 accepted tcp:198.51.100.1:443\n");
  details_.log_start = 99;
  ASSERT_EQ(connect(), Value(nullptr));
  EXPECT_EQ(testing::read_file(data_file(kXrayErrorLogFile)), "");
  EXPECT_EQ(testing::read_file(data_file(kXrayAccessLogFile)), "");
  EXPECT_EQ(details_.log_start, 0u);  // the new core's lines are followed from the first
}

TEST_F(CoreLogsAtConnectTest, ALogNamePointedElsewhereEmptiesNothingThere) {
  const std::string other = *host_.paths.resource_dir() + "/precious";  // outside the data folder
  testing::write_file(other, "kept\n");
  std::filesystem::create_symlink(other, data_file(kXrayErrorLogFile));
  std::filesystem::create_symlink(other, data_file(kXrayAccessLogFile));
  ASSERT_EQ(connect(), Value(nullptr));  // the connect goes on
  EXPECT_EQ(testing::read_file(other), "kept\n");
  EXPECT_EQ(details_.log_start, 5u);  // what is there is not this connection's
}

}  // namespace
}  // namespace nerolan
