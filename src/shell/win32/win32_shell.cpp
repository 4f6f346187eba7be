#include "shell/win32/win32_shell.h"

#include <commdlg.h>
#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include <fmt/format.h>

#include "core/app_settings.h"
#include "platform/win32/package_installer.h"
#include "platform/win32/win32_support.h"
#include "shell/app_context.h"
#include "shell/assets.h"
#include "shell/permissions.h"
#include "shell/web_view_failures.h"
#include "shell/win32/shell_support.h"
#include "shell/win32/test_hook.h"

namespace nerolan::shell::win32 {
namespace {

using nerolan::win32::to_utf8;
using nerolan::win32::to_wide;

#ifdef NEROLAN_DEVELOPMENT_BUILD
constexpr bool kDevelopmentBuild = true;
#else
constexpr bool kDevelopmentBuild = false;
#endif

// The session's one copy (the "Local" namespace is the logon session), and the message a
// second copy sends the first one's window.
constexpr wchar_t kInstanceMutex[] = L"Local\\com.nerolan.desktop.instance";
constexpr wchar_t kActivateMessage[] = L"com.nerolan.desktop.activate";
// A second start waits this long for the running copy's answer; without one it ends with 3.
constexpr UINT kAnswerTimeoutMs = 5000;
constexpr int kSilentCopyExit = 3;
constexpr UINT kAnswerMessage = WM_APP + 1;  // lparam: std::string* of the answer's JSON
constexpr UINT kTrayMessage = WM_APP + 2;
// WM_APP + 3 is the window's own (main_window.cpp).
constexpr UINT kSaveDialogMessage = WM_APP + 4;
constexpr UINT kEndMessage = WM_APP + 5;  // an update's installer has started: end with 0
constexpr UINT kProcessFailedMessage = WM_APP + 6;  // lparam: the event's arguments, one reference

std::string known_folder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::string folder;
  if (SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path))) folder = to_utf8(path);
  ::CoTaskMemFree(path);
  return folder;
}

// "Name\0*.a;*.b\0...\0\0" for the save dialog, and the first extension for its default.
std::wstring file_filter(const Json& filters, std::wstring& default_extension) {
  std::wstring filter;
  if (filters.is_array()) {
    for (const Json& item : filters) {
      if (!item.is_object() || !item.contains("extensions") || !item["extensions"].is_array()) continue;
      std::wstring patterns;
      for (const Json& extension : item["extensions"]) {
        if (!extension.is_string()) continue;
        const std::wstring wide = wide_or_empty(extension.get<std::string>());
        if (wide.empty()) continue;
        if (default_extension.empty()) default_extension = wide;
        if (!patterns.empty()) patterns += L';';
        patterns += L"*." + wide;
      }
      if (patterns.empty()) continue;
      std::wstring name = item.contains("name") && item["name"].is_string()
                              ? wide_or_empty(item["name"].get<std::string>())
                              : patterns;
      filter += name + L'\0' + patterns + L'\0';
    }
  }
  filter += L"Все файлы";
  filter += L'\0';
  filter += L"*.*";
  filter += L'\0';  // with the string's own terminator, the list ends in two
  return filter;
}

}  // namespace

Win32Shell::Win32Shell(Platform platform)
    : DesktopShell(platform, std::make_unique<nerolan::win32::PackageInstallerImpl>()) {}

Win32Shell::~Win32Shell() {
  tray_.remove();
  window_.reset();
}

