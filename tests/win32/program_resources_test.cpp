// The resources of the package's executables as Windows reads them: nerolan.exe's application
// icon group with its seven sizes; each program's version block and manifest.

#include <gtest/gtest.h>

#include <windows.h>

#include <set>
#include <string>
#include <vector>

#include "shell/app_context.h"
#include "support.h"

namespace nerolan {
namespace {

// Each test gets nerolan.exe opened anew and closed afterwards. The fixture owns the module
// handle, so resource() may be called only between SetUp and TearDown.
class ProgramResources : public ::testing::Test {
 protected:
  void SetUp() override {
    // The file is mapped as data: none of its code runs and its imports are not resolved, so the
    // test process can read a program that it could not load as a library.
    program_ = ::LoadLibraryExW(NEROLAN_PROGRAM_PATH, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(program_, nullptr) << "cannot open " << testing::utf8_path(NEROLAN_PROGRAM_PATH);
  }
  void TearDown() override {
    // TearDown runs even when the assertion in SetUp has failed, and then there is no handle to
    // free.
    if (program_ != nullptr) ::FreeLibrary(program_);
  }

  // Finds, loads and locks the resource, then copies its bytes, so the string stays valid after
  // the module is freed. The length comes from SizeofResource because the data is binary and may
  // hold zero bytes. A resource that is not found gives an empty string, which the callers' size
  // checks catch.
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
  // The count is a 16-bit little-endian number at offset 4: bytes 07 00 give 7 | 0 << 8 = 7.
  // Without the casts a byte above 127 would be sign-extended and spoil the result.
  const auto count = static_cast<unsigned char>(group[4]) | static_cast<unsigned char>(group[5]) << 8;
  ASSERT_EQ(count, 7);
  // A 6-byte header and seven 14-byte entries make 104 bytes. This has to hold before the loop,
  // which indexes into the entries without further checks.
  ASSERT_EQ(group.size(), 6u + 14u * 7u);
  // A set drops duplicates, so two images of the same width would leave fewer than seven sizes and
  // fail the comparison below.
  std::set<int> sizes;
  for (int i = 0; i < count; ++i) {
    const int width = static_cast<unsigned char>(group[6 + 14 * i]);
    // The width is stored in one byte, which cannot hold 256; the icon format writes 0 for it.
    sizes.insert(width == 0 ? 256 : width);
    // The bit count starts at offset 6 of an entry. For image 2 that is byte 6 + 28 + 6 = 40; the
    // low byte is enough for 32.
    EXPECT_EQ(static_cast<unsigned char>(group[6 + 14 * i + 6]), 32) << "bits per pixel of image " << i;
  }
  EXPECT_EQ(sizes, (std::set<int>{16, 24, 32, 48, 64, 128, 256}));
}

// Each executable of the package describes itself: its own name and description, the
// program's version, Windows 10 and 11 as supported systems (without that id Windows treats a
// program as one written for Windows 8), and the rights it needs: the program always runs
// elevated; the console tools run with their caller's rights (an elevated installer or
// uninstaller, a user's console).
struct Described {
  // The path is wide because it goes straight to the Windows calls; the other fields are UTF-8,
  // like the texts they are compared with.
  const wchar_t* path;
  std::string file_name;
  std::string description;
  std::string internal_name;
  std::string level;
};

std::vector<Described> described_programs() {
  return {
      {NEROLAN_PROGRAM_PATH, "nerolan.exe", "Nerolan", "nerolan", "requireAdministrator"},
      {NEROLAN_CLI_PATH, "nerolan-cli.exe", "Nerolan command-line tool", "nerolan-cli", "asInvoker"},
      {NEROLAN_SETUP_HELPER_PATH, "nerolan-setup-helper.exe", "Nerolan setup helper", "nerolan-setup-helper",
       "asInvoker"},
  };
}

// Works like the fixture's resource(), but for any program and with its own short-lived handle. A
// file that cannot be opened and a program without a manifest both give an empty string.
std::string manifest_of(const wchar_t* path) {
  HMODULE module = ::LoadLibraryExW(path, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (module == nullptr) return {};
  std::string text;
  if (HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {  // RT_MANIFEST
    const auto* bytes = static_cast<const char*>(::LockResource(::LoadResource(module, found)));
    // The locked pointer refers to memory of the mapped module, so the text has to be copied
    // before FreeLibrary.
    text.assign(bytes, ::SizeofResource(module, found));
  }
  ::FreeLibrary(module);
  return text;
}

TEST(PackagedPrograms, EachManifestStatesItsSupportedSystemsAndRights) {
  for (const Described& program : described_programs()) {
    SCOPED_TRACE(program.file_name);
    const std::string manifest = manifest_of(program.path);
    // A fatal failure here ends the whole test, so the programs after this one in the list are not
    // checked.
    ASSERT_FALSE(manifest.empty()) << "no manifest";
    // The manifest is searched as plain text, not parsed as XML: the attribute has to appear
    // exactly as level="asInvoker", with double quotes and no blanks around the equals sign.
    EXPECT_NE(manifest.find("level=\"" + program.level + "\""), std::string::npos) << manifest;
    EXPECT_NE(manifest.find(R"(uiAccess="false")"), std::string::npos);
    EXPECT_NE(manifest.find(R"(<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>)"), std::string::npos);
  }
}

TEST(PackagedPrograms, TheProgramsManifestNamesItAndTheCommonControls) {
  const std::string manifest = manifest_of(NEROLAN_PROGRAM_PATH);
  EXPECT_NE(manifest.find(R"(name="Nerolan" version="1.0.0.0")"), std::string::npos) << manifest;
  EXPECT_NE(manifest.find(R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")"), std::string::npos);
}

TEST(PackagedPrograms, EachVersionBlockNamesItsOwnFileAndTheProgramsVersion) {
  const std::string version(shell::kVersion);
  for (const Described& program : described_programs()) {
    SCOPED_TRACE(program.file_name);
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(program.path, &ignored);
    ASSERT_GT(size, 0u) << "no version block";
    // VerQueryValueW hands out pointers into this buffer, so it has to outlive every use of value
    // and fixed below.
    std::vector<char> block(size);
    ASSERT_TRUE(::GetFileVersionInfoW(program.path, 0, size, block.data()));
    const std::pair<const wchar_t*, std::string> fields[] = {
        {L"CompanyName", "nerolan"},
        {L"FileDescription", program.description},
        {L"FileVersion", version},
        {L"ProductName", "Nerolan"},
        {L"ProductVersion", version},
        {L"InternalName", program.internal_name},
        {L"LegalCopyright", "Copyright (C) nerolan"},
        {L"OriginalFilename", program.file_name},
    };
    for (const auto& [name, expected] : fields) {
      wchar_t* value = nullptr;
      UINT length = 0;
      // For CompanyName the query becomes \StringFileInfo\040904b0\CompanyName, so a block that
      // keeps its strings under another table fails here.
      const std::wstring query = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
      ASSERT_TRUE(::VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &length))
          << testing::utf8_path(query);
      EXPECT_EQ(win32::to_utf8(value), expected) << testing::utf8_path(name);
    }
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    // The fixed block keeps the version as numbers, apart from the strings checked above, so the
    // two could differ. Each 32-bit half packs two parts: MS 0x00010002 and LS 0x00030000 give
    // "1.2.3". The fourth part, the low word of LS, is not compared.
    const std::string numbers = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                                std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                                std::to_string(HIWORD(fixed->dwFileVersionLS));
    EXPECT_EQ(numbers, version);
  }
}

}  // namespace
}  // namespace nerolan
