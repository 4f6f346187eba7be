/*
 * Ends the process at once and assembles the updater from the built-in settings and whatever the
 * system's shell overrides.
 */
#include "shell/desktop_shell.h"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "core/app_settings.h"
#include "core/http_text.h"

namespace nerolan::shell {

void DesktopShell::end(int code) {
  // _Exit need not write out buffered output, so the flush has to come first.
  std::fflush(nullptr);
  std::_Exit(code);
}

void DesktopShell::start_updater(UpdaterSite site) {
  const AppSettings& settings = builtin_app_settings();
  updater::UpdaterSettings config;
  config.endpoints = settings.update_endpoints;
  // A test address replaces the whole endpoint list, so the configured endpoints are not tried as
  // well.
  if (site.test_url) config.endpoints = {*site.test_url};
  config.pubkey = site.test_pubkey.value_or(settings.update_pubkey);
  config.running_version = std::string(kVersion);
  config.targets = updater::running_targets(site.install_kind ? std::optional<std::string_view>(*site.install_kind)
                                                               : std::nullopt);
  config.download_folder = std::move(site.download_folder);
  config.user_agent = std::string(kUserAgent);
  // The updater is given the installer itself, not its ownership, so `installer_` must be set
  // before this call.
  updater_ = std::make_unique<updater::Updater>(std::move(config), platform_.http, platform_.clock, *installer_,
                                                std::move(site.end_program));
}

}  // namespace nerolan::shell
