// The window's file scopes on Windows: paths arrive as UTF-8 text with either separator
// and any letter case, and must be compared the way Windows names files.

#include <gtest/gtest.h>

#include <string>

#include "shell/permissions.h"
#include "support.h"

namespace nerolan::shell {
namespace {

using testing::TempFolder;
using testing::utf8_path;

// One request and the expected answer; the what text only labels a failure.
struct ScopeCase {
  const char* what;
  std::string operation;
  std::string target;
  bool allowed;
};

TEST(WindowsScopes, PathsAreComparedAsWindowsNamesThem) {
  // The Cyrillic suffix puts non-ASCII letters into every absolute path built from base, so each
  // of those comparisons has to cope with UTF-8.
  TempFolder home(L"-ЮзерДом");
  const std::string base = utf8_path(home.path());
  // Only the folders exist on disk. The files named in the cases are never created, so a grant
  // cannot depend on the target being there.
  std::filesystem::create_directories(home.path() / L"Desktop");
  std::filesystem::create_directories(home.path() / L"AppData" / L"com.nerolan.desktop");
  ScopeFolders folders;
  folders.home = base;
  folders.desktop = base + "\\Desktop";
  folders.app_data = base + "\\AppData\\com.nerolan.desktop";

  std::string upper = base;
  // In the default C locale toupper changes ASCII letters only, so the bytes of the Cyrillic
  // letters stay valid UTF-8. The cast is needed because a negative char is not a valid argument.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string forward = base;
  for (char& c : forward) c = c == '\\' ? '/' : c;

  // The two operations differ at the edge of their scope: writing is refused for the desktop
  // folder itself, while opening is allowed for the data folder itself. The climbing case begins
  // with the desktop's path but resolves to a.csv directly in the home folder.
  const ScopeCase cases[] = {
      {"a file on the desktop", "fs.write_text_file", base + "\\Desktop\\stats.csv", true},
      {"another letter case", "fs.write_text_file", upper + "\\DESKTOP\\stats.csv", true},
      {"forward slashes", "fs.write_text_file", forward + "/Desktop/stats.csv", true},
      {"a non-ASCII name", "fs.write_text_file", base + "\\Desktop\\статистика.csv", true},
      {"the desktop itself", "fs.write_text_file", base + "\\Desktop", false},
      {"a name that only begins like the desktop", "fs.write_text_file", base + "\\DesktopX\\a.csv", false},
      {"climbing out with ..", "fs.write_text_file", base + "\\Desktop\\..\\a.csv", false},
      {"the home folder", "fs.write_text_file", base + "\\a.csv", false},
      {"a relative path", "fs.write_text_file", "Desktop\\a.csv", false},
      {"a path without a drive", "fs.write_text_file", "\\Windows\\a.csv", false},
      {"the data folder itself", "opener.open_path", folders.app_data, true},
      {"the data folder in capitals", "opener.open_path", upper + "\\APPDATA\\COM.NEROLAN.DESKTOP\\xray-error.log", true},
      {"the folder above it", "opener.open_path", base + "\\AppData", false},
  };
  for (const ScopeCase& c : cases) {
    const auto granted = check_plugin_request({"main", c.operation, c.target}, folders);
    EXPECT_EQ(granted.has_value(), c.allowed) << c.what << ": " << c.target;
    if (granted) {
      // A grant carries a path, and it has to use backslashes even when the request came with
      // forward slashes.
      EXPECT_EQ(granted->find('/'), std::string::npos) << c.what << ": " << *granted;
    }
  }
}

// Only last_saved is filled in, so the grant can come from nothing but the remembered file.
// Neither file is created.
TEST(WindowsScopes, TheFilePickedInTheSaveDialogIsWritableInAnyLetterCase) {
  TempFolder elsewhere;
  ScopeFolders folders;
  folders.last_saved = utf8_path(elsewhere.path() / L"Export.csv");
  std::string other_case = *folders.last_saved;
  for (char& c : other_case) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_TRUE(check_plugin_request({"main", "fs.write_text_file", other_case}, folders).has_value());
  // A neighbour in the same folder stays refused: picking a file opens up that one file, not its
  // folder.
  EXPECT_FALSE(
      check_plugin_request({"main", "fs.write_text_file", utf8_path(elsewhere.path() / L"Other.csv")}, folders));
}

}  // namespace
}  // namespace nerolan::shell
