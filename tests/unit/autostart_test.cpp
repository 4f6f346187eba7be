// The logon task through schtasks.exe and the PowerShell run that mends its settings: exact
// argument lists, the settings script, texts, and the whole cycle against the stand-ins
// schtasks.exe and powershell.exe.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/autostart.h"
#include "platform/posix/posix_platform.h"
#include "unit/fakes/fake_process_runner.h"
#include "unit/fakes/temp_dir.h"
#include "unit/fakes/temp_paths.h"
#include "unit/golden/golden.h"

namespace nerolan {
namespace {

using Argv = std::vector<std::string>;
using testing::FakeProcessRunner;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TempPaths;
using testing::golden;

// A program path with a blank, which the task must quote as one argument.
constexpr const char* kProgramWithBlank = "/opt/Nerolan App/nerolan";

// Expected argument lists are compared whole, so a missing, added or reordered argument fails the
// test.
const Argv kQuery = {"/Query", "/TN", "Nerolan"};
const Argv kDelete = {"/Delete", "/TN", "Nerolan", "/F"};
// The inner quotes are part of the /TR argument: schtasks stores it as a command line, where an
// unquoted blank would split the path. /F replaces an existing task without asking.
const Argv kCreateWithBlank = {"/Create", "/TN", "Nerolan", "/TR", "\"/opt/Nerolan App/nerolan\"",
                               "/SC",     "ONLOGON", "/RL",   "HIGHEST", "/F"};

ProcessOutput exited(std::int32_t code) { return ProcessOutput{code, "", ""}; }

// Matches the bare program name exactly. A PowerShell run under a full path would be taken for
// schtasks and then fail the name check in args_of.
bool is_powershell(const ProcessRequest& run) { return run.program == "powershell.exe"; }

// The schtasks.exe runs; PowerShell runs are left out.
std::vector<Argv> args_of(const FakeProcessRunner& runner) {
  std::vector<Argv> all;
  for (const auto& run : runner.requests) {
    if (is_powershell(run)) continue;
    EXPECT_EQ(run.program, "schtasks.exe");
    EXPECT_FALSE(run.hide_window);  // the default creation flags
    all.push_back(run.args);
  }
  return all;
}

// Every run in order: "schtasks /Create", "powershell" and so on.
std::vector<std::string> programs_of(const FakeProcessRunner& runner) {
  std::vector<std::string> all;
  // Reads the first argument of every schtasks run, so such a run must have at least one.
  for (const auto& run : runner.requests)
    all.push_back(is_powershell(run) ? "powershell" : "schtasks " + run.args.front());
  return all;
}

class AutostartWithFakes : public ::testing::Test {
 protected:
  AutostartWithFakes() { paths_.program = std::string(kProgramWithBlank); }
  // Answers the query with `query_code` and every other run with `change_code`.
  // PowerShell runs answer `mend_code`.
  void exit_codes(std::int32_t query_code, std::int32_t change_code, std::int32_t mend_code = 0) {
    // Captures the codes by value, because the runner calls this after exit_codes has returned.
    runner_.respond = [=](const ProcessRequest& request) -> Result<ProcessOutput> {
      if (is_powershell(request)) return exited(mend_code);
      return exited(request.args.front() == "/Query" ? query_code : change_code);
    };
  }
  // Its request list grows over a whole test, so a test that counts runs a second time clears the
  // list first.
  FakeProcessRunner runner_;
  TempPaths paths_;
};

TEST_F(AutostartWithFakes, CreateQuotesTheProgramPathAndThenMendsTheSettings) {
  ASSERT_TRUE(set_windows_autostart_blocking(runner_, paths_, true));
  // Equality with a single list also shows that creation makes no query beforehand.
  EXPECT_EQ(args_of(runner_), std::vector<Argv>{kCreateWithBlank});
  ASSERT_EQ(programs_of(runner_), (std::vector<std::string>{"schtasks /Create", "powershell"}));
  // The assertion above guarantees that a second run exists before it is indexed.
  const auto& mend = runner_.requests[1];
  EXPECT_EQ(mend.args, (Argv{"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command",
                             golden("autostart-task-settings")}));
  EXPECT_TRUE(mend.hide_window);
}

TEST_F(AutostartWithFakes, AFailedMendAnswersAsAFailedCreation) {
  // Creation succeeds with 0 and only the mend answers 1, so the code in the text below is the
  // mend's.
  exit_codes(0, 0, 1);
  EXPECT_EQ(create_autostart_task(runner_, paths_),
            Status(fail("Windows не разрешила создать задачу автозапуска (код 1). "
                        "Запустите Nerolan с правами администратора.")));
  EXPECT_EQ(programs_of(runner_), (std::vector<std::string>{"schtasks /Create", "powershell"}));

  // Here PowerShell cannot be started at all, which gives the same text as a scheduler that cannot
  // be started.
  runner_.respond = [](const ProcessRequest& request) -> Result<ProcessOutput> {
    if (is_powershell(request)) return fail("No such file");
    return exited(0);
  };
  EXPECT_EQ(create_autostart_task(runner_, paths_),
            Status(fail("Не удалось запустить Планировщик заданий Windows: No such file")));

  // A refused creation is not mended.
  runner_.requests.clear();
  // The mend would answer 0, but the refused creation ends the work before PowerShell is reached.
  exit_codes(0, 1, 0);
  EXPECT_FALSE(create_autostart_task(runner_, paths_));
  EXPECT_EQ(programs_of(runner_), std::vector<std::string>{"schtasks /Create"});
}

TEST_F(AutostartWithFakes, DeleteQueriesFirstAndSkipsAMissingTask) {
  exit_codes(0, 0);
  ASSERT_TRUE(set_windows_autostart_blocking(runner_, paths_, false));
  EXPECT_EQ(args_of(runner_), (std::vector<Argv>{kQuery, kDelete}));

  runner_.requests.clear();
  // Query code 1 means there is no task, so switching off succeeds after the query alone.
  exit_codes(1, 0);
  ASSERT_TRUE(set_windows_autostart_blocking(runner_, paths_, false));
  EXPECT_EQ(args_of(runner_), std::vector<Argv>{kQuery});
}

TEST_F(AutostartWithFakes, QueryAnswersOnlyExitCodeZeroAsTrue) {
  exit_codes(0, 0);
  EXPECT_TRUE(query_autostart_task(runner_));
  exit_codes(1, 0);
  EXPECT_FALSE(query_autostart_task(runner_));
  // A query that cannot even be started also counts as no task, rather than as an error.
  runner_.respond = [](const ProcessRequest&) -> Result<ProcessOutput> { return fail("No such file"); };
  EXPECT_FALSE(query_autostart_task(runner_));
  EXPECT_TRUE(set_windows_autostart_blocking(runner_, paths_, false));  // nothing to delete
}

TEST_F(AutostartWithFakes, FailuresHaveTheirTexts) {
  exit_codes(0, 1);
  EXPECT_EQ(create_autostart_task(runner_, paths_),
            Status(fail("Windows не разрешила создать задачу автозапуска (код 1). "
                        "Запустите Nerolan с правами администратора.")));
  // The query answers 0, so the code in the text can only come from the deletion. The negative
  // value must be printed with its sign.
  exit_codes(0, -1073741510);
  EXPECT_EQ(delete_autostart_task(runner_),
            Status(fail("Windows не разрешила удалить задачу автозапуска (код -1073741510).")));

  runner_.respond = [](const ProcessRequest&) -> Result<ProcessOutput> { return fail("No such file"); };
  EXPECT_EQ(create_autostart_task(runner_, paths_),
            Status(fail("Не удалось запустить Планировщик заданий Windows: No such file")));

  // The query has to succeed here; if it failed too, deletion would end early as nothing to delete
  // and the start error would never show.
  runner_.respond = [](const ProcessRequest& request) -> Result<ProcessOutput> {
    if (request.args.front() == "/Query") return exited(0);
    return fail("Permission denied");
  };
  EXPECT_EQ(delete_autostart_task(runner_),
            Status(fail("Не удалось запустить Планировщик заданий Windows: Permission denied")));

  TempPaths no_path;
  // The path is resolved before any process is started, so a failure there leaves the request list
  // empty.
  no_path.program = fail("gone");
  runner_.requests.clear();
  EXPECT_EQ(create_autostart_task(runner_, no_path), Status(fail("Не удалось определить путь Nerolan: gone")));
  EXPECT_TRUE(runner_.requests.empty());
}

// The real process runner against tests/standins/schtasks.exe.
class AutostartWithStandIn : public ::testing::Test {
 protected:
  AutostartWithStandIn() { paths_.program = std::string(kProgramWithBlank); }
  std::vector<Argv> logged() const {
    std::vector<Argv> all;
    std::istringstream lines(dir_.read("schtasks.log"));
    for (std::string line; std::getline(lines, line);) all.push_back(nlohmann::json::parse(line).get<Argv>());
    return all;
  }

