// nerolan-cli: runs commands through the same dispatcher and platform as the program.
//
//   nerolan-cli COMMAND [JSON-ARGUMENTS]   one command, one line of JSON; exit 0 value, 1 error, 2 usage
//   nerolan-cli --stdin                    one request a line: {"id":…,"cmd":"…","args":{…}}

#include <cstdio>
#include <future>
#include <iostream>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "core/dispatcher.h"
#ifdef _WIN32
#include "platform/win32/win32_platform.h"
using HostPlatform = nerolan::win32::Win32Platform;
#else
#include "platform/posix/posix_platform.h"
using HostPlatform = nerolan::posix::PosixPlatform;
#endif

namespace {

using nerolan::Json;
using nerolan::Value;
using nerolan::Result;

std::string answer_line(const Json* id, const Result<Value>& result) {
  Value line;
  if (id != nullptr) line["id"] = *id;
  line["ok"] = result.has_value();
  if (result) {
    line["value"] = *result;
  } else {
    line["error"] = result.error();
  }
  return line.dump(-1, ' ', false, Json::error_handler_t::replace);
}

int usage() {
  std::fputs(
      "usage: nerolan-cli COMMAND [JSON-ARGUMENTS]\n"
      "       nerolan-cli --stdin   (one request a line: {\"id\":1,\"cmd\":\"xray_status\",\"args\":{}})\n",
      stderr);
  return 2;
}

int run_one(nerolan::Dispatcher& dispatcher, const std::string& name, const std::string& args_text) {
  Json args = Json::parse(args_text, nullptr, false);
  if (args.is_discarded()) {
    std::fprintf(stderr, "nerolan-cli: the arguments are not valid JSON\n");
    return 2;
  }
  std::promise<Result<Value>> answer;
  const bool handled =
      dispatcher.dispatch(name, std::move(args), [&answer](Result<Value> result) { answer.set_value(std::move(result)); });
  const Result<Value> result = handled ? answer.get_future().get() : nerolan::fail(nerolan::command_not_found(name));
  std::puts(answer_line(nullptr, result).c_str());
  return result ? 0 : 1;
}

int run_stream(nerolan::Dispatcher& dispatcher) {
  std::mutex output;
  auto emit = [&output](const std::string& line) {
    std::lock_guard<std::mutex> lock(output);
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  };
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    Json request = Json::parse(line, nullptr, false);
    if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
      emit(answer_line(nullptr, nerolan::fail("a request is a JSON object with a \"cmd\" text")));
      continue;
    }
    const std::string name = request["cmd"].get<std::string>();
    Json args = request.contains("args") ? request["args"] : Json::object();
    Json id = request.contains("id") ? request["id"] : Json();
    const bool has_id = request.contains("id");
    auto reply = [emit, id, has_id](Result<Value> result) { emit(answer_line(has_id ? &id : nullptr, result)); };
    if (!dispatcher.dispatch(name, std::move(args), reply)) reply(nerolan::fail(nerolan::command_not_found(name)));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) return usage();
  const std::string first = argv[1];
  if (first == "--stdin" && argc != 2) return usage();
  if (first.starts_with("-") && first != "--stdin") return usage();

  HostPlatform host;
  nerolan::XrayState state;
  int code = 0;
  {
    nerolan::Dispatcher dispatcher(nerolan::CommandContext{host.platform(), state});
    code = first == "--stdin" ? run_stream(dispatcher) : run_one(dispatcher, first, argc == 3 ? argv[2] : "{}");
  }  // the dispatcher waits for every running task here
  return code;
}