std::expected<void, ThreadError> Win32Shell::run_on_thread(std::string_view name, std::size_t stack_bytes,
                                                           const std::function<void()>& job) {
  struct Job {
    const std::function<void()>* run;
    std::wstring name;
    bool panicked = false;
  } work{&job, wide_or_empty(name)};
  const auto body = [](LPVOID data) -> DWORD {
    auto* self = static_cast<Job*>(data);
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    if (HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll"); kernel != nullptr) {
      if (auto describe = reinterpret_cast<SetDescription>(
              reinterpret_cast<void*>(::GetProcAddress(kernel, "SetThreadDescription")))) {
        describe(::GetCurrentThread(), self->name.c_str());
      }
    }
    try {
      (*self->run)();
    } catch (...) {
      self->panicked = true;
    }
    return 0;
  };
  nerolan::win32::Handle thread(
      ::CreateThread(nullptr, stack_bytes, body, &work, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
  if (!thread) return std::unexpected(ThreadError::CannotStart);
  ::WaitForSingleObject(thread.get(), INFINITE);
  if (work.panicked) return std::unexpected(ThreadError::Panicked);
  return {};
}

// ---------------------------------------------------------------- start-up

Result<int> Win32Shell::run_app(AppContext context) {
  context_ = std::move(context);
  service_url_ = builtin_app_settings().service_url;
  csp_ = content_security_policy(service_url_);
  bridge_ = std::make_unique<Bridge>(commands_, *this, plugins_, scope_folders(), kDevelopmentBuild);
  taskbar_created_ = ::RegisterWindowMessageW(L"TaskbarCreated");
  activate_message_ = ::RegisterWindowMessageW(kActivateMessage);
  switch (hand_over_to_running_copy()) {
    case OtherCopy::None: break;
    case OtherCopy::HandedOver: return 0;
    case OtherCopy::Silent: return kSilentCopyExit;
  }

  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(com)) return fail(fmt::format("cannot start COM: {}", hresult_text(com)));

  // The installed WebView2 Runtime, found and loaded by our own code.
  auto runtime = find_runtime(system_runtime_source());
  if (!runtime) return show_runtime_problem(runtime.error());
  auto client = RuntimeClient::load(*runtime);
  if (!client) return show_runtime_problem(client.error());
  runtime_ = std::move(*client);
  runtime_version_ = runtime->version;
  std::fprintf(stderr, "WebView2 Runtime %s (%s): %s\n", runtime->version.text().c_str(),
               runtime->scope == InstallScope::PerMachine ? "per machine" : "per user", to_utf8(runtime->folder).c_str());

  if (auto made = create_window(); !made) return fail(made.error());
  message_window_ = hwnd_;
  tray_.attach(hwnd_, kTrayMessage);
  start_updater();
  if (auto started = start_web_view(); !started) fail_start(started.error());

  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  web_view_.reset();
  updater_.reset();  // stops its downloads and waits for its threads
  if (runtime_problem_) return show_runtime_problem(*runtime_problem_);
  if (start_error_) return fail(*start_error_);
  return exit_code_;
}

Win32Shell::OtherCopy Win32Shell::hand_over_to_running_copy() {
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, kInstanceMutex);
  const DWORD error = ::GetLastError();
  instance_ = nerolan::win32::Handle(mutex);
  if (!instance_ || error != ERROR_ALREADY_EXISTS) return OtherCopy::None;
  instance_.reset();
  // The running copy may take the foreground, which this start (the user's) owns now. It is
  // asked and waited for: a copy that does not answer is never run beside, this start ends.
  if (HWND running = ::FindWindowW(MainWindow::kClassName, nullptr); running != nullptr) {
    DWORD process = 0;
    ::GetWindowThreadProcessId(running, &process);
    if (process != 0) ::AllowSetForegroundWindow(process);
    if (::SendMessageTimeoutW(running, activate_message_, 0, 0, SMTO_ABORTIFHUNG | SMTO_ERRORONEXIT,
                              kAnswerTimeoutMs, nullptr) == 0) {
      std::fprintf(stderr, "Nerolan is already running, but that copy does not answer (process %lu): this copy "
                   "ends without starting; end the other one first\n", static_cast<unsigned long>(process));
      return OtherCopy::Silent;
    }
  }
  std::fprintf(stderr, "Nerolan is already running: its window was brought to the front\n");
  return OtherCopy::HandedOver;
}

// Shown (also when hidden in the tray), restored (also when minimized) and focused.
void Win32Shell::bring_to_front() {
  if (hwnd_ == nullptr) return;
  (void)show();
  (void)set_focus();
}

Status Win32Shell::create_window() {
  window_ = std::make_unique<MainWindow>(
      context_.main_window, [this](UINT message, WPARAM wparam, LPARAM lparam) { return handle_message(message, wparam, lparam); });
  // Elevated, the window still hears the taskbar's restart and a second copy of the program.
  if (auto made = window_->create({taskbar_created_, activate_message_}); !made) return made;
  hwnd_ = window_->get();
  return {};
}

