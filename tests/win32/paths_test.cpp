/*
 * Checks the paths of the Windows platform and its atomic file write on the real file system.
 * Paths go in and come out as UTF-8, while the tests look at the disk through wide strings. The
 * write tests compare the bytes and also list the folder afterwards, because a temporary file left
 * behind would not show in the target.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "base/text.h"
#include "platform/win32/win32_platform.h"
#include "support.h"

namespace nerolan::win32 {
namespace {

using testing::TempFolder;

bool is_folder(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(to_wide(path)->c_str());
  // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit included, so without the first
  // test a missing path would pass as a folder.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

TEST(Win32Paths, AppDataFolderIsCreatedInTheRoamingFolder) {
  PathsImpl paths;
  auto first = paths.app_data_dir();
  ASSERT_TRUE(first) << first.error();
  // Compared in lower case, since the letter case of the profile's folders is not what is checked.
  EXPECT_TRUE(ascii_lower(*first).ends_with("\\appdata\\roaming\\com.nerolan.desktop")) << *first;

  // Missing again: the next call makes it anew.
  ASSERT_TRUE(::RemoveDirectoryW(to_wide(*first)->c_str())) << "the folder should be empty in a test prefix";
  auto second = paths.app_data_dir();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, *first);
  EXPECT_TRUE(is_folder(*second));
}

TEST(Win32Paths, ResourcesLieInTheProgramsFolder) {
  PathsImpl paths;
  auto program = paths.program_path();
  auto resources = paths.resource_dir();
  ASSERT_TRUE(program) << program.error();
  ASSERT_TRUE(resources) << resources.error();
  EXPECT_EQ(*program, paths.join(*resources, "nerolan_win32_tests.exe"));
  EXPECT_TRUE(std::filesystem::exists(testing::program_folder() / L"nerolan_win32_tests.exe"));
}

TEST(Win32Paths, JoinUsesBackslashes) {
  PathsImpl paths;
  EXPECT_EQ(paths.separator(), '\\');
  EXPECT_EQ(paths.join("C:\\Users\\a", "runtime.json"), "C:\\Users\\a\\runtime.json");
  // A drive root already ends in a backslash, and no second one is added.
  EXPECT_EQ(paths.join("C:\\", "runtime.json"), "C:\\runtime.json");
}

TEST(Win32Paths, AtomicWriteCreatesAndReplacesWithExactBytes) {
  TempFolder folder(L" папка");  // a name outside the ANSI code page
  PathsImpl paths;
  const std::string target = folder.utf8(L"состояние.json");
  // The order matters: each content replaces the one before, so 9 bytes after 12, and none after
  // 204801, would show a tail left over. The second has an explicit length because the NUL inside
  // would end it after 7 bytes.
  const std::vector<std::string> contents = {
      "{\n  \"a\": 1\n}",                        // new file
      std::string("short\r\n\0\xff", 9),          // shorter, binary: no line-ending translation
      std::string(200 * 1024, 'x') + "\n",       // longer than a single small write
      "",                                         // empty
  };
  for (const auto& bytes : contents) {
    ASSERT_TRUE(paths.write_file_atomic(target, bytes, true));
    EXPECT_EQ(testing::read_bytes(folder.path() / L"состояние.json"), bytes);
    EXPECT_EQ(folder.names(), std::vector<std::wstring>{L"состояние.json"}) << "a temporary file was left";
  }
}

TEST(Win32Paths, AFailedAtomicWriteLeavesNothingBehindAndNamesThePath) {
  TempFolder folder;
  PathsImpl paths;

  auto missing = paths.write_file_atomic(folder.utf8(L"no-such-folder\\file.json"), "{}", false);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("no-such-folder"), std::string::npos) << missing.error();

  // The target is a folder: the temporary file is written, the rename fails.
  std::filesystem::create_directory(folder.path() / L"taken");
  const std::string taken = folder.utf8(L"taken");
  auto onto_folder = paths.write_file_atomic(taken, "{}", false);
  ASSERT_FALSE(onto_folder);
  // Searching backwards from position 0 can match only at the start, so this checks the prefix;
  // the system's text follows it.
  EXPECT_EQ(onto_folder.error().rfind("cannot write " + taken + ": ", 0), 0u) << onto_folder.error();
  EXPECT_EQ(folder.names(), std::vector<std::wstring>{L"taken"});
  EXPECT_TRUE(is_folder(taken));
}

}  // namespace
}  // namespace nerolan::win32
