// Finding the installed WebView2 Runtime over a registry and file tree of the test's own,
// and the message the user sees when none can be used.

#include <gtest/gtest.h>

#include <cwchar>
#include <map>
#include <set>
#include <string>

#include "shell/win32/webview_runtime.h"

namespace nerolan::shell::win32 {
namespace {

const std::wstring kMachineRoot = L"C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\";
const std::wstring kUserRoot = L"C:\\Users\\u\\AppData\\Local\\Microsoft\\EdgeWebView\\Application\\";

// The registry's folder values by scope, and the files that exist.
struct FakeSystem {
  std::map<InstallScope, std::wstring> values;
  std::set<std::wstring> files;

  // Registers FOLDER for SCOPE and, unless told otherwise, puts the client DLL in it.
  void install(InstallScope scope, const std::wstring& folder, bool with_dll = true) {
    values[scope] = folder;
    if (with_dll) files.insert(client_dll_path(folder));
  }
  RuntimeSource source() const {
    return RuntimeSource{[this](InstallScope scope) -> std::optional<std::wstring> {
                           const auto it = values.find(scope);
                           if (it == values.end()) return std::nullopt;
                           return it->second;
                         },
                         [this](const std::wstring& path) { return files.contains(path); }};
  }
};

TEST(WebViewRuntimeVersion, ReadsFourNumbersAndRefusesAnythingElse) {
  const struct {
    const wchar_t* text;
    bool valid;
    unsigned build;
  } cases[] = {
      {L"120.0.2210.91", true, 2210}, {L"0.0.1150.0", true, 1150}, {L"0.0.0.0", false, 0},
      {L"", false, 0},                {L"120.0.2210", false, 0},   {L"120.0.2210.91.1", false, 0},
      {L"120.0.x.91", false, 0},      {L"120..2210.91", false, 0}, {L"120.0.2210.91 ", false, 0},
      {L"-1.0.2210.91", false, 0},    {L"Application", false, 0},  {L"120.0.2210.", false, 0},
  };
  for (const auto& test : cases) {
    const auto version = parse_runtime_version(test.text);
    EXPECT_EQ(version.has_value(), test.valid) << std::string(test.text, test.text + std::wcslen(test.text));
    if (version && test.valid) {
      EXPECT_EQ(version->build(), test.build);
    }
  }
  ASSERT_TRUE(parse_runtime_version(L"120.0.2210.91"));
  EXPECT_EQ(parse_runtime_version(L"120.0.2210.91")->text(), "120.0.2210.91");
  EXPECT_LT(*parse_runtime_version(L"120.0.999.91"), *parse_runtime_version(L"120.0.2210.1"));
}

TEST(WebViewRuntimeSearch, ClientDllLiesBelowTheVersionFolderForThisArchitecture) {
  EXPECT_EQ(client_dll_path(L"C:\\R\\120.0.2210.91\\"), L"C:\\R\\120.0.2210.91\\EBWebView\\x64\\EmbeddedBrowserWebView.dll");
}

TEST(WebViewRuntimeSearch, TakesTheNewestUsableRegistration) {
  // per machine, per user, expected winner ("" = none)
  const struct {
    const char* name;
    std::wstring machine;
    bool machine_dll;
    std::wstring user;
    bool user_dll;
    std::wstring found;
    InstallScope scope;
  } cases[] = {
      {"only per machine", kMachineRoot + L"120.0.2210.91", true, L"", false, kMachineRoot + L"120.0.2210.91",
       InstallScope::PerMachine},
      {"only per user", L"", false, kUserRoot + L"119.0.2151.58", true, kUserRoot + L"119.0.2151.58",
       InstallScope::PerUser},
      {"both, per user newer", kMachineRoot + L"118.0.2088.46", true, kUserRoot + L"120.0.2210.91", true,
       kUserRoot + L"120.0.2210.91", InstallScope::PerUser},
      {"both, per machine newer", kMachineRoot + L"120.0.2210.91", true, kUserRoot + L"118.0.2088.46", true,
       kMachineRoot + L"120.0.2210.91", InstallScope::PerMachine},
      {"both the same version: per machine", kMachineRoot + L"120.0.2210.91", true, kUserRoot + L"120.0.2210.91",
       true, kMachineRoot + L"120.0.2210.91", InstallScope::PerMachine},
      {"per machine without its DLL", kMachineRoot + L"121.0.2277.83", false, kUserRoot + L"120.0.2210.91", true,
       kUserRoot + L"120.0.2210.91", InstallScope::PerUser},
      {"per machine too old", kMachineRoot + L"90.0.818.66", true, kUserRoot + L"120.0.2210.91", true,
       kUserRoot + L"120.0.2210.91", InstallScope::PerUser},
      {"per user 0.0.0.0", kMachineRoot + L"120.0.2210.91", true, kUserRoot + L"0.0.0.0", true,
       kMachineRoot + L"120.0.2210.91", InstallScope::PerMachine},
      {"per machine empty", L"", true, kUserRoot + L"120.0.2210.91", true, kUserRoot + L"120.0.2210.91",
       InstallScope::PerUser},
      {"trailing separator", kMachineRoot + L"120.0.2210.91\\", true, L"", false, kMachineRoot + L"120.0.2210.91",
       InstallScope::PerMachine},
      {"exactly the minimum build", kMachineRoot + L"99.0.1150.0", true, L"", false, kMachineRoot + L"99.0.1150.0",
       InstallScope::PerMachine},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    FakeSystem system;
    system.install(InstallScope::PerMachine, test.machine, test.machine_dll);
    system.install(InstallScope::PerUser, test.user, test.user_dll);
    const auto found = find_runtime(system.source());
    ASSERT_TRUE(found.has_value()) << static_cast<int>(found.error().kind);
    EXPECT_EQ(found->folder, test.found);
    EXPECT_EQ(found->client_dll, client_dll_path(test.found));
    EXPECT_EQ(found->scope, test.scope);
  }
}

TEST(WebViewRuntimeSearch, NamesWhyNoRegistrationCanBeUsed) {
  using Kind = RuntimeProblem::Kind;
  const struct {
    const char* name;
    std::optional<std::wstring> machine;
    bool machine_dll;
    std::optional<std::wstring> user;
    Kind kind;
    std::string version;
  } cases[] = {
      {"nothing registered", std::nullopt, false, std::nullopt, Kind::NotInstalled, ""},
      {"empty values", L"", false, L"", Kind::NotInstalled, ""},
      {"0.0.0.0", kMachineRoot + L"0.0.0.0", true, std::nullopt, Kind::NotInstalled, ""},
      {"a folder that names no version", L"C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application", true,
       std::nullopt, Kind::NotInstalled, ""},
      {"too old, the newest named", kMachineRoot + L"86.0.622.38", true, kUserRoot + L"95.0.1020.30", Kind::TooOld,
       "95.0.1020.30"},
      {"the folder without the client DLL", kMachineRoot + L"120.0.2210.91", false, std::nullopt, Kind::Damaged, ""},
      {"without the DLL beats too old", kMachineRoot + L"120.0.2210.91", false, kUserRoot + L"95.0.1020.30",
       Kind::Damaged, ""},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    FakeSystem system;
    if (test.machine) system.install(InstallScope::PerMachine, *test.machine, test.machine_dll);
    if (test.user) system.values[InstallScope::PerUser] = *test.user;  // never its DLL
    const auto found = find_runtime(system.source());
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(found.error().kind, test.kind);
    EXPECT_EQ(found.error().version ? found.error().version->text() : "", test.version);
    if (test.kind == Kind::Damaged) {
      EXPECT_NE(found.error().detail.find("EmbeddedBrowserWebView.dll"), std::string::npos);
    }
  }
}

TEST(WebViewRuntimeMessage, SaysWhatIsMissingInRussianThenEnglishWithTheDownloadPage) {
  using Kind = RuntimeProblem::Kind;
  const struct {
    RuntimeProblem problem;
    const char* russian;
    const char* english;
  } cases[] = {
      {{Kind::NotInstalled, std::nullopt, ""}, "не установлена среда Microsoft Edge WebView2 Runtime",
       "WebView2 Runtime, which shows the program's window, is not installed"},
      {{Kind::TooOld, parse_runtime_version(L"95.0.1020.30"), ""}, "устарела (версия 95.0.1020.30, нужна сборка 1150",
       "too old (version 95.0.1020.30; build 1150 or newer"},
      {{Kind::Damaged, std::nullopt, "C:\\R\\EmbeddedBrowserWebView.dll"}, "нет файла C:\\R\\EmbeddedBrowserWebView.dll",
       "the file C:\\R\\EmbeddedBrowserWebView.dll is missing"},
      {{Kind::CannotStart, std::nullopt, "E_FAIL"}, "не запускается (E_FAIL)", "does not start (E_FAIL)"},
  };
  for (const auto& test : cases) {
    const std::string text = runtime_problem_message(test.problem);
    SCOPED_TRACE(text);
    const auto russian = text.find(test.russian), english = text.find(test.english);
    ASSERT_NE(russian, std::string::npos);
    ASSERT_NE(english, std::string::npos);
    EXPECT_LT(russian, english);
    const auto offer_ru = text.find("Открыть страницу загрузки?"), offer_en = text.find("Open the download page?");
    EXPECT_LT(russian, offer_ru);
    EXPECT_LT(offer_ru, english);
    EXPECT_LT(english, offer_en);
    const auto page = text.find(kRuntimeDownloadPage);
    ASSERT_NE(page, std::string::npos);
    EXPECT_NE(text.find(kRuntimeDownloadPage, page + 1), std::string::npos);
  }
}

// The real source reads the per-user value where the runtime's installer writes it (the
// 32-bit view), and answers nothing once it is gone.
TEST(WebViewRuntimeSearch, SystemSourceReadsTheInstallersRegistryValue) {
  const wchar_t* key = L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
  HKEY opened = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_WRITE | KEY_WOW64_32KEY, nullptr, &opened,
                              nullptr),
            ERROR_SUCCESS);
  const std::wstring folder = kUserRoot + L"120.0.2210.91";
  ASSERT_EQ(::RegSetValueExW(opened, L"EBWebView", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                             static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  const RuntimeSource source = system_runtime_source();
  EXPECT_EQ(source.folder_value(InstallScope::PerUser), folder);
  ::RegDeleteValueW(opened, L"EBWebView");
  ::RegCloseKey(opened);
  EXPECT_EQ(source.folder_value(InstallScope::PerUser), std::nullopt);

  wchar_t program[MAX_PATH];
  ASSERT_GT(::GetModuleFileNameW(nullptr, program, MAX_PATH), 0u);
  EXPECT_TRUE(source.file_exists(program));
  EXPECT_FALSE(source.file_exists(L"C:\\nowhere\\EmbeddedBrowserWebView.dll"));
  wchar_t system[MAX_PATH];
  ASSERT_GT(::GetSystemDirectoryW(system, MAX_PATH), 0u);
  EXPECT_FALSE(source.file_exists(system)) << "a folder is not the client DLL";
}

TEST(WebViewRuntimeClient, ALibraryWithoutTheEntryPointCannotStart) {
  // A system DLL stands for a folder whose client is not the runtime's.
  wchar_t system[MAX_PATH];
  ASSERT_GT(::GetSystemDirectoryW(system, MAX_PATH), 0u);
  FoundRuntime runtime{L"", std::wstring(system) + L"\\version.dll", *parse_runtime_version(L"120.0.2210.91"),
                       InstallScope::PerMachine};
  auto client = RuntimeClient::load(runtime);
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error().kind, RuntimeProblem::Kind::CannotStart);
  EXPECT_NE(client.error().detail.find("CreateWebViewEnvironmentWithOptionsInternal"), std::string::npos);

  runtime.client_dll = L"C:\\nowhere\\EmbeddedBrowserWebView.dll";
  client = RuntimeClient::load(runtime);
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error().kind, RuntimeProblem::Kind::CannotStart);
}

}  // namespace
}  // namespace nerolan::shell::win32
