// Files of the data folder are read only as regular files of bounded size, and on Linux the
// folder and its state files are the user's own.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "core/connection_files.h"
#include "core/kill_switch.h"
#include "core/kill_switch_state.h"
#include "core/routes.h"
#include "core/xray_process.h"
#include "platform/posix/posix_platform.h"
#include "unit/fakes/fake_platform.h"
#include "unit/fakes/temp_dir.h"

namespace nerolan {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

// What a hostile or broken entry of the data folder can be.
struct Entry {
  // The error log test compares this text to pick out the oversized entry, so renaming that one
  // changes which branch runs there.
  const char* name;
  // Makes the entry at a path that must still be free, since mkfifo and create_symlink both fail
  // on an existing name.
  std::function<void(const std::string& path)> make;
  const char* error;  // the reason a whole-file read gives
};

// The oversized file is a single byte past kFileReadLimit. Its reason spells the limit out as a
// number, so changing the constant means changing this text too.
const Entry kEntries[] = {
    {"fifo", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "not a regular file"},
    {"link to /dev/zero", [](const std::string& path) { fs::create_symlink("/dev/zero", path); }, "not a regular file"},
    {"oversized file",
     [](const std::string& path) { std::ofstream(path, std::ios::binary) << std::string(kFileReadLimit + 1, '{'); },
     "file is larger than 1048576 bytes"},
};

// A fifo with no writer blocks a plain open for reading, and /dev/zero never ends. A reader that
// lost its check would therefore hang this test rather than fail it.
TEST(BoundedReads, RefuseWhatIsNotASmallRegularFileWithoutWaiting) {
  testing::TempDir dir;
  for (const auto& entry : kEntries) {
    SCOPED_TRACE(entry.name);
    // The index (0, 1, 2) serves as the file name because one entry's own name holds slashes. The
    // loop must take entries by reference, or the pointer difference would mean nothing.
    const std::string path = dir.file(std::to_string(&entry - kEntries));
    entry.make(path);
    EXPECT_EQ(read_whole_file(path).error(), entry.error);
    EXPECT_EQ(read_utf8_file(path).error(), entry.error);
  }
  const std::string small = dir.write("small", "{}\n").string();
  EXPECT_EQ(read_whole_file(small).value(), "{}\n");
  // The text is 3 bytes long, so a limit of 2 refuses it, and the reason names the limit passed
  // in, not the default one.
  EXPECT_EQ(read_whole_file(small, 2).error(), "file is larger than 2 bytes");
  // A link as such is not refused: what counts is the kind of file it leads to.
  fs::create_symlink(small, dir.file("link to small"));
  EXPECT_EQ(read_whole_file(dir.file("link to small")).value(), "{}\n");
}

TEST(BoundedReads, ATailIsTheLastWholeLinesWithinTheLimit) {
  testing::TempDir dir;
  const std::string path = dir.write("log", "first line\nsecond\nthird\n").string();
  EXPECT_EQ(read_file_tail(path, 100).value(), "first line\nsecond\nthird\n");
  // The file has 24 bytes, so a limit of 13 starts at byte 11, just after the first newline.
  // "second" is whole there and must not be dropped as a partial line.
  EXPECT_EQ(read_file_tail(path, 13).value(), "second\nthird\n");  // the window starts a line
  EXPECT_EQ(read_file_tail(path, 12).value(), "third\n");          // "econd\nthird\n" less its partial line
  const std::string huge = dir.file("huge");
  {
    std::ofstream out(huge, std::ios::binary);
    for (int i = 0; i < 100000; ++i) out << "log line number " << i << '\n';
  }
  // The last lines take 22 bytes each, so 1000 bytes begin in the middle of one. The 45 whole
  // lines after it make 990 bytes, and the prefix check below shows that the cut line was dropped.
  const auto tail = read_file_tail(huge, 1000);
  ASSERT_TRUE(tail);
  EXPECT_LE(tail->size(), 1000u);
  EXPECT_TRUE(tail->ends_with("log line number 99999\n"));
  EXPECT_TRUE(tail->starts_with("log line number "));
  ::mkfifo(dir.file("fifo").c_str(), 0600);
  EXPECT_EQ(read_file_tail(dir.file("fifo")).error(), "not a regular file");
}

TEST(DataFolderEntries, TheEmergencyResetRunsItsForcedStepsWhateverTheStateFileIs) {
  for (const auto& entry : kEntries) {
    SCOPED_TRACE(entry.name);
    testing::FakePlatform host;
    ASSERT_TRUE(host.paths.app_data_dir());
    const std::string state = host.paths.data_dir() + "/killswitch-state.json";
    entry.make(state);
    auto platform = host.platform();

    EXPECT_THAT(read_kill_switch_state(host.paths).error(),
                HasSubstr(std::string("Не удалось прочитать состояние Kill Switch: ") + entry.error));
    // The ordinary switch-off needs the saved state and gives up with the read's reason, while the
    // emergency reset below succeeds with the same file in place.
    EXPECT_THAT(set_kill_switch_blocking(platform, false, std::nullopt, std::nullopt).error(), HasSubstr(entry.error));
    ASSERT_TRUE(emergency_reset_kill_switch_blocking(platform));
    int allow_all = 0;
    // This goes over all scripts the host has run so far, those of the refused switch-off
    // included, so the total of 1 holds for both calls together.
    for (const auto& script : host.processes.scripts)
      allow_all += script.find("-DefaultOutboundAction Allow") != std::string::npos;
    EXPECT_EQ(allow_all, 1);
    // symlink_status looks at the entry itself, so a link left behind would be seen whatever its
    // target is.
    EXPECT_FALSE(fs::exists(fs::symlink_status(state)));
  }
}

TEST(DataFolderEntries, TheErrorLogAndTheRouteFileNeverHang) {
  for (const auto& entry : kEntries) {
    SCOPED_TRACE(entry.name);
    testing::FakePlatform host;
    ASSERT_TRUE(host.paths.app_data_dir());
    const std::string log = host.paths.data_dir() + "/xray-error.log";
    const std::string routes = host.paths.data_dir() + "/nerolan-routes.json";
    entry.make(log);
    entry.make(routes);
    auto platform = host.platform();

    const auto answer = xray_error_log(platform);
    if (std::string(entry.name) == "oversized file") {
      EXPECT_TRUE(answer);  // its last lines: a log may grow without bound
    } else {
      EXPECT_EQ(answer.error(), "Не удалось прочитать " + log + ": not a regular file");
    }
    ASSERT_TRUE(remove_routes(platform));  // an unreadable route file reads as no routes
    EXPECT_EQ(host.processes.scripts.size(), 1u);
    // The route list goes into the script as JSON on a line of its own, and here it is an empty
    // array.
    EXPECT_THAT(host.processes.scripts[0], HasSubstr("\n[]\n"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(routes)));
  }
}

TEST(DataFolderModes, TheFolderAndItsStateFilesAreTheUsersOwn) {
  testing::TempDir home;
  // Masks off the file type bits, leaving the permissions to compare. If stat fails, the zeroed
  // struct gives 0, which matches none of the expected modes.
  const auto mode = [](const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
  };
  {
    // The usual location; an existing folder left readable by an earlier version is tightened.
    testing::ScopedEnv no_override("NEROLAN_DATA_DIR", std::nullopt);
    testing::ScopedEnv data_home("XDG_DATA_HOME", home.file("share"));
    posix::PathsImpl paths;
    const auto dir = paths.app_data_dir();
    ASSERT_TRUE(dir);
    EXPECT_EQ(*dir, home.file("share") + "/com.nerolan.desktop");
    EXPECT_EQ(mode(*dir), 0700u);
    ::chmod(dir->c_str(), 0755);
    // Asking for the folder again is what brings 0755 back to 0700, so the mode is enforced on an
    // existing folder and not only when it is created.
    ASSERT_TRUE(paths.app_data_dir());
    EXPECT_EQ(mode(*dir), 0700u);
  }
  // The override names the data folder itself: the files are looked for directly in it, with no
  // com.nerolan.desktop below.
  testing::ScopedEnv data_dir("NEROLAN_DATA_DIR", home.file("data"));
  testing::FakePlatform host;
  posix::PathsImpl paths;
  auto platform = host.platform();
  // Only the paths are real, so files land on disk with their true modes while scripts still go to
  // the fake. The members are set by position and must keep the order Platform declares.
  Platform real{platform.processes, platform.companions, paths,           platform.clock, platform.sleeper,
                platform.interfaces, platform.resolver,  platform.credentials, platform.http, platform.tcp};
  host.resolver.add("vpn.example", {"203.0.113.7"});
  // The canned answer carries the same address that the resolver gives for vpn.example.
  host.processes.rules.push_back({"Write-Output", 0, "203.0.113.7/32|7|192.168.1.1"});

  ASSERT_TRUE(write_kill_switch_state(paths, KillSwitchBackup{{{"Public", "True", "Allow"}}, {"203.0.113.7"}}));
  // The route file comes out of these connect steps rather than a direct write, so they must
  // succeed before its mode can be checked.
  const auto addresses = connect_server_addresses(real, "vpn.example", 443);
  ASSERT_TRUE(addresses);
  ASSERT_TRUE(install_server_routes(real, *addresses));
  ASSERT_TRUE(write_kill_switch_wish(paths, true));
  ASSERT_TRUE(write_connected_server(paths, ConnectionServer{"Frankfurt", "vpn.example", 443}));
  EXPECT_EQ(mode(home.file("data")), 0700u);
  EXPECT_EQ(mode(home.file("data") + "/killswitch-state.json"), 0600u);
  EXPECT_EQ(mode(home.file("data") + "/nerolan-routes.json"), 0600u);
  EXPECT_EQ(mode(*paths.app_data_file(kKillSwitchWishFile)), 0600u);
  EXPECT_EQ(mode(*paths.app_data_file(kConnectedServerFile)), 0600u);
}

}  // namespace
}  // namespace nerolan
