// The table of the 17 commands: kind, lane, task-failure text, and how each reads its
// arguments before its body runs.

#include <array>

#include <fmt/format.h>

#include "core/autostart.h"
#include "core/dispatcher.h"
#include "core/probes.h"
#include "core/subscription.h"

namespace nerolan {
namespace {

Json to_json(std::string text) { return Json(std::move(text)); }

template <class T>
Json to_json(std::optional<T> value) {
  return value ? Json(std::move(*value)) : Json();
}

// A body's value as the command's JSON answer (nothing as null), or its error unchanged.
template <class T>
Result<Json> answer(Result<T> result) {
  if (!result) return fail(std::move(result.error()));
  return to_json(std::move(*result));
}

Result<Json> answer(Status status) {
  if (!status) return fail(std::move(status.error()));
  return Json();
}

// A command whose body this build does not have yet answers so, after its arguments were read.
Body not_available(std::string_view name) {
  return [name]() -> Result<Json> {
    return fail(fmt::format("{} is not available yet in this build of Nerolan", name));
  };
}

Result<Body> bind_xray_connect(CommandContext&, const Args& args) {
  auto profile = args.required("profile");
  if (!profile) return fail(profile.error());
  return not_available("xray_connect");
}

Result<Body> bind_xray_disconnect(CommandContext&, const Args&) {
  return not_available("xray_disconnect");
}

Result<Body> bind_xray_status(CommandContext& context, const Args&) {
  return Body([&context]() -> Result<Json> {
    auto guard = context.state.lock();
    if (!guard) return fail(guard.error());
    return Json(guard->child() != nullptr);
  });
}

Result<Body> bind_xray_error_log(CommandContext&, const Args&) {
  return not_available("xray_error_log");
}

Result<Body> bind_get_physical_adapter(CommandContext&, const Args&) {
  return not_available("get_physical_adapter");
}

Result<Body> bind_get_network_counters(CommandContext&, const Args&) {
  return not_available("get_network_counters");
}

Result<Body> bind_set_kill_switch(CommandContext&, const Args& args) {
  auto enabled = args.boolean("enabled");
  if (!enabled) return fail(enabled.error());
  auto address = args.optional_text("serverAddress");
  if (!address) return fail(address.error());
  auto port = args.optional_port("serverPort");
  if (!port) return fail(port.error());
  return not_available("set_kill_switch");
}

Result<Body> bind_get_kill_switch_status(CommandContext&, const Args&) {
  return not_available("get_kill_switch_status");
}

Result<Body> bind_emergency_reset_kill_switch(CommandContext&, const Args&) {
  return not_available("emergency_reset_kill_switch");
}

Result<Body> bind_fetch_subscription(CommandContext& context, const Args& args) {
  auto url = args.text("url");
  if (!url) return fail(url.error());
  return Body([&http = context.platform.http, url = std::move(*url)]() -> Result<Json> {
    return answer(fetch_subscription(http, url));
  });
}

Result<Body> bind_save_subscription_url(CommandContext& context, const Args& args) {
  auto url = args.text("url");
  if (!url) return fail(url.error());
  return Body([&store = context.platform.credentials, url = std::move(*url)]() -> Result<Json> {
    return answer(write_subscription_credential(store, url));
  });
}

Result<Body> bind_load_subscription_url(CommandContext& context, const Args&) {
  return Body([&store = context.platform.credentials]() -> Result<Json> {
    return answer(read_subscription_credential(store));
  });
}

Result<Body> bind_delete_subscription_url(CommandContext& context, const Args&) {
  return Body([&store = context.platform.credentials]() -> Result<Json> {
    delete_subscription_credential(store);
    return Json();
  });
}

Result<Body> bind_get_public_ip(CommandContext& context, const Args&) {
  return Body([&http = context.platform.http, host = context.settings.ip_echo_host]() -> Result<Json> {
    return answer(get_public_ip(http, host));
  });
}

Result<Body> bind_ping_server(CommandContext& context, const Args& args) {
  auto address = args.text("address");
  if (!address) return fail(address.error());
  auto port = args.port("port");
  if (!port) return fail(port.error());
  return Body([platform = context.platform, address = std::move(*address), port = *port]() -> Result<Json> {
    return answer(ping_server_blocking(platform.resolver, platform.tcp, platform.clock, address, port));
  });
}

Result<Body> bind_get_windows_autostart(CommandContext& context, const Args&) {
  return Body([&runner = context.platform.processes]() -> Result<Json> {
    return Json(query_autostart_task(runner));
  });
}

Result<Body> bind_set_windows_autostart(CommandContext& context, const Args& args) {
  auto enabled = args.boolean("enabled");
  if (!enabled) return fail(enabled.error());
  return Body([platform = context.platform, enabled = *enabled]() -> Result<Json> {
    return answer(set_windows_autostart_blocking(platform.processes, platform.paths, enabled));
  });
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
