/*
 * Checks the way from an update package to a running installer: the command built for it, the
 * install kind recorded in the registry, and the hold on the file while it is started. The command
 * and kind rules are plain functions checked with tables of cases. The other tests work on real
 * state: the machine's registry, files in temporary folders and a started process. A package is
 * held first and started under that hold, so the file that runs is the one that was held.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/package_installer.h"
#include "support.h"

namespace nerolan::win32 {
namespace {

using nerolan::testing::eventually;
using nerolan::testing::read_bytes;
using nerolan::testing::TempFolder;

// An .exe is its own application, with its quoted path as the whole command line. An .msi is no
// program, so msiexec.exe from the given system folder becomes the application and the package its
// /i argument.
TEST(UpdateInstallerCommand, StartsAnExeItselfAndAnMsiThroughTheSystemsInstaller) {
  struct Case {
    std::wstring package;
    PackageKind kind;
    std::wstring application;
    std::wstring command_line;
  };
  const std::wstring system = L"C:\\windows\\system32";
  // The paths bring blanks, non-ASCII letters, an ampersand and parentheses, all of which must
  // stay inside the quotes unchanged. The kind is passed beside the path, so the letter case of
  // .EXE or .Msi plays no part.
  const std::vector<Case> cases = {
      {L"C:\\Temp\\u\\Nerolan-0.6.0-setup.exe", PackageKind::Exe, L"C:\\Temp\\u\\Nerolan-0.6.0-setup.exe",
       L"\"C:\\Temp\\u\\Nerolan-0.6.0-setup.exe\""},
      {L"C:\\Users\\Анна Б\\Temp\\setup.EXE", PackageKind::Exe, L"C:\\Users\\Анна Б\\Temp\\setup.EXE",
       L"\"C:\\Users\\Анна Б\\Temp\\setup.EXE\""},
      {L"C:\\Temp\\u\\Nerolan.msi", PackageKind::Msi, L"C:\\windows\\system32\\msiexec.exe",
       L"\"C:\\windows\\system32\\msiexec.exe\" /i \"C:\\Temp\\u\\Nerolan.msi\""},
      {L"C:\\Program Data\\a&b (x)\\N.Msi", PackageKind::Msi, L"C:\\windows\\system32\\msiexec.exe",
       L"\"C:\\windows\\system32\\msiexec.exe\" /i \"C:\\Program Data\\a&b (x)\\N.Msi\""},
  };
  for (const auto& c : cases) {
    const auto command = installer_command(c.package, c.kind, system);
    ASSERT_TRUE(command) << command.error();
    EXPECT_EQ(command->application, c.application);
    EXPECT_EQ(command->command_line, c.command_line);
  }
  // A system folder given with its final backslash names the same program.
  EXPECT_EQ(installer_command(L"C:\\u\\N.msi", PackageKind::Msi, L"C:\\windows\\system32\\")->application,
            L"C:\\windows\\system32\\msiexec.exe");
}

TEST(UpdateInstallerCommand, RefusesAnyOtherKindAndARelativePath) {
  const auto other = installer_command(L"C:\\u\\setup.zip", PackageKind::Other, L"C:\\windows\\system32");
  ASSERT_FALSE(other);
  // The message names only the file, not its folder.
  EXPECT_EQ(other.error(), "the update package is neither an .exe nor an .msi installer: setup.zip");
  // The last path starts at a root but names no drive, so it still depends on the current one and
  // counts as relative.
  for (const wchar_t* relative : {L"setup.exe", L"u\\setup.exe", L"\\u\\setup.exe"}) {
    const auto command = installer_command(relative, PackageKind::Exe, L"C:\\windows\\system32");
    ASSERT_FALSE(command) << to_utf8(relative);
    EXPECT_EQ(command.error(), "the update package's path is not a full path");
  }
}

TEST(UpdateInstallKind, IsTakenOnlyForTheProgramsOwnFolder) {
  struct Case {
    std::optional<std::wstring> kind;
    std::optional<std::wstring> location;
    std::optional<std::string> expected;
  };
  const std::wstring program = L"C:\\Program Files\\Nerolan";
  // The location is compared without regard to letter case or a final backslash, but as a whole:
  // "Nerolan Old" begins with the program's folder name and must not match, nor may the parent
  // folder. The kind is compared exactly, so "NSIS" is not taken.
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
        << to_utf8(c.kind.value_or(L"-")) << " "
        << to_utf8(c.location.value_or(L"-"));
  }
}

// Records an install the way the registry holds it and removes the key after each test, even a
// failed one. Writing and deleting both name the 64-bit view, so they meet the same key whatever
// the bitness of the test program.
class RecordedInstallKind : public ::testing::Test {
 protected:
  void TearDown() override {
    ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, std::wstring(kInstallKey).c_str(), KEY_WOW64_64KEY, 0);
  }
  // Creating the key opens it when it exists, so a second call overwrites both values. ASSERT
  // needs a function returning void, and a failure here leaves only this function, not the calling
  // test.
  static void record(const std::wstring& kind, const std::wstring& location) {
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, std::wstring(kInstallKey).c_str(), 0, nullptr, 0,
                                KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The size of a REG_SZ value is in bytes and counts the final NUL: "nsis" takes (4 + 1) * 2 =
    // 10. The name is copied because a string_view need not end in a NUL.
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
  EXPECT_EQ(installed_package_kind(), std::nullopt) << "nothing recorded";
  record(L"nsis", nerolan::testing::program_folder().wstring());
  EXPECT_EQ(installed_package_kind(), "nsis");
  // The kind is a valid one, so only the location can be the cause of the empty answer.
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
  Handle writer(::CreateFileW(package.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                              nullptr, OPEN_EXISTING, 0, nullptr));
  // The writer shares reading and writing itself, so the refusal comes from what the held handle
  // does not share.
  EXPECT_FALSE(writer);
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(::DeleteFileW(package.c_str()));

  ASSERT_TRUE(start_installer(*held, PackageKind::Exe));
  // The stand-in writes its lines with one write: once there are any, they are all there.
  ASSERT_TRUE(eventually([&] { return !read_bytes(marker).empty(); }, std::chrono::seconds(30)));
  ::SetEnvironmentVariableW(L"NEROLAN_TEST_INSTALLER_MARKER", nullptr);
  const std::string text = read_bytes(marker);
  const std::string path = nerolan::testing::utf8_path(package);
  // The whole text is compared, so a path split at its blanks or one more argument would show.
  EXPECT_EQ(text, "installer ran\nparent not awaited\nfolder " + nerolan::testing::utf8_path(folder.path()) +
                      "\narg " + path + "\n");
  held->guard.reset();
  ASSERT_TRUE(eventually([&] {
    std::error_code ec;
    return std::filesystem::remove(package, ec);
  }));
}

TEST(UpdateInstallerStart, ThePlatformsStepHoldsThePackageFromItsCheckAndRefusesOtherKinds) {
  TempFolder folder;
  const auto package = folder.path() / L"nerolan-update-9.1.0.exe";
  std::filesystem::copy_file(NEROLAN_TEST_INSTALLER_PATH, package);
  PackageInstallerImpl installer;
  const std::string path = nerolan::testing::utf8_path(package);
  // No handle comes back to the test: the installer object keeps the hold, as the refusals below
  // show.
  ASSERT_TRUE(installer.hold(path));
  Handle writer(::CreateFileW(package.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr));
  EXPECT_FALSE(writer) << "held: nobody may write it";
  EXPECT_FALSE(::MoveFileW(package.c_str(), (folder.path() / L"moved.exe").c_str())) << "nor move it away";

  const auto started = installer.start(path, PackageKind::Other);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "the update package is neither an .exe nor an .msi installer: nerolan-update-9.1.0.exe");

  // This path was never held, so start has to open it and fails there. The system's own text
  // follows the prefix, so only the prefix is compared.
  const auto missing = installer.start(nerolan::testing::utf8_path(folder.path() / L"gone.exe"), PackageKind::Exe);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("the update package cannot be opened: ")) << missing.error();
}

}  // namespace
}  // namespace nerolan::win32
