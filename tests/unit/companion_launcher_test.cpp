#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/posix/posix_platform.h"
#include "unit/fakes/temp_dir.h"

namespace nerolan {
namespace {

using namespace std::chrono_literals;

// Generous bounds: they only keep a broken launcher from hanging the run.
constexpr auto kPatience = 10s;

// Polls `done` until it holds or the patience runs out.
template <class Predicate>
bool eventually(Predicate done) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A program folder and a PATH folder of its own, with scripts written into either.
class CompanionLauncherTest : public ::testing::Test {
 protected:
  testing::TempDir program_dir;
  testing::TempDir path_dir;
  testing::TempDir scratch;
  testing::ScopedEnv companion_dir{"NEROLAN_COMPANION_DIR", program_dir.str()};
  testing::ScopedEnv path{"PATH", path_dir.str() + ":/usr/bin:/bin"};
  posix::CompanionLauncherImpl launcher;

  std::unique_ptr<posix::PosixCompanionChild> spawn(const std::string& name,
                                                    const std::vector<std::string>& args = {}) {
    auto child = launcher.spawn(name, args);
    if (!child) {
      ADD_FAILURE() << child.error();
      return nullptr;
    }
    return std::unique_ptr<posix::PosixCompanionChild>(dynamic_cast<posix::PosixCompanionChild*>(child->release()));
  }
};

bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

TEST_F(CompanionLauncherTest, PassesArgumentsAndGivesEmptyInputAndNoOtherDescriptors) {
  program_dir.write("probe",
                    "#!/bin/sh\nd=\"$1\"; shift\n"
                    "printf '%s|' \"$@\" > \"$d/args\"\n"
                    "cat > \"$d/input\"\nls /proc/self/fd > \"$d/fds.tmp\"; mv \"$d/fds.tmp\" \"$d/fds\"\n",
                    true);
  // A descriptor opened without close-on-exec must still not reach the child.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  auto child = spawn("probe", {scratch.str(), "run", "-c", "/tmp/a b.json"});
  ::close(leaked);
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->wait_for_exit(kPatience));
  EXPECT_TRUE(child->has_exited());
  EXPECT_EQ(scratch.read("args"), "run|-c|/tmp/a b.json|");
  EXPECT_EQ(scratch.read("input"), "");
  // ls sees 0, 1, 2 and its own directory handle: nothing of ours.
  EXPECT_EQ(scratch.read("fds"), "0\n1\n2\n3\n");
}

TEST_F(CompanionLauncherTest, PrefersTheProgramFolderAndFallsBackToPath) {
  path_dir.write("both", "#!/bin/sh\necho path > \"$1/which\"\n", true);
  program_dir.write("both", "#!/bin/sh\necho folder > \"$1/which\"\n", true);
  path_dir.write("only-on-path", "#!/bin/sh\necho path > \"$1/which\"\n", true);

  for (const auto& [name, expected] : {std::pair{"both", "folder\n"}, std::pair{"only-on-path", "path\n"}}) {
    auto child = spawn(name, {scratch.str()});
    ASSERT_TRUE(child);
    ASSERT_TRUE(child->wait_for_exit(kPatience));
    EXPECT_EQ(scratch.read("which"), expected) << name;
  }
}

TEST_F(CompanionLauncherTest, AMissingExecutableIsAnErrorText) {
  const auto child = launcher.spawn("nerolan-no-such-companion", {});
  ASSERT_FALSE(child);
  EXPECT_NE(child.error().find("nerolan-no-such-companion"), std::string::npos) << child.error();
  EXPECT_NE(child.error().find(program_dir.str()), std::string::npos) << child.error();
}

TEST_F(CompanionLauncherTest, KillEndsARunningProcess) {
  program_dir.write("sleeper", "#!/bin/sh\nexec sleep 60\n", true);
  auto child = spawn("sleeper");
  ASSERT_TRUE(child);
  EXPECT_FALSE(child->wait_for_exit(50ms));
  EXPECT_FALSE(child->has_exited());

  ASSERT_TRUE(child->kill());
  ASSERT_TRUE(child->wait_for_exit(kPatience));
  EXPECT_TRUE(child->has_exited());
  EXPECT_TRUE(process_gone(child->pid()));
}

TEST_F(CompanionLauncherTest, KillEndsAProcessThatIgnoresTheRequestToEnd) {
  program_dir.write("stubborn", "#!/bin/sh\ntrap '' TERM\necho ready\nwhile :; do sleep 1; done\n", true);
  auto child = spawn("stubborn");
  ASSERT_TRUE(child);
  EXPECT_FALSE(child->wait_for_exit(200ms));  // let the shell set its trap
  ASSERT_TRUE(child->kill());
  EXPECT_TRUE(child->wait_for_exit(kPatience));
  EXPECT_TRUE(process_gone(child->pid()));
}

TEST_F(CompanionLauncherTest, KillIsANoOpOnceTheProcessHasEnded) {
  program_dir.write("quick", "#!/bin/sh\nexit 3\n", true);
  auto child = spawn("quick");
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->wait_for_exit(kPatience));
  // The id is reaped: signalling it would fail with ESRCH (or hit a stranger); kill must not try.
  EXPECT_TRUE(process_gone(child->pid()));
  EXPECT_TRUE(child->kill());
  EXPECT_TRUE(child->kill());
}

TEST_F(CompanionLauncherTest, AChattyChildNeverBlocksOnItsOutput) {
  // Megabytes on both streams, far beyond what a pipe holds.
  program_dir.write("chatty",
                    "#!/bin/sh\nhead -c 4000000 /dev/zero; head -c 4000000 /dev/zero >&2; touch \"$1/done\"\n", true);
  auto child = spawn("chatty", {scratch.str()});
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->wait_for_exit(kPatience));
  EXPECT_TRUE(std::filesystem::exists(scratch.path() / "done"));
}

