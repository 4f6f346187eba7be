// The table of the commands: kind, lane, task-failure text, and how each reads its
// arguments before its body runs.

#include <array>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "core/autostart.h"
#include "core/connection.h"
#include "core/dispatcher.h"
#include "core/interfaces.h"
#include "core/kill_switch.h"
#include "core/kill_switch_state.h"
#include "core/probes.h"
#include "core/subscription.h"
#include "core/xray_process.h"
#include "core/xray_profile.h"

namespace nerolan {
namespace {

// The to_json overloads turn a body's result into JSON; answer() below picks one by the result's
// type, so a new result type needs an overload here.
Value to_json(std::string text) { return Value(std::move(text)); }

Value to_json(const NetworkCounters& counters) { return network_counters_json(counters); }

template <class T>
Value to_json(std::optional<T> value) {
  // An empty optional becomes JSON null, which is how an absent value reaches the caller.
  return value ? Value(std::move(*value)) : Value();
}

// Stands after the optional overload on purpose: for a vector of optionals of plain numbers, the
// inner to_json call finds only overloads declared before this template. An empty vector gives [],
// not null.
template <class T>
Value to_json(std::vector<T> values) {
  Value array = Value::array();
  for (auto& value : values) array.push_back(to_json(std::move(value)));
  return array;
}

// A body's value as the command's JSON answer (nothing as null), or its error unchanged.
template <class T>
Result<Value> answer(Result<T> result) {
  if (!result) return fail(std::move(result.error()));
  return to_json(std::move(*result));
}
using nerolan::answer;  // an action's answer (Status) too

// Shows the pattern of the binders: arguments are read now, and a failure returns before any body
// exists; the returned closure does the work when it is run later. It owns the parsed profile, but
// refers to the context, which must outlive it.
Result<Body> bind_xray_connect(CommandContext& context, const Args& args) {
  auto value = args.required("profile");
  if (!value) return fail(value.error());
  auto profile = read_xray_profile(**value);
  // The record reader knows neither command nor key, so its message is wrapped here to look like
  // the other argument errors.
  if (!profile) return fail(args.error("profile", profile.error()));
  return Body([&context, profile = std::move(*profile)]() {
    // The connection object is optional in the context. When there is one, connecting must go
    // through it; otherwise the plain function works directly on platform and state. Disconnect,
    // the kill switch and the emergency reset choose in the same way.
    if (context.connection != nullptr) return context.connection->connect(profile);
    return xray_connect(context.platform, context.state, profile);
  });
}

Result<Body> bind_xray_disconnect(CommandContext& context, const Args&) {
  return Body([&context] {
    if (context.connection != nullptr) return context.connection->disconnect();
    return xray_disconnect(context.platform, context.state);
  });
}

Result<Body> bind_connection_state(CommandContext& context, const Args&) {
  return Body([&context]() -> Result<Value> {
    // With a connection object its own snapshot is the whole answer; the rest of the body puts one
    // together only for a context without it.
    if (context.connection != nullptr) return connection_state_json(context.connection->snapshot());
    ConnectionSnapshot bare;
    auto held = xray_status(context.state);
    // Only a successful status that is exactly JSON true sets Connected. A failed status is not
    // passed on as an error; the snapshot then keeps its default state.
    if (held && *held == Value(true)) bare.state = LinkState::Connected;
    // `wanted` is the stored wish and `active` the present state; they are read separately and can
    // differ.
    bare.kill_switch.wanted = read_kill_switch_wish(context.platform.paths);
    bare.kill_switch.active = kill_switch_active(context.platform.paths);
    return connection_state_json(bare);
  });
}

Result<Body> bind_xray_status(CommandContext& context, const Args&) {
  return Body([&context] { return xray_status(context.state); });
}

Result<Body> bind_xray_error_log(CommandContext& context, const Args&) {
  return Body([&context] { return answer(xray_error_log(context.platform)); });
}

Result<Body> bind_get_physical_adapter(CommandContext& context, const Args&) {
  return Body([&context] { return answer(get_physical_adapter(context.platform.interfaces)); });
}

Result<Body> bind_get_network_counters(CommandContext& context, const Args&) {
  return Body([&context] { return answer(read_network_counters(context.platform.interfaces)); });
}

// Address and port may be absent or null and are handed on as empty optionals. Arguments are read
// in this order, so when several are wrong the error names the first: a bad `enabled` hides a bad
// `serverPort`.
Result<Body> bind_set_kill_switch(CommandContext& context, const Args& args) {
  auto enabled = args.boolean("enabled");
  if (!enabled) return fail(enabled.error());
  auto address = args.optional_text("serverAddress");
  if (!address) return fail(address.error());
  auto port = args.optional_port("serverPort");
  if (!port) return fail(port.error());
  return Body([&context, enabled = *enabled, address = std::move(*address), port = *port] {
    if (context.connection != nullptr) return answer(context.connection->set_kill_switch(enabled, address, port));
    return answer(set_kill_switch_blocking(context.platform, enabled, address, port));
  });
}

Result<Body> bind_get_kill_switch_status(CommandContext& context, const Args&) {
  // Reads the state through the paths even when a connection object exists, unlike the commands
  // that change the kill switch.
  return Body([&context]() -> Result<Value> { return Value(kill_switch_active(context.platform.paths)); });
}

Result<Body> bind_emergency_reset_kill_switch(CommandContext& context, const Args&) {
  return Body([&context] {
    if (context.connection != nullptr) return answer(context.connection->emergency_reset());
    return answer(emergency_reset_kill_switch_blocking(context.platform));
  });
}

Result<Body> bind_fetch_subscription(CommandContext& context, const Args& args) {
  auto url = args.text("url");
  if (!url) return fail(url.error());
  // The closure keeps its own copy of the URL, since the body runs after the argument reader has
  // done its work, and refers to the HTTP client, which must still exist then.
  return Body([&http = context.platform.http, url = std::move(*url)]() -> Result<Value> {
    return answer(fetch_subscription(http, url));
  });
}

Result<Body> bind_save_subscription_url(CommandContext& context, const Args& args) {
  auto url = args.text("url");
  if (!url) return fail(url.error());
  return Body([&store = context.platform.credentials, url = std::move(*url)]() -> Result<Value> {
    return answer(write_subscription_credential(store, url));
  });
}

Result<Body> bind_load_subscription_url(CommandContext& context, const Args&) {
  return Body([&store = context.platform.credentials]() -> Result<Value> {
    return answer(read_subscription_credential(store));
  });
}

Result<Body> bind_delete_subscription_url(CommandContext& context, const Args&) {
  return Body([&store = context.platform.credentials]() -> Result<Value> {
    delete_subscription_credential(store);
    return Value();
  });
}

Result<Body> bind_get_public_ip(CommandContext& context, const Args&) {
  // The host is copied out of the settings at binding, so the body does not depend on them later.
  return Body([&http = context.platform.http, host = context.settings.ip_echo_host]() -> Result<Value> {
    return answer(get_public_ip(http, host));
  });
}

// Returns a Start rather than a Body: the work is only set going, and the reply is called from the
// prober's callback. Without `count` the answer is a single ping's result; with it, even with 1,
// it goes through the batch call.
Result<Start> bind_ping_server(CommandContext& context, const Args& args) {
  auto address = args.text("address");
  if (!address) return fail(address.error());
  auto port = args.port("port");
  if (!port) return fail(port.error());
  auto count = args.optional_whole("count", 1, kPingMaxBatch);
  if (!count) return fail(count.error());
  // Checked after the arguments, so a wrong argument is reported first even where no prober
  // exists.
  if (context.prober == nullptr) return fail("Ping task error: no prober runs here");
  // Tests whether a count was given, not whether it is zero; a count of 0 has already been refused
  // by the lower limit of 1.
  if (!*count) {
    return Start([&prober = *context.prober, address = std::move(*address), port = *port](Reply reply, Progress) {
      // The reply moves into the callback because this function returns before the answer is in,
      // and its own parameter ends then.
      prober.ping(address, port, [reply = std::move(reply)](PingAnswer result) { reply(answer(std::move(result))); });
    });
  }
  return Start([&prober = *context.prober, address = std::move(*address), port = *port, count = **count](Reply reply,
                                                                                                      Progress) {
    prober.ping_batch(address, port, count, [reply = std::move(reply)](PingBatchAnswer result) {
      reply(answer(std::move(result)));
    });
  });
}

struct PingTarget {
  std::string address;
  std::uint16_t port = 0;
};

// `servers`: an array of at most kPingMaxServers objects, each with a text `address` and a
// `port`; an entry that does not read fails the request, naming the entry.
Result<std::vector<PingTarget>> read_ping_targets(const Args& args) {
  auto value = args.required("servers");
  if (!value) return fail(value.error());
  const Json& list = **value;
  if (!list.is_array()) return fail(args.error("servers", invalid_type(list, "a sequence")));
  // The limit is tested before any entry is read or space reserved, so an oversized list costs no
  // more than this message.
  if (list.size() > kPingMaxServers)
    return fail(args.error("servers", fmt::format("{} entries, at most {} allowed", list.size(), kPingMaxServers)));
  std::vector<PingTarget> targets;
  targets.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Json& entry = list[i];
    // Entries count from 0 and the first bad one ends the reading. A port of 70000 in the third
    // entry gives: entry 2: port: invalid value: integer `70000`, expected u16, wrapped in the
    // argument error for `servers`.
    const auto bad = [&](std::string_view what) { return fail(args.error("servers", fmt::format("entry {}: {}", i, what))); };
    if (!entry.is_object()) return bad(invalid_type(entry, "an object with address and port"));
    const auto address = entry.find("address");
    if (address == entry.end()) return bad("missing required key address");
    if (!address->is_string()) return bad(fmt::format("address: {}", invalid_type(*address, "a string")));
    const auto port = entry.find("port");
    if (port == entry.end()) return bad("missing required key port");
    auto number = read_u16(*port);
    if (!number) return bad(fmt::format("port: {}", number.error()));
    targets.push_back({address->get<std::string>(), *number});
  }
  return targets;
}

// One probing round of a whole list: every server's probes start at once; each server's
// answers are reported as {"index": I, "value": ANSWERS} as soon as they are in, and the reply
// is the array of every server's ANSWERS in the order of the list. ANSWERS is the array of
// that server's probe answers (milliseconds or null each), or the error text that failed them.
struct PingRound {
  // `servers` must not be 0: the reply is sent only from finished(), which would then never be
  // called.
  PingRound(std::size_t servers, Reply done, Progress report)
      : answers(Value::array()), left(servers), reply(std::move(done)), progress(std::move(report)) {
    // One null slot for each server lets results be stored by index in whatever order they arrive.
    for (std::size_t i = 0; i < servers; ++i) answers.push_back(Value());
  }
  // Must be called exactly once for each index; a second call for one server would bring `left` to
  // zero before another server has answered.
  void finished(std::size_t index, PingBatchAnswer result) {
    // A failed server does not fail the round: its error text becomes its entry, and the other
    // servers' answers are kept.
    Value entry = result ? answer(std::move(result)).value() : Value(std::move(result.error()));
    // Reported before the countdown and outside the lock. Since each server counts down only after
    // its own report returns, the final reply comes after all the reports. Reports from different
    // threads may overlap.
    if (progress) progress(Value{{"index", index}, {"value", entry}});
    std::unique_lock<std::mutex> lock(mutex);
    answers[index] = std::move(entry);
    // Only the call that reaches zero goes on to reply. With three servers finishing in the order
    // 2, 0, 1, `left` goes 2, 1, 0, and the third call replies with the entries in list order 0,
    // 1, 2.
    if (--left != 0) return;
    Value all = std::move(answers);
    // Released before the reply so that the callback does not run while the mutex is held; no
    // other call needs the round's answers any more.
    lock.unlock();
    reply(std::move(all));
  }

