/*
 * Finds a command by name and runs it where its lane says: inline on the caller's thread, posted
 * to one of four thread pools, or, for probes, started on the caller's thread and answered later
 * through the prober. Argument errors and escaped exceptions both end as failed results, so the
 * reply gets an answer in those cases too. Inline and pooled commands share execute_command, while
 * dispatch starts probes itself so that no thread waits for them.
 */
#include "core/dispatcher.h"

#include <exception>
#include <future>

#include <fmt/format.h>

namespace nerolan {
namespace {

std::string describe_exception(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return fmt::format("task panicked: {}", e.what());
  } catch (...) {
    return "task panicked";
  }
}

// The command's task-failure text (or a generic one where it has none) for `description`.
std::string task_failure(const CommandSpec& spec, std::string_view description) {
  // The format text comes from the command table at run time, hence fmt::runtime. Without one, a
  // command "x" that threw "bad" gives "x failed: task panicked: bad".
  if (!spec.task_failure.empty()) return fmt::format(fmt::runtime(spec.task_failure), description);
  return fmt::format("{} failed: {}", spec.name, description);
}

}  // namespace

Result<Value> execute_command(const CommandSpec& spec, CommandContext& context, const Json& args) {
  std::exception_ptr escaped;
  try {
    if (spec.lane == Lane::Probe) {
      auto start = spec.bind_deferred(context, Args(spec.name, args));
      if (!start) return fail(start.error());
      // The promise is shared because std::function needs a copyable callable and a promise can
      // only be moved.
      auto answer = std::make_shared<std::promise<Result<Value>>>();
      auto future = answer->get_future();
      (*start)([answer](Result<Value> result) { answer->set_value(std::move(result)); }, Progress{});
      // Blocks until the reply comes; a second reply would make set_value throw.
      return future.get();
    }
    auto body = spec.bind(context, Args(spec.name, args));
    if (!body) return fail(body.error());
    try {
      return (*body)();
    } catch (...) {
      escaped = std::current_exception();
    }
  } catch (...) {
    escaped = std::current_exception();
  }
  return fail(task_failure(spec, describe_exception(escaped)));
}

std::string command_not_found(std::string_view name) {
  return fmt::format("command {} not found", name);
}

Dispatcher::Dispatcher(CommandContext context, DispatcherLimits limits)
    : context_(context),
      quick_(limits.quick_threads),
      runtime_(limits.runtime_threads),
      blocking_(limits.blocking_threads),
      downloads_(limits.download_threads),
      prober_(Prober::Sources{context_.platform.resolver, context_.platform.tcp, context_.platform.interfaces,
                              context_.platform.clock},
              limits.probe_resolver_threads) {
  // Points into this object, so commands bound through context_ reach the prober that the
  // dispatcher owns.
  context_.prober = &prober_;
}

Dispatcher::~Dispatcher() = default;  // the prober waits for its answers, the lanes for their tasks

Executor& Dispatcher::lane(Lane lane) {
  switch (lane) {
    case Lane::Inline:  // never posted
    case Lane::Quick: return quick_;
    case Lane::Runtime: return runtime_;
    case Lane::Blocking: return blocking_;
    case Lane::Download:
    case Lane::Probe: return downloads_;  // never posted: the prober answers pings
  }
  return blocking_;
}

// Progress reaches only Probe commands; the other lanes drop it.
bool Dispatcher::dispatch(std::string_view name, Json args, Reply reply, Progress progress) {
  const CommandSpec* spec = find_command(name);
  if (spec == nullptr) return false;

  if (spec->lane == Lane::Inline) {
    reply(execute_command(*spec, context_, args));
    return true;
  }

  if (spec->lane == Lane::Probe) {
    try {
      // Reply is passed on as a copy because the catch below still needs it if the start throws.
      auto start = spec->bind_deferred(context_, Args(spec->name, args));
      if (!start) {
        reply(fail(start.error()));
        return true;
      }
      (*start)(reply, std::move(progress));
    } catch (...) {
      reply(fail(task_failure(*spec, describe_exception(std::current_exception()))));
    }
    return true;
  }

  try {
    // The job holds its own copy of reply, so a refused post can still be answered here. It also
    // uses context_, which is declared before the pools and so outlives their queued jobs.
    if (!lane(spec->lane).post([spec, this, args = std::move(args), reply] { reply(execute_command(*spec, context_, args)); }))
      reply(fail(task_failure(*spec, "too many tasks are waiting")));
  } catch (const std::exception& e) {
    reply(fail(task_failure(*spec, fmt::format("cannot start its task: {}", e.what()))));
  }
  return true;
}

}  // namespace nerolan
