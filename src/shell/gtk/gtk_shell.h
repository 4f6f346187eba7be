#pragma once
// The desktop shell on Linux: the application over its three parts, the GTK 3 main window,
// the WebKitGTK web view with the message bridge, and the StatusNotifierItem tray icon.

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/posix_platform.h"
#include "shell/bridge.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/main_window.h"
#include "shell/gtk/tray_icon.h"
#include "shell/gtk/web_view.h"
#include "shell/host.h"
#include "shell/updater/updater.h"

namespace nerolan::shell::gtk {

class GtkShell final : public ShellHost, public AppWindow, public PluginHost {
 public:
  explicit GtkShell(Platform platform);
  ~GtkShell() override;

  // ShellHost
  void add_plugin(Plugin plugin) override { plugins_.push_back(plugin); }
  void set_setup(SetupStep setup) override { setup_ = std::move(setup); }
  void set_command_handler(CommandHandler handler) override { commands_ = std::move(handler); }
  std::expected<void, ThreadError> run_on_thread(std::string_view name, std::size_t stack_bytes,
                                                 const std::function<void()>& job) override;
  Result<int> run_app(AppContext context) override;

  // AppHost
  AppWindow* window(std::string_view label) override;
  void exit(int code) override;
  void fatal(std::string_view message) override;
  void end(int code) override;
  TrayBuilder& tray() override { return tray_; }
  const AppContext& context() const override { return context_; }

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
  Result<std::string> app_data_dir() override;
  Status open_url(const std::string& url) override;
  Status open_path(const std::string& path) override;
  void save_dialog(const std::string& title, const std::optional<std::string>& default_path, const Json& filters,
                   std::function<void(Result<std::optional<std::string>>)> done) override;
  Status notify(const std::string& title, const std::string& body) override;
  std::string service_url() override { return service_url_; }
  CredentialStore& credentials() override { return platform_.credentials; }
  Paths& paths() override { return platform_.paths; }
  UpdateService* updates() override { return updater_.get(); }
  // Calls the page's channel function (frontend/src/lib/native.js) on the main thread.
  void send_to_channel(std::int64_t channel, const Value& message) override;

 private:
  ScopeFolders scope_folders();
  void start_updater();

  Platform platform_;
  std::vector<Plugin> plugins_;
  SetupStep setup_;
  CommandHandler commands_;
  AppContext context_;
  std::unique_ptr<Bridge> bridge_;
  GObjectPtr<GdkPixbuf> icon_;
  std::string service_url_;
  int exit_code_ = 0;
  posix::PackageInstallerImpl installer_;
  std::unique_ptr<updater::Updater> updater_;

  // The window outlives the view inside it.
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<WebView> view_;
  TrayIcon tray_;
};

}  // namespace nerolan::shell::gtk