// The web view: the page's answers and the shell's messages reach it through post_to_page,
// queued on this window; once it is made the first time, the window shows and the setup runs.
Status Win32Shell::start_web_view() {
  auto data = platform_.paths.app_data_dir();
  if (!data) return fail(data.error());
  auto folder = to_wide(*data + "\\webview");
  if (!folder) return fail(folder.error());
  WebViewSite site;
  site.window = hwnd_;
  site.failed_message = kProcessFailedMessage;
  site.csp = csp_;
  site.development_build = kDevelopmentBuild;
  site.post_to_page = [this](std::string json) { post_to_page(std::move(json)); };
  site.open_url = [this](const std::string& url) { (void)open_url(url); };
  site.first_ready = [this] { on_web_view_ready(); };
  site.cannot_start = [this](std::string detail) { fail_runtime(std::move(detail)); };
  site.failed = [this](std::string error) { fail_start(std::move(error)); };
  web_view_ = std::make_unique<WebView>(std::move(site), context_, *bridge_, runtime_, std::move(*folder), platform_.clock);
  web_view_->start();
  return {};
}

void Win32Shell::on_web_view_ready() {
  const WindowConfig& config = context_.main_window;
  if (config.visible) {
    ::ShowWindow(hwnd_, SW_SHOWNORMAL);
    ::UpdateWindow(hwnd_);
    if (config.focus) (void)set_focus();
  }
  started_ = true;
  if (setup_) {
    if (auto ready = setup_(*this); !ready) fail_start(ready.error());
  }
}

// The updater: the configured endpoint and key (the test build's own where it has them), the
// manifest's targets with the kind the program was installed from, packages kept in the
// user's local application data. Once an installer has started, the program ends with 0 as the
// tray's "Выход" ends it.
void Win32Shell::start_updater() {
  const std::string local = known_folder(FOLDERID_LocalAppData);
  const HWND target = message_window_;
  DesktopShell::start_updater({test_update_url(), test_update_pubkey(), nerolan::win32::installed_package_kind(),
                               local.empty() ? "" : fmt::format("{}\\{}\\updates", local, kIdentifier),
                               [this, target] {
                                 if (!::PostMessageW(target, kEndMessage, 0, 0)) end(0);
                               }});
}

