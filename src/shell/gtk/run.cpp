#include "shell/run.h"

#include "platform/posix/posix_platform.h"
#include "shell/app_context.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/test_hook.h"
#include "shell/startup.h"

namespace nerolan::shell {

int run() {
  // Probes of a long server list hold a socket each while they wait: take every descriptor
  // the system allows before the probe loop sizes its window.
  (void)posix::raise_open_file_limit();
  posix::PosixPlatform platform(gtk::test_ca_file());
  gtk::GtkShell shell(platform.platform());
  XrayState state;
  return run(shell, platform.platform(), state, [] { return build_app_context(embedded_icon(), embedded_assets()); });
}

}  // namespace nerolan::shell
