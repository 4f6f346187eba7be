/*
 * Runs CompanionLauncherImpl against a real child program whose arguments are a list of operations
 * done left to right. Most tests start it through spawn(), then watch it through the returned
 * CompanionChild, through files it writes or through a process handle of their own. Two tests drop
 * the child object and find the process again by its recorded identity, which pairs the id with a
 * start value.
 */
#include <gtest/gtest.h>

#include "platform/win32/win32_platform.h"
#include "support.h"

namespace nerolan::win32 {
namespace {

using testing::eventually;
using testing::kChildName;

class CompanionTest : public ::testing::Test {
 protected:
  // Records a launch error without stopping the test and answers null, so each caller has to
  // assert the pointer before using it.
  std::unique_ptr<CompanionChild> spawn(const std::string& name, const std::vector<std::string>& args) {
    auto child = launcher_.spawn(name, args);
    EXPECT_TRUE(child) << child.error();
    return child ? std::move(*child) : nullptr;
  }

  CompanionLauncherImpl launcher_;
  testing::TempFolder folder_;
};

TEST_F(CompanionTest, StartsFromTheProgramsFolderWithItsArguments) {
  const std::string out_file = folder_.utf8(L"args.bin");
  const std::vector<std::string> args = {"run", "-c", "C:\\Users\\a b\\AppData\\Roaming\\runtime.json", "q\"uote\\"};
  // to-file must come before argv, which takes the rest of the line. The space, the quote and the
  // final backslash in args come back unchanged only if the command line is quoted correctly.
  std::vector<std::string> request = {"to-file", out_file, "argv"};
  request.insert(request.end(), args.begin(), args.end());
  auto child = spawn(kChildName, request);
  ASSERT_TRUE(child);
  ASSERT_TRUE(eventually([&] { return child->has_exited(); }));
  EXPECT_EQ(testing::split_nul(testing::read_bytes(folder_.path() / L"args.bin")), args);
}

TEST_F(CompanionTest, RunsWithoutAWindowOnAConsoleOfItsOwn) {
  auto child = spawn(kChildName, {"to-file", folder_.utf8(L"console"), "console"});
  ASSERT_TRUE(child);
  ASSERT_TRUE(eventually([&] { return child->has_exited(); }));
  // The child counts itself: 0 would mean no console, and more than 1 a console shared with
  // another process.
  EXPECT_EQ(testing::read_bytes(folder_.path() / L"console"), "1");
}

TEST_F(CompanionTest, KillEndsARunningChild) {
  auto child = spawn(kChildName, {"sleep", "30000"});
  ASSERT_TRUE(child);
  EXPECT_FALSE(child->has_exited());
  auto killed = child->kill();
  ASSERT_TRUE(killed) << killed.error();
  EXPECT_TRUE(eventually([&] { return child->has_exited(); }));
}

TEST_F(CompanionTest, KillOfAnEndedChildIsNotAnError) {
  auto child = spawn(std::string(kChildName) + ".EXE", {"exit", "3"});
  ASSERT_TRUE(child);
  ASSERT_TRUE(eventually([&] { return child->has_exited(); }));
  EXPECT_TRUE(child->kill());
  EXPECT_TRUE(child->kill());
}

TEST_F(CompanionTest, OutputNobodyReadsNeverBlocksTheChild) {
  // 8 MiB goes to each of the two outputs. A write to a full pipe waits for a reader, so the child
  // could not end if its output sat in one.
  auto child = spawn(kChildName, {"fill", std::to_string(8 * 1024 * 1024)});
  ASSERT_TRUE(child);
  EXPECT_TRUE(eventually([&] { return child->has_exited(); })) << "the child is stuck writing its output";
  child->kill();
}

TEST_F(CompanionTest, ReleasingTheHandleLeavesTheProcessRunning) {
  const std::string pid_file = folder_.utf8(L"pid");
  auto child = spawn(kChildName, {"to-file", pid_file, "pid", "sleep", "30000"});
  ASSERT_TRUE(child);
  // The file exists before the id is written into it, so wait for content rather than for the
  // file.
  ASSERT_TRUE(eventually([&] { return !testing::read_bytes(folder_.path() / L"pid").empty(); }));
  const auto pid = static_cast<DWORD>(std::stoul(testing::read_bytes(folder_.path() / L"pid")));
  child.reset();

  Handle process(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
  ASSERT_TRUE(process);
  // A wait of 0 ms only polls; a timeout means the process is still running.
  EXPECT_EQ(::WaitForSingleObject(process.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  ::TerminateProcess(process.get(), 0);
}

TEST_F(CompanionTest, EndsTheRecordedProcessAndNoOther) {
  // What an earlier run recorded: the handle is dropped, as when that run quit.
  const std::string pid_file = folder_.utf8(L"pid");
  auto child = spawn(kChildName, {"to-file", pid_file, "pid", "sleep", "30000"});
  ASSERT_TRUE(child);
  const CompanionIdentity recorded = child->identity();
  ASSERT_GT(recorded.pid, 0);
  ASSERT_FALSE(recorded.start.empty());
  child.reset();
  // While this handle is open Windows cannot give the id to a new process, so the final call below
  // still meets the ended one.
  Handle process(::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(recorded.pid)));
  ASSERT_TRUE(process);

  // The same id with another creation time: the id now belongs to another process.
  CompanionIdentity reused = recorded;
  reused.start += "1";
  EXPECT_EQ(launcher_.end_process(reused), false);
  EXPECT_EQ(::WaitForSingleObject(process.get(), 200), static_cast<DWORD>(WAIT_TIMEOUT));

  EXPECT_EQ(launcher_.end_process(recorded), true);
  EXPECT_EQ(::WaitForSingleObject(process.get(), 10000), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(launcher_.end_process(recorded), false);  // ended: nothing to do, no error
}

TEST_F(CompanionTest, AdoptsTheRecordedProcessAndNoOtherAndTellsHowItEnded) {
  auto child = spawn(kChildName, {"sleep", "30000"});
  ASSERT_TRUE(child);
  const CompanionIdentity recorded = child->identity();
  child.reset();  // as when the earlier run quit
  CompanionIdentity reused = recorded;
  reused.start += "1";
  auto stranger = launcher_.adopt(reused);
  ASSERT_TRUE(stranger);
  // Success holding null means there was nothing to adopt, which is why the next check tests both
  // the result and the pointer.
  EXPECT_EQ(*stranger, nullptr);

  auto adopted = launcher_.adopt(recorded);
  ASSERT_TRUE(adopted && *adopted);
  EXPECT_FALSE((*adopted)->has_exited());
  EXPECT_EQ((*adopted)->exit_description(), "");
  ASSERT_TRUE((*adopted)->kill());
  ASSERT_TRUE(eventually([&] { return (*adopted)->has_exited(); }));
  EXPECT_EQ((*adopted)->exit_description(), "exit code 1");  // TerminateProcess's code
  auto again = launcher_.adopt(recorded);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, nullptr);
}

TEST_F(CompanionTest, AMissingExecutableAnswersTheSystemsText) {
  auto child = launcher_.spawn("nerolan-no-such-companion", {"run"});
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error(), system_error_text(ERROR_FILE_NOT_FOUND));
}

}  // namespace
}  // namespace nerolan::win32
