// The resources of nerolan.exe as Windows reads them: the application icon group with its
// seven sizes, the version block with the program's version, and the manifest that asks
// for administrator rights.

#include <gtest/gtest.h>

#include <windows.h>

#include <set>
#include <string>
#include <vector>

#include "shell/app_context.h"
#include "support.h"

namespace nerolan {
namespace {

class ProgramResources : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = ::LoadLibraryExW(NEROLAN_PROGRAM_PATH, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(program_, nullptr) << "cannot open " << testing::utf8_path(NEROLAN_PROGRAM_PATH);
  }
  void TearDown() override {
    if (program_ != nullptr) ::FreeLibrary(program_);
  }

  std::string resource(LPCWSTR type, int id) {
    HRSRC found = ::FindResourceW(program_, MAKEINTRESOURCEW(id), type);
    if (found == nullptr) return {};
    HGLOBAL loaded = ::LoadResource(program_, found);
    const auto* bytes = static_cast<const char*>(::LockResource(loaded));
    return std::string(bytes, ::SizeofResource(program_, found));
  }

  HMODULE program_ = nullptr;
};

TEST_F(ProgramResources, TheIconGroupHoldsTheSevenSizes) {
  const std::string group = resource(MAKEINTRESOURCEW(14), 1);  // RT_GROUP_ICON
  ASSERT_GE(group.size(), 6u);
  const auto count = static_cast<unsigned char>(group[4]) | static_cast<unsigned char>(group[5]) << 8;
  ASSERT_EQ(count, 7);
  ASSERT_EQ(group.size(), 6u + 14u * 7u);
  std::set<int> sizes;
  for (int i = 0; i < count; ++i) {
    const int width = static_cast<unsigned char>(group[6 + 14 * i]);
    sizes.insert(width == 0 ? 256 : width);
    EXPECT_EQ(static_cast<unsigned char>(group[6 + 14 * i + 6]), 32) << "bits per pixel of image " << i;
  }
  EXPECT_EQ(sizes, (std::set<int>{16, 24, 32, 48, 64, 128, 256}));
}

TEST_F(ProgramResources, TheManifestAsksForAdministratorRights) {
  const std::string manifest = resource(MAKEINTRESOURCEW(24), 1);  // RT_MANIFEST
  EXPECT_NE(manifest.find(R"(level="requireAdministrator")"), std::string::npos) << manifest;
  EXPECT_NE(manifest.find(R"(uiAccess="false")"), std::string::npos);
  EXPECT_NE(manifest.find(R"(name="Nerolan" version="1.0.0.0")"), std::string::npos);
  EXPECT_NE(manifest.find(R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")"), std::string::npos);
  // Windows 10 and 11 (one id) as supported systems: without it Windows treats the program
  // as one written for Windows 8 (version queries, some behaviours).
  EXPECT_NE(manifest.find(R"(<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>)"), std::string::npos);
}

TEST_F(ProgramResources, TheVersionBlockCarriesTheProgramsVersion) {
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(NEROLAN_PROGRAM_PATH, &ignored);
  ASSERT_GT(size, 0u);
  std::vector<char> block(size);
  ASSERT_TRUE(::GetFileVersionInfoW(NEROLAN_PROGRAM_PATH, 0, size, block.data()));
  const std::string version(shell::kVersion);
  const std::pair<const wchar_t*, std::string> fields[] = {
      {L"CompanyName", "nerolan"},   {L"FileDescription", "Nerolan"}, {L"FileVersion", version},
      {L"ProductName", "Nerolan"},   {L"ProductVersion", version},
      {L"InternalName", "nerolan"},  {L"LegalCopyright", "Copyright (C) nerolan"},
      {L"OriginalFilename", "nerolan.exe"},
  };
  for (const auto& [name, expected] : fields) {
    wchar_t* value = nullptr;
    UINT length = 0;
    const std::wstring query = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
    ASSERT_TRUE(::VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &length))
        << testing::utf8_path(query);
    EXPECT_EQ(win32::to_utf8(value), expected) << testing::utf8_path(name);
  }
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  const std::string numbers = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(HIWORD(fixed->dwFileVersionLS));
  EXPECT_EQ(numbers, version);
}

}  // namespace
}  // namespace nerolan
