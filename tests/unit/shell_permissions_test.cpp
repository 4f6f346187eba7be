/*
 * Builds a real folder tree with symbolic links for each gate test, sends requests through
 * check_plugin_request and compares the verdicts. The fixture's check helper fixes the first
 * request field to "main" and passes folders_ along, so a test changes the scope by editing
 * folders_ between calls. A grant carries the approved path, which some tests compare as well as
 * the verdict. The last two suites touch no disk: one runs URLs through is_openable_url and the
 * gate, the other tests is_below on plain strings.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "shell/permissions.h"
#include "unit/fakes/temp_dir.h"

namespace nerolan::shell {
namespace {

namespace fs = std::filesystem;

// A home with the three user folders, the application data folder, a folder outside
// every scope and a symbolic link from the desktop to the outside.
class PermissionGateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir : {"Desktop", "Downloads", "Documents/reports", "data/com.nerolan.desktop/logs", "outside"})
      fs::create_directories(root_ / dir);
    // Desktop/escape/x.csv reads as a path below Desktop but resolves to outside/x.csv, so
    // comparing the text alone would grant it.
    fs::create_directory_symlink(root_ / "outside", root_ / "Desktop" / "escape");
    std::ofstream(root_ / "outside" / "target.csv") << "x";
    fs::create_symlink(root_ / "outside" / "target.csv", root_ / "Documents" / "link.csv");
    // Values are matched to members by position. The paths are all strings, so swapping two would
    // still compile and silently move the scopes.
    folders_ = {root_.string(), path("data/com.nerolan.desktop"), path("Desktop"), path("Downloads"), path("Documents"),
                {}};
  }

  // Joins without normalizing, so ".." and a trailing slash reach the gate as written. The
  // argument must not start with "/", which would replace root_ instead of extending it.
  std::string path(const std::string& relative) const { return (root_ / relative).string(); }

  Result<std::string> check(std::string_view operation, const std::string& target) const {
    return check_plugin_request({"main", operation, target}, folders_);
  }

  nerolan::testing::TempDir temp_;
  // Reads temp_, so it must stay declared after it.
  fs::path root_ = temp_.path();
  ScopeFolders folders_;
};

TEST_F(PermissionGateTest, GrantsOnlyTheListedOperations) {
  for (const char* operation : {"window.minimize", "window.start_dragging", "window.close", "app.version",
                                "path.app_config_dir", "dialog.save", "notification.notify", "updater.check",
                                "updater.download", "updater.install", "updater.download_and_install",
                                "resources.close"})
    EXPECT_TRUE(check(operation, "").has_value()) << operation;
  // Near misses count as unknown: updater.restart fails although updater.check passes, and one
  // capital letter is enough to refuse Window.minimize.
  for (const char* operation : {"process.restart", "process.exit", "updater.restart", "window.set_size",
                                "window.show", "shell.execute", "fs.read_text_file", "Window.minimize", ""})
    EXPECT_FALSE(check(operation, "").has_value()) << operation;
  EXPECT_FALSE(check_plugin_request({"other", "window.minimize", ""}, folders_).has_value());
}

TEST_F(PermissionGateTest, WritesOnlyBelowTheUserFoldersOrToThePickedFile) {
  const struct {
    std::string target;
    bool allowed;
  } cases[] = {
      {path("Desktop/stats.csv"), true},
      {path("Downloads/new/deeper/stats.csv"), true},  // need not exist yet
      {path("Documents/reports/a.csv"), true},
      {path("Desktop"), false},                         // the folder itself
      {path("Desktop/"), false},
      {path("Desktop/../outside/x.csv"), false},
      {path("Desktop/escape/x.csv"), false},            // symbolic link out of the folder
      {path("Documents/link.csv"), false},              // a link file pointing outside
      {path("DesktopX/stats.csv"), false},              // a sibling with the same prefix
      {path("outside/x.csv"), false},
      {"relative/stats.csv", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(check("fs.write_text_file", c.target).has_value(), c.allowed) << c.target;
}

TEST_F(PermissionGateTest, AUserFolderThatIsHomeOrTheRootGrantsNothing) {
  // An unset user folder falls back to the home folder; "/" is no better.
  folders_.desktop = root_.string();
  // Every absolute path lies below "/", so honouring it would open the whole disk.
  folders_.download = "/";
  // Resolves to the home folder, which shows that the folder is normalized before it is compared
  // with home.
  folders_.documents = path("Documents/../");
  for (const std::string& target : {path(".bashrc"), path(".config/autostart/x.desktop"), std::string("/tmp/x.csv"),
                                    path("Documents/a.csv")})
    EXPECT_FALSE(check("fs.write_text_file", target).has_value()) << target;
  // One usable folder is enough: the two useless ones beside it do not block the grant.
  folders_.documents = path("Documents");
  EXPECT_TRUE(check("fs.write_text_file", path("Documents/a.csv")).has_value());
}

TEST_F(PermissionGateTest, ThePickedFileIsWritableWhereverItLies) {
  const std::string picked = path("outside/export.csv");
  EXPECT_FALSE(check("fs.write_text_file", picked).has_value());
  folders_.last_saved = picked;
  EXPECT_EQ(check("fs.write_text_file", picked), picked);
  // The detour through ".." is granted and the answer is the normalized path, equal to the picked
  // one.
  EXPECT_EQ(check("fs.write_text_file", path("outside/../outside/export.csv")), picked);
  // Picking a file grants that file alone, not its neighbours in the same folder.
  EXPECT_FALSE(check("fs.write_text_file", path("outside/other.csv")).has_value());
}

TEST_F(PermissionGateTest, OpensTheDataFolderAndWhatLiesBelowItOnly) {
  const std::string data = path("data/com.nerolan.desktop");
  EXPECT_EQ(check("opener.open_path", data), data);
  EXPECT_EQ(check("opener.open_path", data + "/"), data);
  EXPECT_TRUE(check("opener.open_path", data + "/xray-error.log").has_value());
  EXPECT_TRUE(check("opener.open_path", data + "/logs").has_value());
  EXPECT_FALSE(check("opener.open_path", path("data")).has_value());
  // Resolves to data/com.nerolan.desktopX, a sibling that shares the folder's name as a prefix.
  EXPECT_FALSE(check("opener.open_path", data + "/../com.nerolan.desktopX").has_value());
  EXPECT_FALSE(check("opener.open_path", path("Documents")).has_value());
  // An empty data folder must match nothing, not act as a prefix of every path.
  folders_.app_data.clear();
  EXPECT_FALSE(check("opener.open_path", data).has_value());
}

TEST(OpenUrlScope, AcceptsHttpHttpsMailtoAndTelOnly) {
  const std::pair<std::string, bool> cases[] = {
      {"https://nerolan.example/register", true}, {"http://example.test/", true},
      {"HTTPS://example.test/", true},            {"mailto:support@nerolan.example", true},
      {"tel:+100200300", true},                   {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},             {"ftp://example.test/", false},
      {"https://", false},                        {"nerolan://localhost/", false},
      {"https://example.test/\nx", false},        {" https://example.test/", false},
      {"", false},
  };
  for (const auto& [url, allowed] : cases) {
    EXPECT_EQ(is_openable_url(url), allowed) << url;
    // The folders are all empty here, so the verdict rests on the URL alone.
    EXPECT_EQ(check_plugin_request({"main", "opener.open_url", url}, {}).has_value(), allowed) << url;
  }
}

TEST(IsBelow, NeedsASeparatorAfterTheFolder) {
  EXPECT_TRUE(is_below("/home/u/Desktop/a", "/home/u/Desktop"));
  EXPECT_FALSE(is_below("/home/u/Desktop", "/home/u/Desktop"));
  EXPECT_FALSE(is_below("/home/u/DesktopA/a", "/home/u/Desktop"));
  // The root already ends in the separator, so no second one is required after it.
  EXPECT_TRUE(is_below("/a", "/"));
  EXPECT_FALSE(is_below("/a", ""));
}

}  // namespace
}  // namespace nerolan::shell