TEST_F(CompanionLauncherTest, DroppingTheHandleLeavesTheProcessRunningAndItIsStillReaped) {
  program_dir.write("lingering", "#!/bin/sh\nsleep 0.3\ntouch \"$1/done\"\n", true);
  pid_t pid = 0;
  {
    auto child = spawn("lingering", {scratch.str()});
    ASSERT_TRUE(child);
    pid = child->pid();
  }
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(scratch.path() / "done"); }));
  // No zombie stays behind: a zombie still answers kill(pid, 0).
  EXPECT_TRUE(eventually([&] { return process_gone(pid); }));
}

// The launcher with the stand-in core: the interface lives exactly as long as the process.
TEST_F(CompanionLauncherTest, RunsTheStandInCoreUntilKilled) {
  const auto table = scratch.path() / "iftable.json";
  testing::ScopedEnv iftable("NEROLAN_IFTABLE_FILE", table.string());
  testing::ScopedEnv standins("PATH", std::string(NEROLAN_STANDINS_DIR) + ":/usr/bin:/bin");
  const auto config = scratch.write("runtime.json", R"({
  "inbounds": [{"protocol": "tun", "settings": {"desc": "Nerolan", "name": "nerolan-tun"}, "tag": "tun-in"}],
  "outbounds": [{"protocol": "freedom", "tag": "direct"}]
})");
  const auto has_tun = [&] { return scratch.read("iftable.json").find("\"nerolan-tun\"") != std::string::npos; };

  auto child = spawn("xray", {"run", "-c", config.string()});
  ASSERT_TRUE(child);
  ASSERT_TRUE(eventually(has_tun));
  EXPECT_FALSE(child->has_exited());

  ASSERT_TRUE(child->kill());
  ASSERT_TRUE(child->wait_for_exit(kPatience));
  EXPECT_FALSE(has_tun());
}

// A process the launcher did not start: the program's own earlier companion, as a restarted
// program sees it, or a stranger that now has a recorded id.
pid_t start_outside(const char* seconds) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execlp("sleep", "sleep", seconds, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

void reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

TEST_F(CompanionLauncherTest, EndsTheRecordedProcessAndNoOther) {
  program_dir.write("sleeper", "#!/bin/sh\nexec sleep 60\n", true);
  auto child = spawn("sleeper");
  ASSERT_TRUE(child);
  const CompanionIdentity identity = child->identity();
  EXPECT_EQ(identity.pid, child->pid());
  ASSERT_FALSE(identity.start.empty());

  // The same id with another start mark: an id reused by a stranger, or a record of another boot.
  CompanionIdentity reused = identity;
  reused.start += "0";
  EXPECT_EQ(launcher.end_process(reused), false);
  EXPECT_FALSE(child->wait_for_exit(200ms));

  EXPECT_EQ(launcher.end_process(identity), true);
  EXPECT_TRUE(child->wait_for_exit(kPatience));
  EXPECT_EQ(launcher.end_process(identity), false);  // gone: nothing to end, no error
}

TEST_F(CompanionLauncherTest, AdoptsTheRecordedProcessAndNoOtherAndSeesItsEnd) {
  program_dir.write("sleeper", "#!/bin/sh\nexec sleep 60\n", true);
  auto child = spawn("sleeper");
  ASSERT_TRUE(child);
  const CompanionIdentity identity = child->identity();
  CompanionIdentity reused = identity;
  reused.start += "0";
  auto stranger = launcher.adopt(reused);
  ASSERT_TRUE(stranger);
  EXPECT_EQ(*stranger, nullptr);

  auto adopted = launcher.adopt(identity);
  ASSERT_TRUE(adopted && *adopted);
  EXPECT_FALSE((*adopted)->has_exited());
  EXPECT_EQ((*adopted)->identity(), identity);
  ASSERT_TRUE((*adopted)->kill());
  ASSERT_TRUE(child->wait_for_exit(kPatience));
  EXPECT_TRUE((*adopted)->has_exited());
  EXPECT_EQ(child->exit_description(), "signal 15");  // how it ended, told by the one that reaped it
  auto again = launcher.adopt(identity);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, nullptr);  // gone: nothing to hold
}

TEST_F(CompanionLauncherTest, EndsAnEarlierRunsCompanionItDidNotStart) {
  const pid_t earlier = start_outside("60");
  ASSERT_GT(earlier, 0);
  // What the earlier run recorded, read the way it was: through a child's identity, here of
  // a launcher child whose mark is swapped for the outside process's own.
  program_dir.write("quick", "#!/bin/sh\nexec sleep 60\n", true);
  auto probe = spawn("quick");
  ASSERT_TRUE(probe);
  const auto mark = probe->identity().start;
  ASSERT_TRUE(probe->kill());
  const std::string boot = mark.substr(0, mark.find(':') + 1);
  std::ifstream stat("/proc/" + std::to_string(earlier) + "/stat");
  std::string line((std::istreambuf_iterator<char>(stat)), {});
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22; ++i) fields >> field;
  const CompanionIdentity recorded{earlier, boot + field};

  std::this_thread::sleep_for(50ms);  // start times count in clock ticks: a later one differs
  const pid_t stranger = start_outside("60");
  EXPECT_EQ(launcher.end_process({stranger, recorded.start}), false);  // another process's id
  EXPECT_EQ(launcher.end_process(recorded), true);
  int status = 0;
  ASSERT_EQ(::waitpid(earlier, &status, 0), earlier);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_EQ(::waitpid(stranger, nullptr, WNOHANG), 0) << "the stranger was touched";
  reap(stranger);
}

}  // namespace
}  // namespace nerolan
