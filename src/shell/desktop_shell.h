#pragma once
// What the desktop shells of every system share (the GTK shell, the Win32 shell): the parts
// the program hands over before the run (plug-ins, the setup step, the command handler), the
// platform, the start-up context, the service's address, the bridge, the updater with the
// system's package installer, and the answers that need no window system. Each system's
// shell adds the window, the web view and the tray.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/installer.h"
#include "platform/platform.h"
#include "shell/app_context.h"
#include "shell/bridge.h"
#include "shell/host.h"
#include "shell/plugin_operations.h"
#include "shell/updater/updater.h"

namespace nerolan::shell {

class DesktopShell : public ShellHost, public AppWindow, public PluginHost {
 public:
  // ShellHost
  void add_plugin(Plugin plugin) override { plugins_.push_back(plugin); }
  void set_setup(SetupStep setup) override { setup_ = std::move(setup); }
  void set_command_handler(CommandHandler handler) override { commands_ = std::move(handler); }
  // Flushes the standard streams and ends the process with `code`, running no destructors.
  void end(int code) override;

  // AppHost
  const AppContext& context() const override { return context_; }

  // PluginHost
  Result<std::string> app_data_dir() override { return platform_.paths.app_data_dir(); }
  std::string service_url() override { return service_url_; }
  CredentialStore& credentials() override { return platform_.credentials; }
  Paths& paths() override { return platform_.paths; }
  UpdateService* updates() override { return updater_.get(); }

 protected:
  DesktopShell(Platform platform, std::unique_ptr<PackageInstaller> installer)
      : platform_(platform), installer_(std::move(installer)) {}

  // Where the updater of one system differs.
  struct UpdaterSite {
    // The test build's manifest address and public key, in place of the configured ones.
    std::optional<std::string> test_url;
    std::optional<std::string> test_pubkey;
    // How the program was installed, which picks the manifest's target (running_targets).
    std::optional<std::string> install_kind;
    // Where packages are downloaded; empty when the system gave no folder.
    std::string download_folder;
    // Runs once an update's installer has started.
    std::function<void()> end_program;
  };
  // Makes the updater: the configured endpoints and key unless the site gives the test build's,
  // this program's version, and the user agent of every request of the program (kUserAgent).
  void start_updater(UpdaterSite site);

  Platform platform_;
  std::vector<Plugin> plugins_;
  SetupStep setup_;
  CommandHandler commands_;
  AppContext context_;
  std::string service_url_;
  std::unique_ptr<Bridge> bridge_;
  int exit_code_ = 0;
  // Declared after the installer it uses, the updater ends first.
  std::unique_ptr<PackageInstaller> installer_;
  std::unique_ptr<updater::Updater> updater_;
};

}  // namespace nerolan::shell
