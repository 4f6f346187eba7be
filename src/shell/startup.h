#pragma once
// Start-up: the plug-ins, the setup step, the left-overs of a connection that no longer runs
// (core/routes.h), the command handler over the connection state, the context built on a
// thread of its own, then the run.

#include <array>
#include <cstddef>
#include <functional>
#include <string_view>

#include "core/xray_state.h"
#include "platform/platform.h"
#include "shell/host.h"

namespace nerolan::shell {

inline constexpr std::array<Plugin, 7> kPluginOrder{
    Plugin::Process, Plugin::Updater,    Plugin::Opener, Plugin::Notification,
    Plugin::FileSystem, Plugin::Dialog, Plugin::Shell,
};
inline constexpr std::string_view kContextThreadName = "nerolan-context";
inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

inline constexpr std::string_view kThreadStartFailed = "unable to create thread with 8MiB stack";
inline constexpr std::string_view kContextFailed =
    "the generated application context failed during its creation";
inline constexpr std::string_view kRunFailed = "error while running Nerolan";

// Builds and runs the application on `host`; answers the exit code. Fatal errors go
// through `host.fatal` and answer 1.
// `state` is the connection's state for the whole run.
int run(ShellHost& host, Platform platform, XrayState& state, const std::function<AppContext()>& build_context);

}  // namespace nerolan::shell
