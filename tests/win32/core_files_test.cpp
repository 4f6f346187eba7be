// The core's own file reads, removals and log cuts, through Windows paths whose folder names lie
// outside the ANSI code page (a user name in Cyrillic, say).

#include <gtest/gtest.h>

#include "core/core_log.h"
#include "core/routes.h"
#include "core/xray_process.h"
#include "platform/win32/win32_platform.h"
#include "support.h"

namespace nerolan::win32 {
namespace {

using testing::TempFolder;

// The real Windows paths, with both folders moved into a test folder.
class TestFolderPaths final : public Paths {
 public:
  // Both folders are the same test folder, so the logs, the driver and the state file all lie side
  // by side there, while writes and shared opens still go through the real Windows code.
  explicit TestFolderPaths(std::string folder) : folder_(std::move(folder)) {}
  Result<std::string> app_data_dir() override { return folder_; }
  Result<std::string> resource_dir() override { return folder_; }
  Result<std::string> program_path() override { return real_.program_path(); }
  char separator() const override { return real_.separator(); }
  Status write_file_atomic(const std::string& path, std::string_view bytes, bool owner_only) override {
    return real_.write_file_atomic(path, bytes, owner_only);
  }
  Result<std::unique_ptr<SharedLogFile>> open_shared_log(const std::string& path) override {
    return real_.open_shared_log(path);
  }

 private:
  std::string folder_;
  PathsImpl real_;
};

class CoreFilesTest : public ::testing::Test {
 protected:
  void write(const std::wstring& name, const std::string& bytes) {
    ASSERT_TRUE(paths_.write_file_atomic(folder_.utf8(name), bytes, false));
  }

  // Must stay ahead of paths_: members are built in the order of declaration, and paths_ takes its
  // folder from here.
  TempFolder folder_{L" Пользователь"};
  TestFolderPaths paths_{testing::utf8_path(folder_.path())};
  ProcessRunnerImpl processes_;
  CompanionLauncherImpl companions_;
  SteadyClock clock_;
  ThreadSleeper sleeper_;
  InterfaceTableImpl interfaces_;
  ResolverImpl resolver_;
  CredentialStoreImpl credentials_;
  HttpClientImpl http_;
  TcpConnectorImpl tcp_;
  // Comes last because it is put together from the members above it.
  Platform platform_{processes_, companions_, paths_, clock_,  sleeper_,
                     interfaces_, resolver_,  credentials_, http_, tcp_};
};

TEST_F(CoreFilesTest, TheErrorLogIsFoundAndRead) {
  write(L"xray-error.log", "first\r\nsecond\r\n");
  // The read turns CRLF into LF and drops the final line break.
  EXPECT_EQ(xray_error_log(platform_), "first\nsecond");
}

TEST_F(CoreFilesTest, TheTunDriverIsFound) {
  // Asked first with the folder still empty, so the later success can only come from the file
  // written in between. Two bytes are enough for it, so the check does not need a loadable
  // library.
  EXPECT_FALSE(check_wintun(platform_));
  write(L"wintun.dll", "MZ");
  auto found = check_wintun(platform_);
  EXPECT_TRUE(found) << found.error();
}

TEST_F(CoreFilesTest, RemovingRoutesDeletesTheStateFile) {
  // Wine's powershell.exe does nothing and succeeds; the state file must go all the same.
  write(L"nerolan-routes.json", route_state_text({{{"203.0.113.7/32", 4, "192.168.1.1"}}, {}, {}}));
  ASSERT_TRUE(remove_routes(platform_));
  // An empty folder shows two things: the state file is gone, and the atomic write left no helper
  // file behind.
  EXPECT_EQ(folder_.names(), std::vector<std::wstring>{});
}

TEST_F(CoreFilesTest, ALogTheCoreHoldsOpenIsCutAndTheCoreGoesOnAfterTheKeptEnd) {
  // The core's own opening of a log (Go's os.OpenFile with O_APPEND|O_WRONLY|O_CREATE): appending
  // only, reading and writing shared.
  const std::string log = folder_.utf8(L"xray-error.log");
  // The handle stays open through both cuts. It does not share deletion, so the log cannot be
  // replaced by a new file under the same name and has to be shortened in place. With
  // FILE_APPEND_DATA but not FILE_WRITE_DATA, each write lands at the current end of the file,
  // wherever a cut has moved it.
  Handle core(::CreateFileW((folder_.path() / L"xray-error.log").c_str(),
                            FILE_APPEND_DATA | FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA | STANDARD_RIGHTS_WRITE | SYNCHRONIZE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(core);
  const auto write_line = [&](const std::string& line) {
    DWORD wrote = 0;
    ASSERT_TRUE(::WriteFile(core.get(), line.data(), static_cast<DWORD>(line.size()), &wrote, nullptr));
  };
  for (int i = 100; i < 200; ++i) write_line("line " + std::to_string(i) + "\n");

  // The 900 bytes are above 500, and the 27 bytes kept are exactly the last three lines of 9.
  auto cut = cut_log(paths_, log, {500, 27});
  ASSERT_TRUE(cut) << cut.error();
  // The outer result tells of failure, the inner one whether there is a cut to describe; both must
  // hold before kept and end are read.
  ASSERT_TRUE(*cut);
  EXPECT_EQ((*cut)->kept, "line 197\nline 198\nline 199\n");
  EXPECT_EQ((*cut)->end, 27u);
  // Lands at offset 27, straight after the kept lines, and not at the old offset 900.
  write_line("line 200\n");
  EXPECT_EQ(testing::read_bytes(folder_.path() / L"xray-error.log"), "line 197\nline 198\nline 199\nline 200\n");

  ASSERT_TRUE(empty_log(paths_, log));
  write_line("next connection\n");
  EXPECT_EQ(testing::read_bytes(folder_.path() / L"xray-error.log"), "next connection\n");
}

TEST_F(CoreFilesTest, ALogNameGivenToAFolderOrASecondNameIsNeverCutThrough) {
  write(L"precious", std::string(100, 'p'));
  // Both names now lead to the same bytes, so emptying the log name would empty "precious" too.
  ASSERT_TRUE(::CreateHardLinkW((folder_.path() / L"xray-error.log").c_str(), (folder_.path() / L"precious").c_str(), nullptr));
  std::filesystem::create_directory(folder_.path() / L"xray-access.log");
  for (const auto* name : {L"xray-error.log", L"xray-access.log"}) {
    auto emptied = empty_log(paths_, folder_.utf8(name));
    ASSERT_FALSE(emptied);
    EXPECT_EQ(emptied.error(), "not a regular file");
  }
  EXPECT_EQ(testing::read_bytes(folder_.path() / L"precious"), std::string(100, 'p'));
}

}  // namespace
}  // namespace nerolan::win32
