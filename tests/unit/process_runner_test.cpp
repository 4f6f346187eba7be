/*
 * Runs real child processes through posix::ProcessRunnerImpl and checks what comes back: exit
 * codes, captured output, the descriptors the child sees and the lookup through PATH. The shell
 * cases go through run_sh, which hands a script to sh; the PATH case calls the runner directly.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/posix/posix_platform.h"
#include "unit/fakes/temp_dir.h"

namespace nerolan {
namespace {

Result<ProcessOutput> run_sh(const std::string& script) {
  posix::ProcessRunnerImpl runner;
  return runner.run({.program = "sh", .args = {"-c", script}});
}

TEST(PosixProcessRunner, ReportsExitCodesAndSignalsAsNonZero) {
  EXPECT_EQ(run_sh("exit 0")->exit_code, 0);
  EXPECT_EQ(run_sh("exit 3")->exit_code, 3);
  // The shell kills itself, so it never returns an exit status of its own. The run must still give
  // a result, with a code that can't be taken for success.
  const auto killed = run_sh("kill -KILL $$");
  ASSERT_TRUE(killed);
  EXPECT_NE(killed->exit_code, 0);
}

TEST(PosixProcessRunner, DrainsBothOutputsWithoutBlocking) {
  // Far more than a pipe holds, on both streams, interleaved.
  const auto result = run_sh(
      "i=0; while [ $i -lt 2000 ]; do "
      "printf '%0512d\\n' $i; printf '%0512d\\n' $i >&2; i=$((i+1)); done");
  ASSERT_TRUE(result);
  // Each printf writes 512 zero-padded digits and a newline, 513 bytes, so 2000 rounds give
  // 1,026,000 bytes per stream.
  EXPECT_EQ(result->out.size(), 2000u * 513u);
  EXPECT_EQ(result->err.size(), 2000u * 513u);
}

TEST(PosixProcessRunner, GivesTheChildEmptyInputAndNoOtherDescriptors) {
  // A descriptor opened without close-on-exec must still not reach the child.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  const auto result = run_sh("cat; ls /proc/self/fd");
  ::close(leaked);
  ASSERT_TRUE(result);
  // cat read end-of-file at once; ls lists 0, 1, 2 and its own directory handle.
  EXPECT_EQ(result->out, "0\n1\n2\n3\n");
}

TEST(PosixProcessRunner, FindsProgramsThroughPathAndReportsAMissingOne) {
  testing::TempDir dir;
  dir.write("nerolan-probe", "#!/bin/sh\necho \"found $1\"\n", true);
  testing::ScopedEnv path("PATH", dir.str() + ":/usr/bin:/bin");
  posix::ProcessRunnerImpl runner;

  const auto found = runner.run({.program = "nerolan-probe", .args = {"me"}});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->out, "found me\n");

  const auto missing = runner.run({.program = "nerolan-no-such-program", .args = {}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

}  // namespace
}  // namespace nerolan
