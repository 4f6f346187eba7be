// nerolan-cli: runs commands through the same dispatcher and platform as the program.
//
//   nerolan-cli COMMAND [JSON-ARGUMENTS]   one command, one line of JSON; exit 0 value, 1 error, 2 usage
//   nerolan-cli --stdin                    one request a line: {"id":…,"cmd":"…","args":{…}}
//                                          among the answers, one line per change of the
//                                          connection's state: {"event":"connection-state","data":…}
//
// On --stdin, a request whose arguments hold a "channel" number also gets what its command
// reports before its answer (ping_servers: each server's answers as they come in), a line each:
// {"id":…,"channel":N,"message":…}, every one before the answer's line.

#include <cstdio>
#include <future>
#include <iostream>
#include <mutex>
#include <string>

#include "core/connection.h"
#include "core/dispatcher.h"
#include "core/request.h"
#ifdef _WIN32
#include "platform/win32/win32_platform.h"
using HostPlatform = nerolan::win32::Win32Platform;
#else
#include "platform/posix/posix_platform.h"
using HostPlatform = nerolan::posix::PosixPlatform;
#endif

namespace {

using nerolan::Value;
using nerolan::Result;

int usage() {
  std::fputs(
      "usage: nerolan-cli COMMAND [JSON-ARGUMENTS]\n"
      "       nerolan-cli --stdin   (one request a line: {\"id\":1,\"cmd\":\"xray_status\",\"args\":{}})\n",
      stderr);
  return 2;
}

int run_one(nerolan::Dispatcher& dispatcher, const std::string& name, const std::string& args_text) {
  auto args = nerolan::read_arguments(args_text);
  if (!args) {
    std::fprintf(stderr, "nerolan-cli: %s\n", args.error().c_str());
    return 2;
  }
  std::promise<Result<Value>> answer;
  const bool handled = dispatcher.dispatch(name, std::move(*args),
                                           [&answer](Result<Value> result) { answer.set_value(std::move(result)); });
  const Result<Value> result = handled ? answer.get_future().get() : nerolan::fail(nerolan::command_not_found(name));
  std::puts(nerolan::answer_text(result).c_str());
  return result ? 0 : 1;
}

// Answers of tasks may still arrive after the input has ended, until the dispatcher is
// gone: the lock of the output outlives both.
std::mutex output_lock;

void emit(const std::string& line) {
  std::lock_guard<std::mutex> lock(output_lock);
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

int run_stream(nerolan::Dispatcher& dispatcher) {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto request = nerolan::read_request(line);
    if (!request) {
      emit(nerolan::answer_text(nerolan::fail(std::move(request.error().error)), request.error().id));
      continue;
    }
    nerolan::Progress progress;
    if (const nerolan::Json& args = request->args; args.is_object() && args.contains("channel") && args["channel"].is_number_integer())
      progress = [id = request->id, channel = args["channel"].get<std::int64_t>()](const Value& message) {
        Value report = Value::object();
        if (id) report["id"] = Value(*id);
        report["channel"] = channel;
        report["message"] = message;
        emit(report.dump(-1, ' ', false, nerolan::Json::error_handler_t::replace));
      };
    auto reply = [id = std::move(request->id)](Result<Value> result) { emit(nerolan::answer_text(result, id)); };
    const std::string& name = request->name;
    if (!dispatcher.dispatch(name, std::move(request->args), reply, std::move(progress)))
      reply(nerolan::fail(nerolan::command_not_found(name)));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) return usage();
  const std::string first = argv[1];
  if (first == "--stdin" && argc != 2) return usage();
  if (first.starts_with("-") && first != "--stdin") return usage();

#ifndef _WIN32
  // As the window does: every descriptor the system allows, before the first probe.
  (void)nerolan::posix::raise_open_file_limit();
#endif
  HostPlatform host;
  nerolan::XrayState state;
  int code = 0;
  {
    const bool stream = first == "--stdin";
    nerolan::Connection connection(host.platform(), state, nerolan::builtin_app_settings());
    if (stream) {
      connection.set_sink([](const Value& event) {
        emit(event.dump(-1, ' ', false, nerolan::Json::error_handler_t::replace));
      });
      connection.adopt_at_start();  // before the first request: it sees the adopted connection
      connection.start_watching();  // a single command ends the program: nothing to watch or adopt
    }
    nerolan::CommandContext context{host.platform(), state};
    context.connection = &connection;
    nerolan::Dispatcher dispatcher(context);
    code = stream ? run_stream(dispatcher) : run_one(dispatcher, first, argc == 3 ? argv[2] : "{}");
  }  // the dispatcher waits for every running task here (probes still under way are abandoned),
     // then the connection stops watching
  return code;
}
