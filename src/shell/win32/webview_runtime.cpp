/*
 * Finds an installed WebView2 Runtime, loads its client DLL and words the message for when that
 * fails. `find_runtime` asks a `RuntimeSource` for the registered folders and for file checks, and
 * returns one `FoundRuntime`. `RuntimeClient::load` turns that into a loaded module and its entry
 * point, through which `create_environment` then calls. The search and the load both fail with a
 * `RuntimeProblem`, which `runtime_problem_message` turns into text.
 */
#include "shell/win32/webview_runtime.h"

#include <charconv>
#include <utility>

#include <fmt/format.h>

#include "platform/win32/win32_support.h"

namespace nerolan::shell::win32 {
namespace {

using nerolan::win32::to_utf8;

// The stable channel's id, under which the runtime's installer keeps its state.
constexpr wchar_t kClientStateKey[] =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
// Its data is a folder path that ends in the version, such as `...\120.0.2210.55`; `find_runtime`
// takes the version from that last component.
constexpr wchar_t kFolderValue[] = L"EBWebView";

#if defined(__aarch64__) || defined(_M_ARM64)
// The client DLL is loaded into this process, so its folder must match the architecture the
// program was built for, not the machine's: an x86 build on 64-bit Windows needs `x86`.
constexpr wchar_t kArchitecture[] = L"arm64";
#elif defined(__i386__) || defined(_M_IX86)
constexpr wchar_t kArchitecture[] = L"x86";
#else
constexpr wchar_t kArchitecture[] = L"x64";
#endif

// Returns a view into the caller's string, which must outlive it. A path made up of separators
// alone comes back empty.
std::wstring_view without_trailing_separators(std::wstring_view path) {
  while (!path.empty() && (path.back() == L'\\' || path.back() == L'/')) path.remove_suffix(1);
  return path;
}

std::wstring_view last_component(std::wstring_view path) {
  // Without this cut a path ending in a separator would give an empty last component.
  path = without_trailing_separators(path);
  const auto slash = path.find_last_of(L"\\/");
  return slash == std::wstring_view::npos ? path : path.substr(slash + 1);
}

std::optional<std::wstring> read_folder_value(InstallScope scope) {
  HKEY root = scope == InstallScope::PerMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  HKEY key = nullptr;
  // A 64-bit program would otherwise read the 64-bit registry view; the flag makes each build look
  // in the same 32-bit one.
  if (::RegOpenKeyExW(root, kClientStateKey, 0, KEY_READ | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS) return std::nullopt;
  std::wstring value(MAX_PATH, L'\0');
  std::optional<std::wstring> result;
  // The value can grow between two calls, so a larger buffer may again be too small; three
  // attempts keep the loop finite.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // The call overwrites `bytes` with the size of the data, so the capacity is set anew for each
    // attempt.
    DWORD bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    const LSTATUS read = ::RegGetValueW(key, nullptr, kFolderValue, RRF_RT_REG_SZ, nullptr, value.data(), &bytes);
    if (read == ERROR_MORE_DATA) {
      // `bytes` now holds the size needed: 600 bytes give 300 wide characters, plus one to spare.
      value.resize(bytes / sizeof(wchar_t) + 1);
      continue;
    }
    if (read == ERROR_SUCCESS) {
      // The size counts the terminator, which must not stay in the string: 20 bytes are ten
      // characters, the last one a null that the loop below removes.
      value.resize(bytes / sizeof(wchar_t));
      while (!value.empty() && value.back() == L'\0') value.pop_back();
      result = std::move(value);
    }
    // Other errors, such as a missing value or one that is not a string, are not retried and leave
    // the result empty.
    break;
  }
  ::RegCloseKey(key);
  return result;
}

}  // namespace

std::string RuntimeVersion::text() const {
  return fmt::format("{}.{}.{}.{}", parts[0], parts[1], parts[2], parts[3]);
}

std::optional<RuntimeVersion> parse_runtime_version(std::wstring_view text) {
  RuntimeVersion version;
  for (std::size_t i = 0; i < version.parts.size(); ++i) {
    const auto dot = text.find(L'.');
    const std::wstring_view number = i + 1 < version.parts.size() ? text.substr(0, dot) : text;
    // The first three numbers need a dot after them and the fourth must have none: "1.2.3" fails
    // at the third number, "1.2.3.4.5" at the fourth.
    if ((i + 1 < version.parts.size()) == (dot == std::wstring_view::npos)) return std::nullopt;
    // Nine digits reach at most 999999999, which fits a 32-bit unsigned, so the sum below cannot
    // overflow.
    if (number.empty() || number.size() > 9) return std::nullopt;
    unsigned value = 0;
    for (const wchar_t digit : number) {
      if (digit < L'0' || digit > L'9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(digit - L'0');
    }
    version.parts[i] = value;
    if (dot != std::wstring_view::npos) text.remove_prefix(dot + 1);
  }
  if (version == RuntimeVersion{}) return std::nullopt;
  return version;
}

// `C:\R\` on an x64 build gives `C:\R\EBWebView\x64\EmbeddedBrowserWebView.dll`. The path is only
// put together here, not checked.
std::wstring client_dll_path(std::wstring_view runtime_folder) {
  return std::wstring(without_trailing_separators(runtime_folder)) + L"\\EBWebView\\" + kArchitecture +
         L"\\EmbeddedBrowserWebView.dll";
}

std::expected<FoundRuntime, RuntimeProblem> find_runtime(const RuntimeSource& source, unsigned minimum_build) {
  std::optional<FoundRuntime> best;
  std::optional<RuntimeVersion> too_old;
  std::optional<std::wstring> damaged;
  for (const InstallScope scope : {InstallScope::PerMachine, InstallScope::PerUser}) {
    const std::optional<std::wstring> folder = source.folder_value(scope);
    if (!folder || without_trailing_separators(*folder).empty()) continue;
    const std::optional<RuntimeVersion> version = parse_runtime_version(last_component(*folder));
    // A folder without a version leaves no note, so if nothing else turns up the answer is
    // `NotInstalled`.
    if (!version) continue;
    // Only the third number counts: with a minimum of 1150, 120.0.1150.3 passes and 130.0.1149.9
    // does not. This comes before the file check, so an old runtime without its DLL is too old,
    // not damaged.
    if (version->build() < minimum_build) {
      if (!too_old || *too_old < *version) too_old = version;
      continue;
    }
    std::wstring dll = client_dll_path(*folder);
    if (!source.file_exists(dll)) {
      // When both scopes lack the DLL, the per-user path replaces the per-machine one in the
      // report.
      damaged = std::move(dll);
      continue;
    }
    // Per machine comes first, so only a strictly newer per-user runtime replaces it.
    if (!best || best->version < *version)
      best = FoundRuntime{std::wstring(without_trailing_separators(*folder)), std::move(dll), *version, scope};
  }
  if (best) return std::move(*best);
  // A damaged registration outranks an old one: with build 1100 per machine and a damaged 1200 per
  // user, the user is told of the missing file.
  if (damaged) return std::unexpected(RuntimeProblem{RuntimeProblem::Kind::Damaged, std::nullopt, to_utf8(*damaged)});
  if (too_old) return std::unexpected(RuntimeProblem{RuntimeProblem::Kind::TooOld, too_old, {}});
  return std::unexpected(RuntimeProblem{});
}

RuntimeSource system_runtime_source() {
  return RuntimeSource{read_folder_value, [](const std::wstring& path) {
                         const DWORD attributes = ::GetFileAttributesW(path.c_str());
                         // A path whose attributes cannot be read counts as absent whatever the
                         // reason, and so does a directory of that name.
                         return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
                       }};
}

std::string runtime_problem_message(const RuntimeProblem& problem) {
  std::string russian, english;
  switch (problem.kind) {
    case RuntimeProblem::Kind::NotInstalled:
      russian = "Nerolan не может запуститься: не установлена среда Microsoft Edge WebView2 Runtime, "
                "в которой работает окно программы.";
      english = "Nerolan cannot start: the Microsoft Edge WebView2 Runtime, which shows the program's window, "
                "is not installed.";
      break;
    case RuntimeProblem::Kind::TooOld: {
      const std::string version = problem.version ? problem.version->text() : "?";
      russian = fmt::format("Nerolan не может запуститься: установленная среда Microsoft Edge WebView2 Runtime "
                            "устарела (версия {}, нужна сборка {} или новее).",
                            version, kMinimumRuntimeBuild);
      english = fmt::format("Nerolan cannot start: the installed Microsoft Edge WebView2 Runtime is too old "
                            "(version {}; build {} or newer is needed).",
                            version, kMinimumRuntimeBuild);
      break;
    }
    case RuntimeProblem::Kind::Damaged:
      russian = fmt::format("Nerolan не может запуститься: среда Microsoft Edge WebView2 Runtime установлена "
                            "не полностью (нет файла {}).",
                            problem.detail);
      english = fmt::format("Nerolan cannot start: the Microsoft Edge WebView2 Runtime is incomplete "
                            "(the file {} is missing).",
                            problem.detail);
      break;
    case RuntimeProblem::Kind::CannotStart:
      russian = fmt::format("Nerolan не может запуститься: среда Microsoft Edge WebView2 Runtime не запускается "
                            "({}).",
                            problem.detail);
      english = fmt::format("Nerolan cannot start: the Microsoft Edge WebView2 Runtime does not start ({}).",
                            problem.detail);
      break;
  }
  const std::string_view page = kRuntimeDownloadPage;
  // The placeholders are filled in order, hence the page twice. The finished texts go in as
  // arguments, so braces in a path from `detail` are not read as placeholders. The closing
  // question is answered by the Yes and No buttons of the shell's message box.
  return fmt::format(
      "{}\n\nУстановите (или переустановите) Evergreen WebView2 Runtime с официальной страницы Microsoft "
      "{} и запустите Nerolan снова. Открыть страницу загрузки?\n\n"
      "{}\n\nInstall (or reinstall) the Evergreen WebView2 Runtime from Microsoft's official page {} and "
      "start Nerolan again. Open the download page?",
      russian, page, english, page);
}

// The source is left with nulls, so its destructor does not unload the DLL that now belongs here.
RuntimeClient::RuntimeClient(RuntimeClient&& other) noexcept
    : module_(std::exchange(other.module_, nullptr)), create_(std::exchange(other.create_, nullptr)) {}

RuntimeClient& RuntimeClient::operator=(RuntimeClient&& other) noexcept {
  // Assigning to itself would otherwise free the module and then keep its stale handle.
  if (this != &other) {
    if (module_ != nullptr) ::FreeLibrary(module_);
    module_ = std::exchange(other.module_, nullptr);
    create_ = std::exchange(other.create_, nullptr);
  }
  return *this;
}

RuntimeClient::~RuntimeClient() {
  // `create_` points into this module, so the client must stay alive as long as code from the DLL
  // is in use.
  if (module_ != nullptr) ::FreeLibrary(module_);
}

std::expected<RuntimeClient, RuntimeProblem> RuntimeClient::load(const FoundRuntime& runtime) {
  RuntimeClient client;
  // A full path, and the DLL's own folder for what it loads in turn.
  client.module_ = ::LoadLibraryExW(runtime.client_dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (client.module_ == nullptr) {
    return std::unexpected(RuntimeProblem{RuntimeProblem::Kind::CannotStart, runtime.version,
                                          fmt::format("{}: {}", to_utf8(runtime.client_dll),
                                                      nerolan::win32::last_error_text())});
  }
  client.create_ = reinterpret_cast<webview2::CreateWebViewEnvironmentFn>(
      reinterpret_cast<void*>(::GetProcAddress(client.module_, webview2::kCreateWebViewEnvironmentExport)));
  // On this return `client` is destroyed, which unloads the DLL again.
  if (client.create_ == nullptr) {
    return std::unexpected(RuntimeProblem{RuntimeProblem::Kind::CannotStart, runtime.version,
                                          fmt::format("{} has no {}", to_utf8(runtime.client_dll),
                                                      webview2::kCreateWebViewEnvironmentExport)});
  }
  return client;
}

HRESULT RuntimeClient::create_environment(
    const std::wstring& user_data_folder,
    webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) const {
  // True of a default-constructed or moved-from client; the handler is not called then.
  if (create_ == nullptr) return E_UNEXPECTED;
  // An installed (Evergreen) runtime; one browser process per data folder.
  return create_(true, webview2::kInstalledRuntime, user_data_folder.c_str(), nullptr, handler);
}

}  // namespace nerolan::shell::win32
