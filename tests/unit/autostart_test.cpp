// The logon task through schtasks.exe: exact argument lists, texts, and the whole cycle
// against the stand-in schtasks.exe.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/autostart.h"
#include "sys_fakes.h"

namespace nerolan {
namespace {

using Argv = std::vector<std::string>;

const Argv kQuery = {"/Query", "/TN", "Nerolan"};
const Argv kDelete = {"/Delete", "/TN", "Nerolan", "/F"};
const Argv kCreateWithBlank = {"/Create", "/TN", "Nerolan", "/TR", "\"/opt/Nerolan App/nerolan\"",
                               "/SC",     "ONLOGON", "/RL",   "HIGHEST", "/F"};

ProcessOutput exited(std::int32_t code) { return ProcessOutput{code, "", ""}; }

std::vector<Argv> args_of(const systest::FakeRunner& runner) {
  std::vector<Argv> all;
  for (const auto& run : runner.runs) {
    EXPECT_EQ(run.program, "schtasks.exe");
    EXPECT_FALSE(run.hide_window);  // the default creation flags
    all.push_back(run.args);
  }
  return all;
}

class AutostartWithFakes : public ::testing::Test {
 protected:
  // Answers the query with `query_code` and every other run with `change_code`.
  void exit_codes(std::int32_t query_code, std::int32_t change_code) {
    runner_.respond = [=](const ProcessRequest& request) -> Result<ProcessOutput> {
      return exited(request.args.front() == "/Query" ? query_code : change_code);
    };
  }
  systest::FakeRunner runner_;
  systest::TempPaths paths_{"/nonexistent"};
};

TEST_F(AutostartWithFakes, CreateQuotesTheProgramPathAsOneArgument) {
  ASSERT_TRUE(set_windows_autostart_blocking(runner_, paths_, true));
  EXPECT_EQ(args_of(runner_), std::vector<Argv>{kCreateWithBlank});
}

TEST_F(AutostartWithFakes, DeleteQueriesFirstAndSkipsAMissingTask) {
  exit_codes(0, 0);
  ASSERT_TRUE(set_windows_autostart_blocking(runner_, paths_, false));
  EXPECT_EQ(args_of(runner_), (std::vector<Argv>{kQuery, kDelete}));

  runner_.runs.clear();
  exit_codes(1, 0);
  ASSERT_TRUE(set_windows_autostart_blocking(runner_, paths_, false));
  EXPECT_EQ(args_of(runner_), std::vector<Argv>{kQuery});
}

TEST_F(AutostartWithFakes, QueryAnswersOnlyExitCodeZeroAsTrue) {
  exit_codes(0, 0);
  EXPECT_TRUE(query_autostart_task(runner_));
  exit_codes(1, 0);
  EXPECT_FALSE(query_autostart_task(runner_));
  runner_.respond = [](const ProcessRequest&) -> Result<ProcessOutput> { return fail("No such file"); };
  EXPECT_FALSE(query_autostart_task(runner_));
  EXPECT_TRUE(set_windows_autostart_blocking(runner_, paths_, false));  // nothing to delete
}

TEST_F(AutostartWithFakes, FailuresHaveTheirTexts) {
  exit_codes(0, 1);
  EXPECT_EQ(create_autostart_task(runner_, paths_),
            Status(fail("Windows не разрешила создать задачу автозапуска (код 1). "
                        "Запустите Nerolan с правами администратора.")));
  exit_codes(0, -1073741510);
  EXPECT_EQ(delete_autostart_task(runner_),
            Status(fail("Windows не разрешила удалить задачу автозапуска (код -1073741510).")));

  runner_.respond = [](const ProcessRequest&) -> Result<ProcessOutput> { return fail("No such file"); };
  EXPECT_EQ(create_autostart_task(runner_, paths_),
            Status(fail("Не удалось запустить Планировщик заданий Windows: No such file")));

  runner_.respond = [](const ProcessRequest& request) -> Result<ProcessOutput> {
    if (request.args.front() == "/Query") return exited(0);
    return fail("Permission denied");
  };
  EXPECT_EQ(delete_autostart_task(runner_),
            Status(fail("Не удалось запустить Планировщик заданий Windows: Permission denied")));

  class NoProgramPath final : public Paths {
   public:
    Result<std::string> app_data_dir() override { return fail("none"); }
    Result<std::string> resource_dir() override { return fail("none"); }
    Result<std::string> program_path() override { return fail("gone"); }
    char separator() const override { return '/'; }
    Status write_file_atomic(const std::string&, std::string_view, bool) override { return fail("none"); }
  } no_path;
  runner_.runs.clear();
  EXPECT_EQ(create_autostart_task(runner_, no_path), Status(fail("Не удалось определить путь Nerolan: gone")));
  EXPECT_TRUE(runner_.runs.empty());
}

// The real process runner against tests/standins/schtasks.exe.
class AutostartWithStandIn : public ::testing::Test {
 protected:
  std::vector<Argv> logged() const {
    std::vector<Argv> all;
    std::istringstream lines(systest::read_file(dir_.file("schtasks.log")));
    for (std::string line; std::getline(lines, line);) all.push_back(nlohmann::json::parse(line).get<Argv>());
    return all;
  }

  systest::TempDir dir_;
  systest::ScopedEnv path_{"PATH", std::string(NEROLAN_STANDINS_DIR) + ":/usr/bin:/bin"};
  systest::ScopedEnv state_{"NEROLAN_SCHTASKS_STATE", dir_.file("tasks.json")};
  systest::ScopedEnv log_{"NEROLAN_SCHTASKS_LOG", dir_.file("schtasks.log")};
  systest::ScopedEnv deny_{"NEROLAN_SCHTASKS_DENY", std::nullopt};
  posix::ProcessRunnerImpl runner_;
  systest::TempPaths paths_{dir_.path().string()};
};

TEST_F(AutostartWithStandIn, CreateQueryDeleteCycle) {
  EXPECT_FALSE(query_autostart_task(runner_));
  ASSERT_TRUE(set_windows_autostart_blocking(runner_, paths_, true));
  ASSERT_TRUE(set_windows_autostart_blocking(runner_, paths_, true));  // replaces the task
  EXPECT_TRUE(query_autostart_task(runner_));
  const auto tasks = nlohmann::json::parse(systest::read_file(dir_.file("tasks.json")));
  EXPECT_EQ(tasks["Nerolan"]["action"], "\"/opt/Nerolan App/nerolan\"");
  ASSERT_TRUE(set_windows_autostart_blocking(runner_, paths_, false));
  EXPECT_FALSE(query_autostart_task(runner_));
  ASSERT_TRUE(set_windows_autostart_blocking(runner_, paths_, false));  // nothing left to delete

  EXPECT_EQ(logged(), (std::vector<Argv>{kQuery, kCreateWithBlank, kCreateWithBlank, kQuery, kQuery, kDelete,
                                         kQuery, kQuery}));
}

TEST_F(AutostartWithStandIn, RefusalGivesTheExitCodeText) {
  systest::ScopedEnv deny("NEROLAN_SCHTASKS_DENY", "1");
  EXPECT_EQ(create_autostart_task(runner_, paths_),
            Status(fail("Windows не разрешила создать задачу автозапуска (код 1). "
                        "Запустите Nerolan с правами администратора.")));
  EXPECT_FALSE(query_autostart_task(runner_));
}

}  // namespace
}  // namespace nerolan