// Queued behind the answers before it, and handed to the web view on the window's thread.
// Called from any thread: post_to_page hands it to the UI thread's message window.
void Win32Shell::post_event(const Value& event) {
  post_to_page(event.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void Win32Shell::post_to_page(std::string json) {
  auto* text = new std::string(std::move(json));
  if (message_window_ == nullptr || !::PostMessageW(message_window_, kAnswerMessage, 0, reinterpret_cast<LPARAM>(text)))
    delete text;
}

// A start that cannot go on: nothing of it stays (no window, no tray icon) and the run
// answers the error once the loop has ended.
void Win32Shell::fail_start(std::string error) {
  if (!start_error_) start_error_ = std::move(error);
  if (web_view_) web_view_->close();
  if (hwnd_ != nullptr) ::DestroyWindow(hwnd_);
  else ::PostQuitMessage(1);
}

void Win32Shell::fail_runtime(std::string detail) {
  if (!runtime_problem_) runtime_problem_ = RuntimeProblem{RuntimeProblem::Kind::CannotStart, runtime_version_, std::move(detail)};
  fail_start("the WebView2 Runtime cannot be started");
}

// The message names what is missing and offers the download page; the program then ends
// with kRuntimeMissingExit, leaving nothing behind.
int Win32Shell::show_runtime_problem(const RuntimeProblem& problem) {
  const std::string text = runtime_problem_message(problem);
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(nullptr);
  const std::wstring wide = wide_or_empty(text);
  const int answer = ::MessageBoxW(nullptr, wide.c_str(), std::wstring(kMessageTitle).c_str(),
                                   MB_YESNO | MB_ICONERROR | MB_SETFOREGROUND);
  if (answer == IDYES) (void)open_url(std::string(kRuntimeDownloadPage));
  return kRuntimeMissingExit;
}

ScopeFolders Win32Shell::scope_folders() {
  ScopeFolders folders;
  folders.home = known_folder(FOLDERID_Profile);
  if (auto dir = platform_.paths.app_data_dir()) folders.app_data = *dir;
  folders.desktop = known_folder(FOLDERID_Desktop);
  folders.download = known_folder(FOLDERID_Downloads);
  folders.documents = known_folder(FOLDERID_Documents);
  return folders;
}

// ---------------------------------------------------------------- the window

std::optional<LRESULT> Win32Shell::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_SIZE:
      if (web_view_) web_view_->layout();
      return 0;
    case WM_MOVE:
      if (web_view_) web_view_->window_moved();
      return 0;
    case WM_SETFOCUS:
      if (web_view_) web_view_->focus();
      return 0;
    case WM_CLOSE:
      // Alt+F4 and the taskbar's "Close window" do what the title bar's close button does
      // (frontend/src/lib/native.js: onCloseRequested). Without a page nothing could decide.
      if (!closing_ && started_ && web_view_ && web_view_->running()) {
        post_to_page(R"({"event":"close-requested"})");
        return 0;
      }
      ::DestroyWindow(hwnd_);
      return 0;
    case WM_DESTROY:
      tray_.remove();
      if (web_view_) web_view_->close();
      hwnd_ = nullptr;
      ::PostQuitMessage(exit_code_);
      return 0;
    case kAnswerMessage: {
      const std::unique_ptr<std::string> json(reinterpret_cast<std::string*>(lparam));
      if (web_view_) web_view_->deliver(*json);
      return 0;
    }
    case kChannelMessage:
      if (hwnd_ == nullptr || ::SetTimer(hwnd_, kChannelTimer, kChannelGatherMs, nullptr) == 0) flush_channels();
      return 0;
    case WM_TIMER:
      if (wparam != kChannelTimer) break;
      ::KillTimer(hwnd_, kChannelTimer);
      if (std::string envelopes = channel_queue_.take(false); web_view_ && !envelopes.empty()) web_view_->deliver(envelopes);
      return 0;
    case kTrayMessage:
      tray_.on_message(lparam);
      return 0;
    case kSaveDialogMessage:
      run_save_dialog();
      return 0;
    case kEndMessage:
      exit(0);
      return 0;
    case kProcessFailedMessage:
      if (web_view_) {
        web_view_->on_failed_message(lparam);
      } else if (lparam != 0) {
        reinterpret_cast<IUnknown*>(lparam)->Release();
      }
      return 0;
    default:
      if (message == activate_message_ && activate_message_ != 0) {
        bring_to_front();
        return 0;
      }
      if (message == taskbar_created_ && taskbar_created_ != 0) {
        // The taskbar started (late, at logon) or restarted (Explorer).
        tray_.on_taskbar_created();
        return 0;
      }
      break;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------- application handle

AppWindow* Win32Shell::window(std::string_view label) {
  return label == kMainWindowLabel && hwnd_ != nullptr ? this : nullptr;
}

void Win32Shell::exit(int code) {
  exit_code_ = code;
  if (hwnd_ != nullptr) ::DestroyWindow(hwnd_);
  else ::PostQuitMessage(code);
}

void Win32Shell::fatal(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(nullptr);
  tray_.remove();
  if (hwnd_ != nullptr) ::ShowWindow(hwnd_, SW_HIDE);
  const std::wstring text = wide_or_empty(message);
  ::MessageBoxW(nullptr, text.c_str(), std::wstring(kMessageTitle).c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
  std::_Exit(1);
}

Status Win32Shell::show() {
  if (hwnd_ == nullptr) return fail("the window is gone");
  ::ShowWindow(hwnd_, ::IsIconic(hwnd_) ? SW_RESTORE : SW_SHOW);
  if (web_view_) web_view_->set_visible(true);
  return {};
}

Status Win32Shell::set_focus() {
  if (hwnd_ == nullptr) return fail("the window is gone");
  ::SetForegroundWindow(hwnd_);
  ::SetFocus(hwnd_);
  if (web_view_) web_view_->focus();
  return {};
}

// ---------------------------------------------------------------- plug-in operations

void Win32Shell::minimize() { if (hwnd_ != nullptr) ::ShowWindow(hwnd_, SW_MINIMIZE); }
void Win32Shell::maximize() { if (hwnd_ != nullptr) ::ShowWindow(hwnd_, SW_MAXIMIZE); }
void Win32Shell::unmaximize() { if (hwnd_ != nullptr) ::ShowWindow(hwnd_, SW_RESTORE); }
bool Win32Shell::is_maximized() { return hwnd_ != nullptr && ::IsZoomed(hwnd_); }

// Hidden only while the tray icon that brings it back is there; else minimized.
void Win32Shell::hide() {
  if (hwnd_ == nullptr) return;
  if (!tray_.shown()) {
    std::fprintf(stderr, "no tray icon: the window is minimized instead of hidden\n");
    ::ShowWindow(hwnd_, SW_MINIMIZE);
    return;
  }
  ::ShowWindow(hwnd_, SW_HIDE);
  if (web_view_) web_view_->set_visible(false);
}

// Queued: the web view's event handler returns before the window goes.
void Win32Shell::close() {
  if (hwnd_ == nullptr) return;
  closing_ = true;
  ::PostMessageW(hwnd_, WM_CLOSE, 0, 0);
}
void Win32Shell::start_dragging() { if (window_) window_->start_dragging(); }

Status Win32Shell::open_url(const std::string& url) {
  auto wide = to_wide(url);
  if (!wide) return fail(fmt::format("cannot open {}: {}", url, wide.error()));
  const auto opened = reinterpret_cast<INT_PTR>(::ShellExecuteW(nullptr, L"open", wide->c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (opened <= 32) return fail(fmt::format("cannot open {}: {}", url, nerolan::win32::system_error_text(static_cast<DWORD>(opened))));
  return {};
}

Status Win32Shell::open_path(const std::string& path) { return open_url(path); }

void Win32Shell::save_dialog(const std::string& title, const std::optional<std::string>& default_path, const Json& filters,
                             std::function<void(Result<std::optional<std::string>>)> done) {
  if (pending_save_) {
    done(fail("a save dialog is already open"));
    return;
  }
  pending_save_ = PendingSave{title, default_path, filters, std::move(done)};
  // Queued: the dialog's own loop must not run inside the web view's event handler.
  ::PostMessageW(hwnd_, kSaveDialogMessage, 0, 0);
}

void Win32Shell::run_save_dialog() {
  if (!pending_save_) return;
  PendingSave request = std::move(*pending_save_);
  pending_save_.reset();

  std::wstring default_extension;
  const std::wstring filter = file_filter(request.filters, default_extension);
  std::wstring buffer(32768, L'\0');
  std::wstring folder;
  if (request.default_path && !request.default_path->empty()) {
    const std::wstring given = wide_or_empty(*request.default_path);
    const auto slash = given.find_last_of(L"\\/");
    const std::wstring name = slash == std::wstring::npos ? given : given.substr(slash + 1);
    if (slash != std::wstring::npos) folder = given.substr(0, slash);
    name.copy(buffer.data(), std::min(name.size(), buffer.size() - 1));
  }
  const std::wstring title = wide_or_empty(request.title);
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.lpstrTitle = title.empty() ? nullptr : title.c_str();
  dialog.hwndOwner = hwnd_;
  dialog.lpstrFilter = filter.c_str();
  dialog.lpstrFile = buffer.data();
  dialog.nMaxFile = static_cast<DWORD>(buffer.size());
  dialog.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
  dialog.lpstrDefExt = default_extension.empty() ? nullptr : default_extension.c_str();
  dialog.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_EXPLORER;
  if (::GetSaveFileNameW(&dialog)) {
    request.done(std::optional<std::string>(to_utf8(buffer.c_str())));
    return;
  }
  const DWORD error = ::CommDlgExtendedError();
  if (error == 0) request.done(std::optional<std::string>());
  else request.done(fail(fmt::format("the save dialog failed (error {})", error)));
}

Status Win32Shell::notify(const std::string& title, const std::string& body) { return tray_.notify(title, body); }

}  // namespace nerolan::shell::win32
