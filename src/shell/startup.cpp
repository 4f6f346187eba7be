#include "shell/startup.h"

#include <optional>

#include <fmt/format.h>

#include "core/connection.h"
#include "shell/tray.h"

namespace nerolan::shell {

int run(ShellHost& host, Platform platform, XrayState& state, const std::function<AppContext()>& build_context) {
  for (Plugin plugin : kPluginOrder) host.add_plugin(plugin);

  // The connection's owner runs whether or not the window is open, and tells the page of
  // every change of the connection's state.
  Connection connection(platform, state, builtin_app_settings());
  connection.set_sink([&host](const Value& event) { host.post_event(event); });
  // Once this copy is the program's only one (a second copy hands over before its setup), a
  // connection an earlier run left up is adopted, away from the window's thread; where none can
  // be, what a connection that no longer runs left in Windows (a crash, a kill) is removed.
  host.set_setup([&connection](AppHost& app) {
    connection.start_watching(/*adopt_first=*/true);
    return setup_tray(app);
  });
  CommandContext commands{platform, state};
  commands.connection = &connection;
  Dispatcher dispatcher(commands);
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
