#pragma once
// Finding the installed WebView2 Runtime and starting its environment without Microsoft's
// loader DLL: the runtime's installer writes the folder of the installed version into the
// registry (per machine, else per user); the runtime's own client DLL in that folder makes
// the environment. The search reads through `RuntimeSource`, so its rules are tested over a
// registry and file tree of the test's own.

#include <windows.h>

#include <array>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/win32/webview2.h"

namespace nerolan::shell::win32 {

// The oldest runtime build the shell works with (the third number of a.b.c.d).
inline constexpr unsigned kMinimumRuntimeBuild = 1150;

// Microsoft's official page of the Evergreen WebView2 Runtime, offered when it is missing.
inline constexpr std::string_view kRuntimeDownloadPage = "https://developer.microsoft.com/microsoft-edge/webview2/";

enum class InstallScope { PerMachine, PerUser };

// A runtime version: four numbers a.b.c.d.
struct RuntimeVersion {
  std::array<unsigned, 4> parts{};
  unsigned build() const { return parts[2]; }
  std::string text() const;
  auto operator<=>(const RuntimeVersion&) const = default;
};

// Four dot-separated decimal numbers, nothing else; nothing for "0.0.0.0".
std::optional<RuntimeVersion> parse_runtime_version(std::wstring_view text);

// Where the search looks: the folder value the runtime's installer wrote for a scope
// (nothing when absent), and whether a file exists.
struct RuntimeSource {
  std::function<std::optional<std::wstring>(InstallScope)> folder_value;
  std::function<bool(const std::wstring& path)> file_exists;
};

// The installed runtime the shell starts.
struct FoundRuntime {
  std::wstring folder;
  std::wstring client_dll;
  RuntimeVersion version;
  InstallScope scope = InstallScope::PerMachine;
};

// Why no runtime can be used, for the message the user sees.
struct RuntimeProblem {
  enum class Kind {
    NotInstalled,   // no usable registration at all
    TooOld,         // only versions below the minimum build (`version` is the newest seen)
    Damaged,        // registered, but its client DLL is not there (`detail`: the path looked for)
    CannotStart,    // found, but its environment could not be made (`detail`: the error)
  };
  Kind kind = Kind::NotInstalled;
  std::optional<RuntimeVersion> version;
  std::string detail;
};

// The client DLL below a runtime folder for the running program's architecture.
std::wstring client_dll_path(std::wstring_view runtime_folder);

// Every registration is looked at (per machine and per user); of the usable ones the newest
// version wins, per machine before per user when equal. A registration is unusable when its
// folder value is empty, does not end in a version, ends in "0.0.0.0", is older than
// `minimum_build`, or lacks the client DLL.
std::expected<FoundRuntime, RuntimeProblem> find_runtime(const RuntimeSource& source,
                                                         unsigned minimum_build = kMinimumRuntimeBuild);

// The system's registry (HKLM, then HKCU, 32-bit view) and file system.
RuntimeSource system_runtime_source();

// The message shown when the interface cannot start: what is missing and what to do, in
// Russian and then in English, ending with the offer to open the download page.
std::string runtime_problem_message(const RuntimeProblem& problem);

// The runtime's client DLL, loaded from its full path, and its environment entry point.
class RuntimeClient {
 public:
  RuntimeClient() = default;
  RuntimeClient(const RuntimeClient&) = delete;
  RuntimeClient& operator=(const RuntimeClient&) = delete;
  RuntimeClient(RuntimeClient&& other) noexcept;
  RuntimeClient& operator=(RuntimeClient&& other) noexcept;
  ~RuntimeClient();

  static std::expected<RuntimeClient, RuntimeProblem> load(const FoundRuntime& runtime);

  // Starts making the environment; `handler` gets it on this thread's message loop. A
  // failing answer is final: the handler is then never called.
  HRESULT create_environment(const std::wstring& user_data_folder,
                             webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) const;

 private:
  HMODULE module_ = nullptr;
  webview2::CreateWebViewEnvironmentFn create_ = nullptr;
};

}  // namespace nerolan::shell::win32
