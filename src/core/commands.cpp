// The table of the 17 commands: kind, lane, task-failure text, and how each reads its
// arguments before its body runs.

#include <array>

#include <fmt/format.h>

#include "core/dispatcher.h"
#include "core/interfaces.h"
#include "core/kill_switch.h"
#include "core/kill_switch_state.h"
#include "core/xray_process.h"
#include "core/xray_profile.h"

namespace nerolan {
namespace {

// A command whose body this build does not have yet answers so, after its arguments were read.
Body not_available(std::string_view name) {
  return [name]() -> Result<Json> {
    return fail(fmt::format("{} is not available yet in this build of Nerolan", name));
  };
}

// A command that only acts answers null.
Result<Json> null_or_error(const Status& status) {
  if (!status) return fail(status.error());
  return Json(nullptr);
}

Result<Body> bind_xray_connect(CommandContext& context, const Args& args) {
  auto value = args.required("profile");
  if (!value) return fail(value.error());
  auto profile = read_xray_profile(**value);
  if (!profile) return fail(args.error("profile", profile.error()));
  return Body([&context, profile = std::move(*profile)]() {
    return xray_connect(context.platform, context.state, profile);
  });
}

Result<Body> bind_xray_disconnect(CommandContext& context, const Args&) {
  return Body([&context] { return xray_disconnect(context.platform, context.state); });
}

Result<Body> bind_xray_status(CommandContext& context, const Args&) {
  return Body([&context] { return xray_status(context.state); });
}

Result<Body> bind_xray_error_log(CommandContext& context, const Args&) {
  return Body([&context]() -> Result<Json> {
    auto log = xray_error_log(context.platform);
    if (!log) return fail(log.error());
    return Json(*log);
  });
}

Result<Body> bind_get_physical_adapter(CommandContext& context, const Args&) {
  return Body([&context]() -> Result<Json> {
    auto alias = get_physical_adapter(context.platform.interfaces);
    if (!alias) return fail(alias.error());
    return Json(*alias);
  });
}

Result<Body> bind_get_network_counters(CommandContext& context, const Args&) {
  return Body([&context]() -> Result<Json> {
    auto counters = read_network_counters(context.platform.interfaces);
    if (!counters) return fail(counters.error());
    return network_counters_json(*counters);
  });
}

Result<Body> bind_set_kill_switch(CommandContext& context, const Args& args) {
  auto enabled = args.boolean("enabled");
  if (!enabled) return fail(enabled.error());
  auto address = args.optional_text("serverAddress");
  if (!address) return fail(address.error());
  auto port = args.optional_port("serverPort");
  if (!port) return fail(port.error());
  return Body([&context, enabled = *enabled, address = std::move(*address), port = *port] {
    return null_or_error(set_kill_switch_blocking(context.platform, context.state, enabled, address, port));
  });
}

Result<Body> bind_get_kill_switch_status(CommandContext& context, const Args&) {
  return Body([&context]() -> Result<Json> { return Json(kill_switch_active(context.platform.paths)); });
}

Result<Body> bind_emergency_reset_kill_switch(CommandContext& context, const Args&) {
  return Body([&context] { return null_or_error(emergency_reset_kill_switch_blocking(context.platform, context.state)); });
}

Result<Body> bind_fetch_subscription(CommandContext&, const Args& args) {
  auto url = args.text("url");
  if (!url) return fail(url.error());
  return not_available("fetch_subscription");
}

Result<Body> bind_save_subscription_url(CommandContext&, const Args& args) {
  auto url = args.text("url");
  if (!url) return fail(url.error());
  return not_available("save_subscription_url");
}

Result<Body> bind_load_subscription_url(CommandContext&, const Args&) {
  return not_available("load_subscription_url");
}

Result<Body> bind_delete_subscription_url(CommandContext&, const Args&) {
  return not_available("delete_subscription_url");
}

Result<Body> bind_get_public_ip(CommandContext&, const Args&) {
  return not_available("get_public_ip");
}

Result<Body> bind_ping_server(CommandContext&, const Args& args) {
  auto address = args.text("address");
  if (!address) return fail(address.error());
  auto port = args.port("port");
  if (!port) return fail(port.error());
  return not_available("ping_server");
}

Result<Body> bind_get_windows_autostart(CommandContext&, const Args&) {
  return not_available("get_windows_autostart");
}

Result<Body> bind_set_windows_autostart(CommandContext&, const Args& args) {
  auto enabled = args.boolean("enabled");
  if (!enabled) return fail(enabled.error());
  return not_available("set_windows_autostart");
}

using K = CommandKind;

constexpr std::array kCommands{
    CommandSpec{"xray_connect", K::Async, Lane::Runtime, "", bind_xray_connect},
    CommandSpec{"xray_disconnect", K::Sync, Lane::Runtime, "", bind_xray_disconnect},
    CommandSpec{"xray_status", K::Sync, Lane::Runtime, "", bind_xray_status},
    CommandSpec{"xray_error_log", K::Sync, Lane::Runtime, "", bind_xray_error_log},
    CommandSpec{"get_physical_adapter", K::Sync, Lane::Runtime, "", bind_get_physical_adapter},
    CommandSpec{"get_network_counters", K::Pool, Lane::Blocking, "Network stats task error: {}",
                bind_get_network_counters},
    CommandSpec{"set_kill_switch", K::Pool, Lane::Blocking, "Kill Switch task error: {}",
                bind_set_kill_switch},
    CommandSpec{"get_kill_switch_status", K::Sync, Lane::Runtime, "", bind_get_kill_switch_status},
    CommandSpec{"emergency_reset_kill_switch", K::Pool, Lane::Blocking,
                "Emergency Kill Switch reset error: {}", bind_emergency_reset_kill_switch},
    CommandSpec{"fetch_subscription", K::Async, Lane::Probe, "", bind_fetch_subscription},
    CommandSpec{"save_subscription_url", K::Pool, Lane::Blocking, "Credential task error: {}",
                bind_save_subscription_url},
    CommandSpec{"load_subscription_url", K::Pool, Lane::Blocking, "Credential task error: {}",
                bind_load_subscription_url},
    CommandSpec{"delete_subscription_url", K::Pool, Lane::Blocking, "Credential task error: {}",
                bind_delete_subscription_url},
    CommandSpec{"get_public_ip", K::Async, Lane::Probe, "", bind_get_public_ip},
    CommandSpec{"ping_server", K::Pool, Lane::Probe, "Ping task error: {}", bind_ping_server},
    CommandSpec{"get_windows_autostart", K::Pool, Lane::Blocking, "Autostart status error: {}",
                bind_get_windows_autostart},
    CommandSpec{"set_windows_autostart", K::Pool, Lane::Blocking, "Autostart task error: {}",
                bind_set_windows_autostart},
};

}  // namespace

const CommandSpec* find_command(std::string_view name) {
  if (name.size() < 11 || name.size() > 27) return nullptr;
  for (const auto& spec : kCommands)
    if (spec.name == name) return &spec;
  return nullptr;
}

}  // namespace nerolan
