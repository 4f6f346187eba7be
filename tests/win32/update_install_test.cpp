/*
 * Checks how an update package is turned into a running installer and how the program learns which
 * kind of package installed it. The command tests compare the application and command line built
 * from a package path, without starting anything. The start tests go the whole way with a real
 * executable: hold_package opens and locks the file, and start_installer takes the held package
 * and launches it. The install-kind rule is tested first on plain values and then through the
 * machine's registry. The registry key and the environment variable for the marker file outlive a
 * single call, so the tests that set them also clear them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "shell/win32/update_install.h"
#include "support.h"

namespace nerolan::shell::win32 {
namespace {

using nerolan::testing::eventually;
using nerolan::testing::read_bytes;
using nerolan::testing::TempFolder;

// An .exe is its own application and its command line is just its quoted path. An .msi is handed
// to msiexec.exe in the given system folder, with /i and the quoted package. The extension counts
// in any letter case, and the quotes keep paths with blanks in one piece.
TEST(UpdateInstallerCommand, StartsAnExeItselfAndAnMsiThroughTheSystemsInstaller) {
  struct Case {
    std::wstring package;
    std::wstring application;
    std::wstring command_line;
  };
  // The system folder is passed in, so the expected texts do not depend on the machine running the
  // test.
  const std::wstring system = L"C:\\windows\\system32";
  const std::vector<Case> cases = {
      {L"C:\\Temp\\u\\Nerolan-0.6.0-setup.exe", L"C:\\Temp\\u\\Nerolan-0.6.0-setup.exe",
       L"\"C:\\Temp\\u\\Nerolan-0.6.0-setup.exe\""},
      {L"C:\\Users\\Анна Б\\Temp\\setup.EXE", L"C:\\Users\\Анна Б\\Temp\\setup.EXE",
       L"\"C:\\Users\\Анна Б\\Temp\\setup.EXE\""},
      {L"C:\\Temp\\u\\Nerolan.msi", L"C:\\windows\\system32\\msiexec.exe",
       L"\"C:\\windows\\system32\\msiexec.exe\" /i \"C:\\Temp\\u\\Nerolan.msi\""},
      {L"C:\\Program Data\\a&b (x)\\N.Msi", L"C:\\windows\\system32\\msiexec.exe",
       L"\"C:\\windows\\system32\\msiexec.exe\" /i \"C:\\Program Data\\a&b (x)\\N.Msi\""},
  };
  for (const auto& c : cases) {
    const auto command = installer_command(c.package, system);
    ASSERT_TRUE(command) << command.error();
    EXPECT_EQ(command->application, c.application);
    EXPECT_EQ(command->command_line, c.command_line);
  }
  // A system folder given with its final backslash names the same program.
  EXPECT_EQ(installer_command(L"C:\\u\\N.msi", L"C:\\windows\\system32\\")->application,
            L"C:\\windows\\system32\\msiexec.exe");
}

// Only the extension of the last path component decides: setup.exe.txt counts as .txt, a folder
// called u.exe does not help setup.bat, and a bare .exe has no name before the dot. The message
// quotes the file name without its folder.
TEST(UpdateInstallerCommand, RefusesAnyOtherPackageAndARelativePath) {
  const std::vector<std::pair<std::wstring, std::string>> cases = {
      {L"C:\\u\\setup.zip", "the update package is neither an .exe nor an .msi installer: setup.zip"},
      {L"C:\\u\\setup.exe.txt", "the update package is neither an .exe nor an .msi installer: setup.exe.txt"},
      {L"C:\\u\\setup", "the update package is neither an .exe nor an .msi installer: setup"},
      {L"C:\\u\\.exe", "the update package is neither an .exe nor an .msi installer: .exe"},
      {L"C:\\u.exe\\setup.bat", "the update package is neither an .exe nor an .msi installer: setup.bat"},
      {L"setup.exe", "the update package's path is not a full path"},
      {L"u\\setup.msi", "the update package's path is not a full path"},
  };
  for (const auto& [package, error] : cases) {
    const auto command = installer_command(package, L"C:\\windows\\system32");
    ASSERT_FALSE(command) << nerolan::win32::to_utf8(package);
    EXPECT_EQ(command.error(), error);
  }
}

// A kind is reported only when it is exactly nsis or msi in lower case and the recorded location
// is the program's own folder. The location may differ in letter case or end in a backslash, but a
// parent folder or a longer name such as "Nerolan Old" does not match.
TEST(UpdateInstallKind, IsTakenOnlyForTheProgramsOwnFolder) {
  struct Case {
    // An empty optional stands for a value that was not recorded, which is tested separately from
    // an empty text.
    std::optional<std::wstring> kind;
    std::optional<std::wstring> location;
    std::optional<std::string> expected;
  };
  const std::wstring program = L"C:\\Program Files\\Nerolan";
  const std::vector<Case> cases = {
      {L"nsis", L"C:\\Program Files\\Nerolan", "nsis"},
      {L"msi", L"C:\\Program Files\\Nerolan", "msi"},
      {L"nsis", L"c:\\program files\\NEROLAN\\", "nsis"},
      {L"nsis", L"C:\\Program Files\\Nerolan Old", std::nullopt},
      {L"nsis", L"C:\\Program Files", std::nullopt},
      {L"nsis", L"", std::nullopt},
      {L"nsis", std::nullopt, std::nullopt},
      {std::nullopt, L"C:\\Program Files\\Nerolan", std::nullopt},
      {L"NSIS", L"C:\\Program Files\\Nerolan", std::nullopt},
      {L"zip", L"C:\\Program Files\\Nerolan", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(install_kind_for(c.kind, c.location, program), c.expected)
        << nerolan::win32::to_utf8(c.kind.value_or(L"-")) << " "
        << nerolan::win32::to_utf8(c.location.value_or(L"-"));
  }
}

// Writes the real key under HKEY_LOCAL_MACHINE, so these tests need the rights to change it, and
// they replace and then delete whatever was recorded there.
class RecordedInstallKind : public ::testing::Test {
 protected:
  // Deletes the key from the same 64-bit view that record() writes to. The result is ignored,
  // since the key may not exist when a test ends early.
  void TearDown() override {
    ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, std::wstring(kInstallKey).c_str(), KEY_WOW64_64KEY, 0);
  }
  // Creates the key or opens the existing one and overwrites both values, so a second call
  // replaces the first record. A failed assertion leaves only this function, not the calling test.
  static void record(const std::wstring& kind, const std::wstring& location) {
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, std::wstring(kInstallKey).c_str(), 0, nullptr, 0,
                                KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The stored size is in bytes and includes the terminating zero: "nsis" takes (4 + 1) * 2 = 10
    // bytes.
    const auto set = [key](std::wstring_view name, const std::wstring& value) {
      ::RegSetValueExW(key, std::wstring(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    };
    set(kInstallKindValue, kind);
    set(kInstallLocationValue, location);
    ::RegCloseKey(key);
  }
};

TEST_F(RecordedInstallKind, IsReadFromTheMachinesRegistryForTheRunningProgram) {
  // Holds only if no matching record is present before the test, so it has to come before the
  // first record().
  EXPECT_EQ(installed_package_kind(), std::nullopt) << "nothing recorded";
  record(L"nsis", nerolan::testing::program_folder().wstring());
  EXPECT_EQ(installed_package_kind(), "nsis");
  // The kind is a valid one here, so only the location, a subfolder of the program's folder, can
  // cause the empty answer.
  record(L"msi", (nerolan::testing::program_folder() / L"elsewhere").wstring());
  EXPECT_EQ(installed_package_kind(), std::nullopt) << "recorded for another folder";
}

// The stand-in installer (tests/win32/update_installer) copied under a name with a blank and
// non-ASCII letters: started detached, in its own folder, with its path as its only argument.
TEST(UpdateInstallerStart, StartsTheHeldExeInItsFolderWithItsPathAlone) {
  TempFolder folder(L" обновление");
  const auto package = folder.path() / L"Nerolan 0.6.0 setup.exe";
  std::filesystem::copy_file(NEROLAN_TEST_INSTALLER_PATH, package);
  const auto marker = folder.path() / L"marker.txt";
  ::SetEnvironmentVariableW(L"NEROLAN_TEST_INSTALLER_MARKER", marker.c_str());

  auto held = hold_package(package.wstring());
  ASSERT_TRUE(held) << held.error();
  // While held, nobody may write, rename or delete it.
  nerolan::win32::Handle writer(::CreateFileW(package.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                              nullptr, OPEN_EXISTING, 0, nullptr));
  EXPECT_FALSE(writer);
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(::DeleteFileW(package.c_str()));

  // The package is still held at this point, so the file that was locked above is the one that
  // gets started.
  ASSERT_TRUE(start_installer(*held));
  // The stand-in writes its lines with one write: once there are any, they are all there.
  ASSERT_TRUE(eventually([&] { return !read_bytes(marker).empty(); }, std::chrono::seconds(30)));
  ::SetEnvironmentVariableW(L"NEROLAN_TEST_INSTALLER_MARKER", nullptr);
  const std::string text = read_bytes(marker);
  const std::string path = nerolan::testing::utf8_path(package);
  // Comparing the whole text also shows that there was a single run and a single argument: a
  // second one would add another "arg" line.
  EXPECT_EQ(text, "installer ran\nparent not awaited\nfolder " + nerolan::testing::utf8_path(folder.path()) +
                      "\narg " + path + "\n");
  held->guard.reset();
  ASSERT_TRUE(eventually([&] {
    std::error_code ec;
    return std::filesystem::remove(package, ec);
  }));
}

// Holding accepts a file with any extension; the type is checked only on starting. The copy is a
// working executable, so it is refused for its name and not its contents. A missing file already
// fails at the hold.
TEST(UpdateInstallerStart, RefusesAnotherPackageAndAMissingOne) {
  TempFolder folder;
  const auto package = folder.path() / L"setup.com";
  std::filesystem::copy_file(NEROLAN_TEST_INSTALLER_PATH, package);
  auto held = hold_package(package.wstring());
  ASSERT_TRUE(held) << held.error();
  const auto started = start_installer(*held);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "the update package is neither an .exe nor an .msi installer: setup.com");

  const auto missing = hold_package((folder.path() / L"gone.exe").wstring());
  ASSERT_FALSE(missing);
  // Only the beginning is compared, so the test does not depend on how the reason after it is
  // worded.
  EXPECT_TRUE(missing.error().starts_with("the update package cannot be opened: ")) << missing.error();
}

}  // namespace
}  // namespace nerolan::shell::win32