  std::mutex mutex;
  Value answers;
  std::size_t left;
  Reply reply;
  Progress progress;
};

Result<Start> bind_ping_servers(CommandContext& context, const Args& args) {
  auto targets = read_ping_targets(args);
  if (!targets) return fail(targets.error());
  auto count = args.optional_whole("count", 1, kPingMaxBatch);
  if (!count) return fail(count.error());
  if (context.prober == nullptr) return fail("Ping task error: no prober runs here");
  // An absent count becomes 1 here, and the batch call is used regardless, so a server that
  // answers has an array as its value even for a single probe.
  return Start([&prober = *context.prober, targets = std::move(*targets), count = count->value_or(1)](
                   Reply reply, Progress progress) {
    // An empty list is answered at once with [], because a round without servers would never
    // reply.
    if (targets.empty()) return reply(Value::array());
    // Shared by the callbacks: the round must live on after this function returns, and goes away
    // with the last callback that holds it. Its counter starts at the full number, so a server
    // that answers while the loop is still starting others cannot end the round early.
    auto round = std::make_shared<PingRound>(targets.size(), std::move(reply), std::move(progress));
    for (std::size_t i = 0; i < targets.size(); ++i)
      prober.ping_batch(targets[i].address, targets[i].port, count,
                        [round, i](PingBatchAnswer result) { round->finished(i, std::move(result)); });
  });
}

// Fills the body slot of the two ping rows, whose work is done by the Start binder in the last
// field. If run, it answers with an error.
Result<Body> no_body(CommandContext&, const Args&) { return fail("this command answers later"); }

Result<Body> bind_get_windows_autostart(CommandContext& context, const Args&) {
  return Body([&runner = context.platform.processes]() -> Result<Value> {
    return Value(query_autostart_task(runner));
  });
}

Result<Body> bind_set_windows_autostart(CommandContext& context, const Args& args) {
  auto enabled = args.boolean("enabled");
  if (!enabled) return fail(enabled.error());
  // Copies the platform, so this body does not refer to the context. Its members are references,
  // as the const copy still gives a changeable process runner; the objects behind them must
  // outlive the body.
  return Body([platform = context.platform, enabled = *enabled]() -> Result<Value> {
    return answer(set_windows_autostart_blocking(platform.processes, platform.paths, enabled));
  });
}

// Each row gives the name, the lane, the text for a failed task with {} for the error, and the
// binder; rows that answer later add a Start binder. Adding a command means writing its binder
// above and a row here.
constexpr std::array kCommands{
    CommandSpec{"xray_connect", Lane::Runtime, "", bind_xray_connect},
    CommandSpec{"xray_disconnect", Lane::Inline, "", bind_xray_disconnect},
    CommandSpec{"xray_status", Lane::Inline, "", bind_xray_status},
    CommandSpec{"connection_state", Lane::Inline, "", bind_connection_state},
    CommandSpec{"xray_error_log", Lane::Inline, "", bind_xray_error_log},
    CommandSpec{"get_physical_adapter", Lane::Inline, "", bind_get_physical_adapter},
    CommandSpec{"get_network_counters", Lane::Quick, "Network stats task error: {}",
                bind_get_network_counters},
    CommandSpec{"set_kill_switch", Lane::Blocking, "Kill Switch task error: {}",
                bind_set_kill_switch},
    CommandSpec{"get_kill_switch_status", Lane::Inline, "", bind_get_kill_switch_status},
    CommandSpec{"emergency_reset_kill_switch", Lane::Blocking,
                "Emergency Kill Switch reset error: {}", bind_emergency_reset_kill_switch},
    CommandSpec{"fetch_subscription", Lane::Download, "", bind_fetch_subscription},
    CommandSpec{"save_subscription_url", Lane::Blocking, "Credential task error: {}",
                bind_save_subscription_url},
    CommandSpec{"load_subscription_url", Lane::Quick, "Credential task error: {}",
                bind_load_subscription_url},
    CommandSpec{"delete_subscription_url", Lane::Blocking, "Credential task error: {}",
                bind_delete_subscription_url},
    CommandSpec{"get_public_ip", Lane::Download, "", bind_get_public_ip},
    CommandSpec{"ping_server", Lane::Probe, "Ping task error: {}", no_body, bind_ping_server},
    CommandSpec{"ping_servers", Lane::Probe, "Ping task error: {}", no_body, bind_ping_servers},
    CommandSpec{"get_windows_autostart", Lane::Quick, "Autostart status error: {}",
                bind_get_windows_autostart},
    CommandSpec{"set_windows_autostart", Lane::Blocking, "Autostart task error: {}",
                bind_set_windows_autostart},
};

}  // namespace

// Matches the whole name, case included, and gives nullptr for an unknown one. The pointer leads
// into a constant table, so it stays valid while the program runs.
const CommandSpec* find_command(std::string_view name) {
  for (const auto& spec : kCommands)
    if (spec.name == name) return &spec;
  return nullptr;
}

}  // namespace nerolan
