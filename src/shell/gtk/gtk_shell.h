#pragma once
// The desktop shell on Linux: the application over its three parts, the GTK 3 main window,
// the WebKitGTK web view with the message bridge, and the StatusNotifierItem tray icon.

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "shell/desktop_shell.h"
#include "shell/channel_queue.h"
#include "shell/web_view_failures.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/main_window.h"
#include "shell/gtk/tray_icon.h"
#include "shell/gtk/web_view.h"

namespace nerolan::shell::gtk {

class GtkShell final : public DesktopShell {
 public:
  explicit GtkShell(Platform platform);
  ~GtkShell() override;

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
  // Calls the page's channel function (frontend/src/lib/native.js) on the main thread.
  void send_to_channel(std::int64_t channel, const Value& message) override;
  void post_event(const Value& event) override;
  void flush_channels() override;
  // Runs a script in the page, on the main thread; nothing once the view is gone.
  void run_page_script(const std::string& script);

 private:
  ScopeFolders scope_folders();
  void start_updater();
  // What a start finds on its data folder (keyed by the folder's canonical path).
  enum class OtherCopy {
    None,        // this copy runs (also without a session bus, when every copy runs alone)
    HandedOver,  // another copy runs there: it was asked to come to the front
    Silent,      // another copy holds the folder but does not answer (stopped, hung)
  };
  OtherCopy hand_over_to_running_copy(const std::string& data_dir);
  // Shown, restored and focused.
  void bring_to_front();
  // The web process ended: the page is loaded again, unless it is the third time within a
  // minute, when the program says so and ends.
  void on_web_process_ended();

  // The session bus name of the copy running on this data folder (GApplication's uniqueness).
  GObjectPtr<GApplication> application_;

  GObjectPtr<GdkPixbuf> icon_;

  // The window outlives the view inside it.
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<WebView> view_;
  ChannelQueue channel_queue_;
  TrayIcon tray_;
  WebViewFailures failures_;
};

}  // namespace nerolan::shell::gtk
