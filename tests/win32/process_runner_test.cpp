#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <thread>

#include "core/powershell.h"
#include "platform/win32/win32_platform.h"
#include "support.h"

namespace nerolan::win32 {
namespace {

using testing::child_path;
using testing::split_nul;

std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

class ProcessRunnerTest : public ::testing::Test {
 protected:
  Result<ProcessOutput> run_child(std::vector<std::string> args) {
    return runner_.run({child_path(), std::move(args), true});
  }

  ProcessRunnerImpl runner_;
};

TEST_F(ProcessRunnerTest, ExitCodesArriveAsSigned32BitNumbers) {
  const std::vector<std::pair<std::string, std::int32_t>> cases = {
      {"0", 0},
      {"1", 1},
      {"42", 42},
      {"2147483647", std::numeric_limits<std::int32_t>::max()},
      {"2147483648", std::numeric_limits<std::int32_t>::min()},
      {"3221225477", -1073741819},  // 0xC0000005, an access violation
      {"4294967295", -1},
  };
  for (const auto& [code, expected] : cases) {
    auto result = run_child({"exit", code});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->exit_code, expected) << "exit " << code;
  }
}

TEST_F(ProcessRunnerTest, BothOutputsArriveByteForByteAndStdinIsEmpty) {
  const std::string out("caf\xc3\xa9\r\nline\n\0\xff", 14);
  const std::string err("warn\x80\r\n", 7);
  auto result = run_child({"out", hex(out), "err", hex(err), "read-stdin", "exit", "3"});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->out, out + "stdin:0");
  EXPECT_EQ(result->err, err);
  EXPECT_EQ(result->exit_code, 3);
}

TEST_F(ProcessRunnerTest, LargeOutputsOnBothPipesAreReadTogether) {
  // Far beyond a pipe's buffer on both outputs, written in turns: reading one pipe to its
  // end before the other would leave the child blocked on the second.
  constexpr std::size_t kSize = 3 * 1024 * 1024 + 17;
  auto result = run_child({"fill", std::to_string(kSize)});
  ASSERT_TRUE(result) << result.error();
  std::string out(kSize, '\0');
  std::string err(kSize, '\0');
  for (std::size_t i = 0; i < kSize; ++i) {
    out[i] = static_cast<char>('a' + i % 26);
    err[i] = static_cast<char>('A' + i % 26);
  }
  EXPECT_EQ(result->out.size(), kSize);
  EXPECT_EQ(result->err.size(), kSize);
  EXPECT_TRUE(result->out == out) << "standard output differs";
  EXPECT_TRUE(result->err == err) << "standard error differs";
  EXPECT_EQ(result->exit_code, 0);
}

TEST_F(ProcessRunnerTest, ArgumentsArriveUnchangedThroughBothSplitters) {
  const std::vector<std::string> args = {
      "",
      "plain",
      "two words",
      "tab\there",
      "new\nline",
      "quote\"inside",
      "\"",
      "\"\"",
      "back\\slash",
      "\\\\server\\share\\",
      "a\\\\\"b",
      "\\\"",
      "ends with blank\\",
      "кириллица и пробел",
      "emoji \xf0\x9f\x98\x80",
      "%PATH% ^&|<>() 'single' $env:TEMP `tick",
      "Write-Output 'a b'; exit 3",
      "",
      "trailing\\",
  };
  // The C runtime's splitting (most programs) and CommandLineToArgvW (.NET programs such as PowerShell).
  for (const std::string splitter : {"argv", "shell-argv"}) {
    std::vector<std::string> request = {splitter};
    request.insert(request.end(), args.begin(), args.end());
    auto result = run_child(request);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(split_nul(result->out), args) << splitter;
  }
}

TEST_F(ProcessRunnerTest, FindsAProgramByBareNameThroughTheSystemSearch) {
  // The program's own folder comes first in the search, and ".exe" is added.
  auto result = runner_.run({testing::kChildName, {"exit", "7"}, true});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->exit_code, 7);
}

TEST_F(ProcessRunnerTest, RunsAProgramWhosePathHoldsBlanks) {
  testing::TempFolder folder(L" with blanks");
  const auto copy = folder.path() / L"child copy.exe";
  std::filesystem::copy_file(testing::program_folder() / L"nerolan_test_child.exe", copy);
  auto result = runner_.run({testing::utf8_path(copy), {"argv", "one", "two three"}, true});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(split_nul(result->out), (std::vector<std::string>{"one", "two three"}));
}

TEST_F(ProcessRunnerTest, AHiddenChildGetsAConsoleOfItsOwn) {
  // CREATE_NO_WINDOW gives the child a console without a window, shared with nobody;
  // without it the child would share ours, or (under Wine, with none to share) have none.
  auto hidden = runner_.run({child_path(), {"console"}, true});
  ASSERT_TRUE(hidden) << hidden.error();
  EXPECT_EQ(hidden->out, "1");
}

