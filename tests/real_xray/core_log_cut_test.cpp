// The real Xray core writing its logs while the watcher cuts them down to small bounds: every
// failure line the core writes is counted once, the core goes on at the kept end (no hole of
// zeros), and both logs stay within their bounds. The core runs in a network namespace of its
// own that holds only loopback (root; skipped otherwise): a local forwarder whose target refuses,
// so that each connection made to it ends in one failure line after a second of retries.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/core_log.h"
#include "fakes/temp_dir.h"
#include "platform/posix/posix_platform.h"

extern char** environ;

namespace nerolan {
namespace {

// The core, ended and reaped however the test ends.
struct CoreProcess {
  pid_t pid = -1;
  ~CoreProcess() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

// Polls `done` until it holds; false once the core has ended or after `guard` (a hang, not a pace).
bool wait_until(const std::function<bool()>& done, pid_t core, std::chrono::seconds guard = std::chrono::seconds(60)) {
  const auto until = std::chrono::steady_clock::now() + guard;
  while (!done()) {
    if (::waitpid(core, nullptr, WNOHANG) != 0 || std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST(RealCoreLog, TheWatcherCutsTheCoresLogsWhileItWritesAndMissesNoFailure) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace of its own";
  const std::string xray = NEROLAN_REAL_XRAY;
  ASSERT_TRUE(std::filesystem::exists(xray)) << xray << " is missing: run scripts/install-deps";
  testing::TempDir dir;
  const std::string error = dir.file("xray-error.log");
  const std::string access = dir.file("xray-access.log");
  const std::string config = dir.file("runtime.json");
  testing::write_file(config, R"({"log": {"access": ")" + access + R"(", "error": ")" + error +
                                  R"(", "loglevel": "debug"},
  "inbounds": [{"listen": "127.0.0.1", "port": 10800, "protocol": "dokodemo-door",
                "settings": {"address": "127.0.0.1", "port": 10801, "network": "tcp"}}],
  "outbounds": [{"protocol": "freedom"}]})");

  CoreProcess core;
  const char* argv[] = {"unshare", "--net", "--", "sh", "-c", "ip link set lo up && exec \"$0\" run -c \"$1\"",
                        xray.c_str(), config.c_str(), nullptr};
  posix_spawn_file_actions_t quiet;  // the core's own output says nothing the test needs
  ::posix_spawn_file_actions_init(&quiet);
  ::posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_adddup2(&quiet, 1, 2);
  const int spawned = ::posix_spawnp(&core.pid, "unshare", &quiet, nullptr, const_cast<char**>(argv), environ);
  ::posix_spawn_file_actions_destroy(&quiet);
  ASSERT_EQ(spawned, 0);
  ASSERT_TRUE(wait_until([&] { return testing::read_file(error).find("core: Xray") != std::string::npos; }, core.pid))
      << "the core did not start: " << testing::read_file(error);

  posix::PathsImpl paths;
  CoreLogFollower follower(paths);
  follower.set_bounds({4000, 1000}, {400, 200});
  follower.follow(error, 0, access);
  const std::string connect = "nsenter -t " + std::to_string(core.pid) +
                              " -n bash -c 'exec 3<>/dev/tcp/127.0.0.1/10800' 2>/dev/null";
  std::size_t failures = 0;
  std::uint64_t largest = 0;
  constexpr std::size_t kConnections = 8;  // each writes some 2 500 bytes: many cuts in all
  for (std::size_t i = 1; i <= kConnections; ++i) {
    ASSERT_EQ(std::system(connect.c_str()), 0);
    ASSERT_TRUE(wait_until(
        [&] {
          const auto news = follower.read_new();
          failures += news.failures;
          largest = std::max(largest, CoreLogFollower::size_of(error));
          return failures >= i;
        },
        core.pid))
        << "connection " << i << ": no failure line seen; the log: " << testing::read_file(error);
    EXPECT_EQ(follower.last_failure(), "dial tcp 127.0.0.1:10801: connect: connection refused");
  }
  EXPECT_EQ(failures, kConnections);  // none lost to a cut, none read twice
  const std::string kept = testing::read_file(error);
  EXPECT_EQ(kept.find('\0'), std::string::npos) << "a hole where the log was longer";
  EXPECT_LT(kept.size(), 4000u + 2500u);
  EXPECT_GT(largest, 0u);
  EXPECT_LT(largest, 4000u + 500u);  // read, and cut when past its bound, every 20 ms
  EXPECT_LE(CoreLogFollower::size_of(access), 400u);
}

}  // namespace
}  // namespace nerolan
