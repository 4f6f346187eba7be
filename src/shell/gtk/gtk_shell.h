#pragma once
// The desktop shell on Linux: GTK 3 window, WebKitGTK web view serving the embedded
// interface under nerolan://localhost/, the message bridge and a StatusNotifierItem tray icon.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "shell/bridge.h"
#include "shell/gtk/status_notifier.h"
#include "shell/host.h"

namespace nerolan::shell::gtk {

class GtkShell final : public ShellHost, public AppWindow, public PluginHost, public TrayBuilder {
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
  TrayBuilder& tray() override { return *this; }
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
  void save_dialog(const std::optional<std::string>& default_path, const Json& filters,
                   std::function<void(Result<std::optional<std::string>>)> done) override;
  Status write_text_file(const std::string& path, const std::string& contents) override;
  Status notify(const std::string& title, const std::string& body) override;
  std::string service_url() override { return service_url_; }
  CredentialStore& credentials() override { return platform_.credentials; }

  // TrayBuilder
  Status add_menu_item(const TrayMenuItem& item) override;
  Status build_tray_icon(TraySpec spec) override;

 private:
  Status create_web_view();
  void create_window();
  ScopeFolders scope_folders();

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer self);
  static gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_window_destroy(GtkWidget*, gpointer self);

  Platform platform_;
  std::vector<Plugin> plugins_;
  SetupStep setup_;
  CommandHandler commands_;
  AppContext context_;
  std::unique_ptr<Bridge> bridge_;
  std::string csp_;
  std::string service_url_;

  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GdkPixbuf* icon_ = nullptr;
  int exit_code_ = 0;
  bool loaded_once_ = false;
  GdkEventButton last_press_{};

  std::vector<TrayMenuEntry> menu_items_;
  std::unique_ptr<StatusNotifierItem> tray_;
};

}  // namespace nerolan::shell::gtk