TEST_F(ProcessRunnerTest, AProgramThatCannotStartAnswersTheSystemsText) {
  auto result = runner_.run({"nerolan-no-such-program", {"-NoProfile"}, true});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), system_error_text(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(result.error().empty());
}

TEST_F(ProcessRunnerTest, AnArgumentThatIsNotUtf8IsRefusedBeforeStarting) {
  for (const std::string& bad : {std::string("\xff"), std::string("nul\0inside", 10)}) {
    auto result = run_child({"argv", bad});
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find(child_path()), std::string::npos) << result.error();
  }
}

TEST_F(ProcessRunnerTest, TheChildInheritsOnlyItsStandardHandles) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle semaphore(::CreateSemaphoreW(&inheritable, 5, 100, nullptr));
  ASSERT_TRUE(semaphore);
  const auto value = std::to_string(reinterpret_cast<std::uintptr_t>(semaphore.get()));
  auto result = run_child({"semaphore", value});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->out, "absent");
}

TEST_F(ProcessRunnerTest, AnswersOnceTheChildEndsEvenIfItsOwnChildHoldsThePipes) {
  // The child starts a process that sleeps 20 s holding the write ends of both pipes,
  // then ends. Waiting for the pipes to close would wait for that process.
  auto result = run_child({"out", hex("started "), "orphan"});
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(result->out.rfind("started ", 0), 0u) << result->out;
  const auto pid = static_cast<DWORD>(std::stoul(result->out.substr(8)));
  Handle orphan(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
  ASSERT_TRUE(orphan);
  EXPECT_EQ(::WaitForSingleObject(orphan.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT))
      << "the runner waited for the grandchild";
  ::TerminateProcess(orphan.get(), 0);
}

TEST_F(ProcessRunnerTest, ConcurrentRunsKeepTheirOutputsApart) {
  constexpr int kRuns = 4;
  std::vector<Result<ProcessOutput>> results(kRuns, fail("not run"));
  std::vector<std::thread> threads;
  for (int i = 0; i < kRuns; ++i) {
    threads.emplace_back([&, i] {
      ProcessRunnerImpl runner;
      results[i] = runner.run({child_path(), {"out", hex("run " + std::to_string(i)), "fill", "300000"}, true});
    });
  }
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < kRuns; ++i) {
    ASSERT_TRUE(results[i]) << results[i].error();
    EXPECT_EQ(results[i]->out.substr(0, 5), "run " + std::to_string(i));
    EXPECT_EQ(results[i]->out.size(), 5 + 300000u);
    EXPECT_EQ(results[i]->err.size(), 300000u);
  }
}

TEST(PowerShellThroughTheWindowsRunner, IsFoundByNameAndItsOutputTaken) {
  // Wine's powershell.exe is a stand-in that runs nothing and succeeds, so the script is one
  // whose answer is the same either way: what counts is that the program search finds it.
  ProcessRunnerImpl runner;
  EXPECT_EQ(run_powershell(runner, "Проверка", "exit 0"), std::string(""));
}

}  // namespace
}  // namespace nerolan::win32

namespace nerolan::win32 {
namespace {

// Makes `folder` the current folder for the lifetime of the object.
class CurrentFolder {
 public:
  explicit CurrentFolder(const std::filesystem::path& folder) : earlier_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~CurrentFolder() { std::filesystem::current_path(earlier_); }

 private:
  std::filesystem::path earlier_;
};

// Sets PATH for the lifetime of the object.
class PathVariable {
 public:
  explicit PathVariable(const std::wstring& value) {
    wchar_t buffer[32767];
    const DWORD length = ::GetEnvironmentVariableW(L"PATH", buffer, 32767);
    earlier_.assign(buffer, length);
    ::SetEnvironmentVariableW(L"PATH", value.c_str());
  }
  ~PathVariable() { ::SetEnvironmentVariableW(L"PATH", earlier_.c_str()); }

 private:
  std::wstring earlier_;
};

// The stand-in child under another name in a fresh folder.
void plant_child(const testing::TempFolder& folder, const std::wstring& name) {
  std::filesystem::copy_file(testing::program_folder() / L"nerolan_test_child.exe", folder.path() / name);
}

TEST(ProgramSearch, AProgramInTheCurrentFolderNeverRunsInPlaceOfTheSystems) {
  // The planted copy would end with code 7; the system's powershell.exe (Wine's stand-in
  // runs nothing) ends with 0.
  testing::TempFolder folder;
  plant_child(folder, L"powershell.exe");
  CurrentFolder current(folder.path());
  ProcessRunnerImpl runner;
  for (const std::string name : {"powershell", "powershell.exe"}) {
    auto result = runner.run({name, {"exit", "7"}, true});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->exit_code, 0) << name << " ran from the current folder";
  }
}

TEST(ProgramSearch, AProgramOnlyInTheCurrentFolderIsNotFound) {
  testing::TempFolder folder;
  plant_child(folder, L"nerolan-planted.exe");
  CurrentFolder current(folder.path());
  auto result = ProcessRunnerImpl().run({"nerolan-planted", {"exit", "7"}, true});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), system_error_text(ERROR_FILE_NOT_FOUND));
  // Named with its folder, it runs: only the search skips the current folder.
  auto explicit_path = ProcessRunnerImpl().run({".\\nerolan-planted", {"exit", "7"}, true});
  ASSERT_TRUE(explicit_path) << explicit_path.error();
  EXPECT_EQ(explicit_path->exit_code, 7);
}

