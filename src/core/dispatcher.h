#pragma once
// The command surface: matches the command names of its table, reads their arguments and
// runs each body inline or as a task, answering every request exactly once.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "core/app_settings.h"
#include "core/args.h"
#include "core/executor.h"
#include "core/probes.h"
#include "core/xray_state.h"
#include "platform/platform.h"

namespace nerolan {

// Where a command runs. `Inline`: on the thread that delivers the request, which waits for it.
// Every other lane is a group of threads of its own, one task per request, so work on one lane
// never waits behind another's:
//   Quick     the short reads the interface polls (counters, the stored link, the autostart
//             query); nothing slow ever runs here
//   Runtime   connects
//   Blocking  kill-switch changes, the reset, credential and autostart changes
//   Download  subscription downloads and the public-address lookup
//   Probe     pings: no threads of their own; the dispatcher's Prober starts each and answers
//             it later, from its event loop (see bind_deferred)
enum class Lane { Inline, Quick, Runtime, Blocking, Download, Probe };

class Connection;

struct CommandContext {
  Platform platform;  // a bundle of references, cheap to copy
  XrayState& state;
  AppSettings settings = builtin_app_settings();
  Prober* prober = nullptr;  // the dispatcher's own
  // The owner of the connection (core/connection.h), which outlives the dispatcher. Without
  // one, the connect, the disconnect and the kill switch run as bare operations and
  // connection_state answers from the held core alone.
  Connection* connection = nullptr;
};

using Body = std::function<Result<Value>()>;
using Reply = std::function<void(Result<Value>)>;
// What a command reports before its answer (ping_servers: each server's answers as they come
// in). Called from any thread, never after the reply; empty where nobody listens.
using Progress = std::function<void(const Value&)>;
// The work of a command of the Probe lane: starts it and hands it the reply to answer, exactly
// once, and where to report progress (may be empty).
using Start = std::function<void(Reply, Progress)>;

// The most servers one ping_servers request may name.
inline constexpr std::size_t kPingMaxServers = 20'000;

// The answer of a command or operation that only acts: null, or its error.
inline Result<Value> answer(const Status& status) {
  if (!status) return fail(status.error());
  return Value(nullptr);
}

struct CommandSpec {
  std::string_view name;
  Lane lane;
  std::string_view task_failure;  // "{}" takes the description of the failed task
  // Reads the arguments and answers the body to run, or the argument error.
  Result<Body> (*bind)(CommandContext&, const Args&);
  // Commands of the Probe lane only (`bind` is unused for them): reads the arguments likewise.
  Result<Start> (*bind_deferred)(CommandContext&, const Args&) = nullptr;
};

// The command of that exact name (byte for byte, case-sensitive), or nullptr.
const CommandSpec* find_command(std::string_view name);

// Reads the arguments and runs the body on the calling thread (a Probe command's work
// waited for there). An exception that escapes
// either is answered with the command's task-failure text (or a generic one where it has none).
Result<Value> execute_command(const CommandSpec& spec, CommandContext& context, const Json& args);

// The answer for a request that names no command.
std::string command_not_found(std::string_view name);

struct DispatcherLimits {
  std::size_t quick_threads = 4;
  std::size_t runtime_threads = 8;
  std::size_t blocking_threads = 16;
  std::size_t download_threads = 4;
  // Name resolutions for the probes; the connects themselves wait on one event loop, so any
  // number of pings run side by side and none is refused.
  std::size_t probe_resolver_threads = 4;
};

class Dispatcher {
 public:
  explicit Dispatcher(CommandContext context, DispatcherLimits limits = {});
  // Waits for every task already started (and every ping answered).
  ~Dispatcher();

  // Answers through `reply` exactly once when the name is a command and returns true;
  // returns false (and never calls `reply`) when no command has that name. A command that
  // reports progress does so through `progress`, every report before the reply.
  bool dispatch(std::string_view name, Json args, Reply reply, Progress progress = {});

 private:
  Executor& lane(Lane lane);

  CommandContext context_;
  Executor quick_;
  Executor runtime_;
  Executor blocking_;
  Executor downloads_;
  Prober prober_;
};

}  // namespace nerolan