  // Declared before the environment members, since members are initialized in declaration order
  // and several of those take their file names from it.
  TempDir dir_;
  // Reads the state file anew on each call. Without an entry for the task the result is null, not
  // an exception.
  nlohmann::json task() const { return nlohmann::json::parse(dir_.read("tasks.json"))["Nerolan"]; }

  ScopedEnv path_{"PATH", std::string(NEROLAN_STANDINS_DIR) + ":/usr/bin:/bin"};
  ScopedEnv state_{"NEROLAN_SCHTASKS_STATE", dir_.file("tasks.json")};
  ScopedEnv log_{"NEROLAN_SCHTASKS_LOG", dir_.file("schtasks.log")};
  // Denial and scenario start without a value; a test that needs one sets it in its own scope.
  ScopedEnv deny_{"NEROLAN_SCHTASKS_DENY", std::nullopt};
  ScopedEnv scenario_{"NEROLAN_PS_SCENARIO", std::nullopt};
  ScopedEnv ps_log_{"NEROLAN_PS_LOG", dir_.file("ps")};
  posix::ProcessRunnerImpl runner_;
  TempPaths paths_;
};

TEST_F(AutostartWithStandIn, CreateQueryDeleteCycle) {
  EXPECT_FALSE(query_autostart_task(runner_));
  ASSERT_TRUE(set_windows_autostart_blocking(runner_, paths_, true));
  ASSERT_TRUE(set_windows_autostart_blocking(runner_, paths_, true));  // replaces the task
  EXPECT_TRUE(query_autostart_task(runner_));
  EXPECT_EQ(task()["action"], "\"/opt/Nerolan App/nerolan\"");
  EXPECT_EQ(task()["settings"], (nlohmann::json{{"DisallowStartIfOnBatteries", false},
                                                {"StopIfGoingOnBatteries", false},
                                                {"ExecutionTimeLimit", "PT0S"},
                                                {"TriggerDelay", "PT10S"}}));
  ASSERT_TRUE(set_windows_autostart_blocking(runner_, paths_, false));
  EXPECT_FALSE(query_autostart_task(runner_));
  ASSERT_TRUE(set_windows_autostart_blocking(runner_, paths_, false));  // nothing left to delete

  // In order: the first query, two creations, a query, the query and deletion of switching off, a
  // query, and the lone query of switching off again. The mends are absent because PowerShell
  // writes to its own log.
  EXPECT_EQ(logged(), (std::vector<Argv>{kQuery, kCreateWithBlank, kCreateWithBlank, kQuery, kQuery, kDelete,
                                         kQuery, kQuery}));
}

TEST_F(AutostartWithStandIn, RefusalGivesTheExitCodeText) {
  ScopedEnv deny("NEROLAN_SCHTASKS_DENY", "1");
  EXPECT_EQ(create_autostart_task(runner_, paths_),
            Status(fail("Windows не разрешила создать задачу автозапуска (код 1). "
                        "Запустите Nerolan с правами администратора.")));
  // The refused creation must leave no task behind.
  EXPECT_FALSE(query_autostart_task(runner_));
}

TEST_F(AutostartWithStandIn, AMendRefusedByPowerShellLeavesTheTaskWithItsDefaults) {
  dir_.write("scenario.json", R"([{"match": "Set-ScheduledTask", "stderr": "Access is denied.", "exit": 1}])");
  ScopedEnv scenario("NEROLAN_PS_SCENARIO", dir_.file("scenario.json"));
  EXPECT_EQ(create_autostart_task(runner_, paths_),
            Status(fail("Windows не разрешила создать задачу автозапуска (код 1). "
                        "Запустите Nerolan с правами администратора.")));
  // Creation is not rolled back when the mend fails: the caller gets an error although the task
  // exists.
  EXPECT_TRUE(query_autostart_task(runner_));
  // This relies on the query above, since a missing task would have no settings either.
  EXPECT_FALSE(task().contains("settings"));
  // The script reached PowerShell unchanged, so the failure came from its answer and not from a
  // damaged command line.
  EXPECT_EQ(dir_.read("ps/0001.ps1"), golden("autostart-task-settings"));
}

}  // namespace
}  // namespace nerolan