TEST(ProgramSearch, PathIsNeverSearched) {
  // The program runs elevated: a folder on PATH may be the user's to write.
  testing::TempFolder on_path;
  plant_child(on_path, L"nerolan-on-path.exe");
  PathVariable path(on_path.path().wstring() + L";" + std::wstring(_wgetenv(L"PATH")));
  auto result = ProcessRunnerImpl().run({"nerolan-on-path", {"exit", "5"}, true});
  ASSERT_FALSE(result) << "ran from PATH with exit code " << result->exit_code;
  EXPECT_EQ(result.error(), system_error_text(ERROR_FILE_NOT_FOUND));
}

// A folder standing for the system folder, holding the stand-in child at the system's
// places of PowerShell and schtasks.exe.
class SystemPrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(system_.path() / L"WindowsPowerShell" / L"v1.0");
    for (const auto& place : {system_.path() / L"WindowsPowerShell" / L"v1.0" / L"powershell.exe",
                              system_.path() / L"schtasks.exe"})
      std::filesystem::copy_file(testing::program_folder() / L"nerolan_test_child.exe", place);
  }

  testing::TempFolder system_;
};

TEST_F(SystemPrograms, RunFromTheirPlaceUnderTheSystemFolderWhateverElseIsPlanted) {
  // Copies under the same names in the current folder, first on PATH and (for PowerShell)
  // directly in the system folder must all be passed over.
  testing::TempFolder planted;
  plant_child(planted, L"powershell.exe");
  plant_child(planted, L"schtasks.exe");
  std::filesystem::copy_file(testing::program_folder() / L"nerolan_test_child.exe",
                             system_.path() / L"powershell.exe");
  CurrentFolder current(planted.path());
  PathVariable path(planted.path().wstring() + L";" + std::wstring(_wgetenv(L"PATH")));
  const auto powershell = system_.path() / L"WindowsPowerShell" / L"v1.0" / L"powershell.exe";
  const auto schtasks = system_.path() / L"schtasks.exe";
  const std::pair<std::string, std::filesystem::path> cases[] = {
      {"powershell.exe", powershell}, {"powershell", powershell}, {"PowerShell.EXE", powershell},
      {"schtasks.exe", schtasks},     {"schtasks", schtasks},     {"SCHTASKS.exe", schtasks},
  };
  ProcessRunnerImpl runner(system_.path().wstring());
  for (const auto& [name, expected] : cases) {
    auto result = runner.run({name, {"self"}, true});
    ASSERT_TRUE(result) << name << ": " << result.error();
    EXPECT_EQ(result->out, testing::utf8_path(expected)) << name;
  }
}

TEST_F(SystemPrograms, AreNotLookedForElsewhereWhenMissingThere) {
  std::filesystem::remove(system_.path() / L"schtasks.exe");
  testing::TempFolder planted;
  plant_child(planted, L"schtasks.exe");
  PathVariable path(planted.path().wstring() + L";" + std::wstring(_wgetenv(L"PATH")));
  auto result = ProcessRunnerImpl(system_.path().wstring()).run({"schtasks.exe", {"self"}, true});
  ASSERT_FALSE(result) << "ran " << result->out;
}

TEST(SystemProgramsOfTheSystem, PowerShellIsTheOneUnderGetSystemDirectory) {
  // Without a folder of the test's, the runner takes the system's: Wine's powershell.exe
  // stub runs nothing and prints nothing, while the planted child on PATH would print its path.
  testing::TempFolder planted;
  plant_child(planted, L"powershell.exe");
  PathVariable path(planted.path().wstring() + L";" + std::wstring(_wgetenv(L"PATH")));
  wchar_t system[MAX_PATH];
  const UINT length = ::GetSystemDirectoryW(system, MAX_PATH);
  ASSERT_GT(length, 0u);
  ASSERT_TRUE(std::filesystem::exists(std::filesystem::path(std::wstring(system, length)) / L"WindowsPowerShell" /
                                      L"v1.0" / L"powershell.exe"));
  auto result = ProcessRunnerImpl().run({"powershell.exe", {"self"}, true});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->out, "");
}

}  // namespace
}  // namespace nerolan::win32
