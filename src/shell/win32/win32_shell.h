#pragma once
// The desktop shell on Windows: an undecorated Win32 window hosting WebView2, the embedded
// interface served under http://nerolan.localhost/, the message bridge and a notification-
// area icon. Every WebView2 call and every window call happens on the thread that runs
// the message loop; answers of commands that finish elsewhere are posted to it.
//
// The WebView2 Runtime is found by the shell itself (webview_runtime.h), with no loader DLL.
// When none can be used, or its environment or controller cannot be made, the program says
// what is missing (in Russian and English), offers the runtime's download page and ends with
// kRuntimeMissingExit: the window is destroyed and no tray icon is made.

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/win32_support.h"
#include "shell/channel_queue.h"
#include "shell/desktop_shell.h"
#include "shell/win32/com.h"
#include "shell/win32/main_window.h"
#include "shell/win32/tray_icon.h"
#include "shell/win32/web_view.h"
#include "shell/win32/webview2.h"
#include "shell/win32/webview_runtime.h"

namespace nerolan::shell::win32 {

// The exit code of a start without a usable WebView2 Runtime.
inline constexpr int kRuntimeMissingExit = 3;

// The title of every message the program shows.
inline constexpr std::wstring_view kMessageTitle = L"Nerolan";

class Win32Shell final : public DesktopShell {
 public:
  explicit Win32Shell(Platform platform);
  ~Win32Shell() override;

  // ShellHost
  std::expected<void, ThreadError> run_on_thread(std::string_view name, std::size_t stack_bytes,
                                                 const std::function<void()>& job) override;
  Result<int> run_app(AppContext context) override;

  // AppHost
  AppWindow* window(std::string_view label) override;
  void exit(int code) override;
  void fatal(std::string_view message) override;
  TrayBuilder& tray() override { return tray_; }

  // AppWindow (the main window)
  Status show() override;
  Status set_focus() override;

  // PluginHost
  void minimize() override;
  void maximize() override;
  void unmaximize() override;
  bool is_maximized() override;
  void start_dragging() override;
  void hide() override;
  void close() override;
  Status open_url(const std::string& url) override;
  Status open_path(const std::string& path) override;
  void save_dialog(const std::string& title, const std::optional<std::string>& default_path, const Json& filters,
                   std::function<void(Result<std::optional<std::string>>)> done) override;
  Status notify(const std::string& title, const std::string& body) override;
  // Posts the envelope {"channel", "message"} to the page (frontend/src/lib/native.js), in
  // order with the answers, from any thread.
  void send_to_channel(std::int64_t channel, const Value& message) override;
  void post_event(const Value& event) override;
  void flush_channels() override;

 private:
  struct PendingSave {
    std::string title;
    std::optional<std::string> default_path;
    Json filters;
    std::function<void(Result<std::optional<std::string>>)> done;
  };

  // The shell's part of the main window's messages; nothing for the window's own handling.
  std::optional<LRESULT> handle_message(UINT message, WPARAM wparam, LPARAM lparam);

  // What a start finds in this session. The data folder is the user's roaming application
  // data folder, which has one spelling, so the session's mutex stands for it.
  enum class OtherCopy {
    None,        // this copy runs
    HandedOver,  // another copy runs: its window came to the front
    Silent,      // another copy runs but its window does not answer (hung, suspended)
  };
  OtherCopy hand_over_to_running_copy();
  void bring_to_front();
  Status create_window();
  Status start_web_view();
  // The web view was made the first time: the window shows, the setup step runs.
  void on_web_view_ready();
  void fail_start(std::string error);
  // The runtime cannot be used: the start ends with the runtime's message.
  void fail_runtime(std::string detail);
  int show_runtime_problem(const RuntimeProblem& problem);
  ScopeFolders scope_folders();
  void start_updater();
  void post_to_page(std::string json);

  void run_save_dialog();

  std::string csp_;

  std::unique_ptr<MainWindow> window_;
  HWND hwnd_ = nullptr;  // the main window while it exists
  RuntimeClient runtime_;
  std::optional<RuntimeVersion> runtime_version_;
  std::optional<RuntimeProblem> runtime_problem_;
  // Channel messages wait here for up to kChannelGatherMs (win32_shell_channels.cpp).
  static constexpr UINT kChannelMessage = WM_APP + 7;
  static constexpr UINT_PTR kChannelTimer = 1;
  static constexpr UINT kChannelGatherMs = 16;
  ChannelQueue channel_queue_;
  std::unique_ptr<WebView> web_view_;
  std::optional<std::string> start_error_;
  bool started_ = false;
  std::optional<PendingSave> pending_save_;

  // Where answers and channel messages are posted; set once, before the updater exists.
  HWND message_window_ = nullptr;

  TrayIcon tray_;
  UINT taskbar_created_ = 0;
  // Set by close(): the WM_CLOSE that follows ends the window. Any other WM_CLOSE (Alt+F4,
  // the taskbar's "Close window") is the page's to decide, as its own close button is.
  bool closing_ = false;

  // One copy per session: held for the whole run. A second copy posts `activate_message_`
  // to this copy's window and ends.
  nerolan::win32::Handle instance_;
  UINT activate_message_ = 0;
};

}  // namespace nerolan::shell::win32
