/*
 * Runs the Windows program: platform, shell and state live in this frame until the shared run
 * returns, then go in reverse order.
 */
#include "shell/run.h"

#include "platform/win32/win32_platform.h"
#include "shell/app_context.h"
#include "shell/startup.h"
#include "shell/win32/win32_shell.h"

namespace nerolan::shell {

int run() {
  nerolan::win32::Win32Platform platform;
  win32::Win32Shell shell(platform.platform());
  XrayState state;
  return run(shell, platform.platform(), state, [] { return build_app_context(embedded_icon(), embedded_assets()); });
}

}  // namespace nerolan::shell
