/*
 * Drives run() with a fake host and platform, then reads what the host recorded: registration
 * order, events, exits and fatal texts. Steps that need a running application go into
 * while_running, because the command handler exists only once run() has installed it. start()
 * passes the fixture's own host and state; tests that need a fresh host call run() directly.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "unit/fakes/fake_shell_host.h"
#include "unit/fakes/fake_platform.h"
#include "shell/startup.h"
#include "shell/tray.h"

namespace nerolan::shell {
namespace {

using testing::FakeShellHost;

// Members are destroyed in reverse order, so host_ and the handlers stored in it go before state_.
class StartupTest : public ::testing::Test {
 protected:
  int start(const std::function<AppContext()>& build = testing::context_with_icon) {
    return run(host_, platform_.platform(), state_, build);
  }
  // Fakes: the run's connection owner looks for a connection left up in the data folder.
  nerolan::testing::FakePlatform platform_;
  XrayState state_;
  FakeShellHost host_;
};

TEST_F(StartupTest, ConnectionStateChangesReachThePageAsShellEvents) {
  host_.while_running = [](FakeShellHost& host) {
    host.commands("xray_disconnect", Json::object(), [](Result<Json> result) { EXPECT_TRUE(result); }, Progress{});
  };
  EXPECT_EQ(start(), 0);
  // The event list is guarded by this mutex, so it is held for all the reads below.
  std::lock_guard<std::mutex> lock(host_.events_mutex);
  ASSERT_EQ(host_.events.size(), 2u);
  EXPECT_EQ(host_.events[0]["event"], "connection-state");
  EXPECT_EQ(host_.events[0]["data"]["state"], "disconnecting");
  EXPECT_EQ(host_.events[1]["data"]["state"], "disconnected");
  EXPECT_EQ(host_.events[1]["data"]["sequence"], 2);
}

TEST_F(StartupTest, RegistersEverythingInOrderThenBuildsTheContextOnItsThreadThenRuns) {
  EXPECT_EQ(start(), 0);
  // 8388608 is 8 * 1024 * 1024 bytes, the same 8MiB that the thread failure text names.
  EXPECT_EQ(host_.log, (std::vector<std::string>{"plugin 0", "plugin 1", "plugin 2", "plugin 3", "plugin 4",
                                                 "plugin 5", "plugin 6", "setup", "handler",
                                                 "thread nerolan-context 8388608", "run"}));
  // The log shows plugins only by number, so the two ends of the order are pinned by name here.
  EXPECT_EQ(kPluginOrder[0], Plugin::Process);
  EXPECT_EQ(kPluginOrder[6], Plugin::Shell);
  // The setup step ran inside the run and built the tray from the context's icon.
  EXPECT_EQ(host_.tray_log.back(), "icon 16x16 Nerolan");
  EXPECT_TRUE(host_.fatals.empty());
}

TEST_F(StartupTest, TheInstalledHandlerAnswersCommandsWhileRunning) {
  std::vector<std::string> answers;
  host_.while_running = [&answers](FakeShellHost& host) {
    const bool handled = host.commands("xray_status", Json::object(), [&answers](Result<Json> result) {
      answers.push_back(result ? result->dump() : result.error());
    }, Progress{});
    EXPECT_TRUE(handled);
    // Command names are case-sensitive. An unknown one returns false and must leave its callback
    // uncalled, since the caller still has to deal with it.
    EXPECT_FALSE(host.commands("Xray_status", Json::object(), [](Result<Json>) { FAIL() << "answered"; }, Progress{}));
  };
  EXPECT_EQ(start(), 0);
  EXPECT_EQ(answers, std::vector<std::string>{"false"});
}

TEST_F(StartupTest, QuitFromTheTrayEndsTheRunWithCodeZeroAndTheCodePassesThrough) {
  auto xray = std::make_shared<nerolan::testing::FakeChildLife>();
  host_.while_running = [this, xray](FakeShellHost& host) {
    // The state takes ownership of the child, while the shared xray record stays with the test so
    // that kills can be read after the run.
    state_.lock()->child() = std::make_unique<nerolan::testing::FakeChild>(xray);  // connected
    on_tray_menu_event(host, "quit");
  };
  EXPECT_EQ(start(), 0);
  EXPECT_EQ(host_.exits, std::vector<int>{0});
  EXPECT_EQ(host_.ends, std::vector<int>{0});  // ended at once, without waiting for commands
  EXPECT_EQ(xray->kills, 0);                   // and the connection stays

  FakeShellHost other;
  other.while_running = [](FakeShellHost& host) { host.exit(3); };
  EXPECT_EQ(run(other, platform_.platform(), state_, testing::context_with_icon), 3);
}

TEST_F(StartupTest, FatalTexts) {
  const struct {
    std::string name;
    std::function<void(FakeShellHost&)> arrange;
    std::function<AppContext()> build;
    std::string fatal;
    bool ran;
  } cases[] = {
      {"thread", [](FakeShellHost& h) { h.thread_error = ThreadError::CannotStart; }, testing::context_with_icon,
       "unable to create thread with 8MiB stack", false},
      {"context", [](FakeShellHost&) {}, []() -> AppContext { throw std::runtime_error("broken"); },
       "the generated application context failed during its creation", false},
      {"run", [](FakeShellHost& h) { h.run_error = "display gone"; }, testing::context_with_icon,
       "error while running Nerolan: display gone", true},
      {"icon", [](FakeShellHost&) {}, [] { return AppContext{}; }, "Nerolan icon not found", true},
  };
  // A new host for each case keeps one failure's log and fatals out of the next.
  for (const auto& c : cases) {
    FakeShellHost host;
    c.arrange(host);
    EXPECT_EQ(run(host, platform_.platform(), state_, c.build), 1) << c.name;
    ASSERT_FALSE(host.fatals.empty()) << c.name;
    EXPECT_EQ(host.fatals.front(), c.fatal) << c.name;
    // A failed thread or context stops before "run" is logged. The missing icon is found by the
    // setup step, which executes inside the run, so "run" is already there.
    EXPECT_EQ(host.log.back() == "run", c.ran) << c.name;
  }
}

}  // namespace
}  // namespace nerolan::shell
