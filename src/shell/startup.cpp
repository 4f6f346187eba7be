#include "shell/startup.h"

#include <optional>

#include <fmt/format.h>

#include "core/routes.h"
#include "shell/tray.h"

namespace nerolan::shell {

int run(ShellHost& host, Platform platform, XrayState& state, const std::function<AppContext()>& build_context) {
  for (Plugin plugin : kPluginOrder) host.add_plugin(plugin);
  host.set_setup([](AppHost& app) { return setup_tray(app); });
  // What a connection that no longer runs left in Windows (a crash, a kill) goes before any
  // command can start a new one; one PowerShell run, only when something is recorded.
  (void)remove_leftover_routes(platform);

  Dispatcher dispatcher(CommandContext{platform, state});
  host.set_command_handler([&dispatcher](std::string_view name, Json args, Reply reply, Progress progress) {
    return dispatcher.dispatch(name, std::move(args), std::move(reply), std::move(progress));
  });

  std::optional<AppContext> context;
  const auto built = host.run_on_thread(kContextThreadName, kContextThreadStack,
                                        [&context, &build_context] { context = build_context(); });
  if (!built || !context) {
    const bool not_started = !built && built.error() == ThreadError::CannotStart;
    host.fatal(not_started ? kThreadStartFailed : kContextFailed);
    return 1;
  }

  const auto code = host.run_app(std::move(*context));
  if (!code) {
    host.fatal(fmt::format("{}: {}", kRunFailed, code.error()));
    return 1;
  }
  host.end(*code);
  return *code;
}

}  // namespace nerolan::shell
