/*
 * Decides whether a page's message may be acted on and routes it by name, to a plug-in operation
 * or to the command handler. The page's origin is checked first, then whether the message could be
 * read, then the name. Every answer goes through one wrapper that flushes the host's channels
 * before replying. The wrapper and the progress callback keep a plain pointer to the host, so the
 * host must outlive any command still running.
 */
#include "shell/bridge.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "shell/app_context.h"

namespace nerolan::shell {
namespace {

// `uri` lies on `origin` (scheme, host and port equal; a path may follow).
bool on_origin(std::string_view uri, std::string_view origin) {
  return uri.starts_with(origin) && (uri.size() == origin.size() || uri[origin.size()] == '/');
}

constexpr std::uint64_t kMaxChannel = (std::uint64_t{1} << 53) - 1;  // exact in the page's numbers

}  // namespace

// A frame inside the page is refused even when it shows our own origin.
bool is_trusted_page(std::string_view page_uri, bool main_frame, bool development_build) {
  return main_frame && is_allowed_navigation(page_uri, development_build);
}

bool is_allowed_navigation(std::string_view uri, bool development_build) {
  return on_origin(uri, kAppOrigin) || (development_build && on_origin(uri, kDevServerOrigin));
}

Bridge::Bridge(CommandHandler commands, PluginHost& host, std::vector<Plugin> plugins, ScopeFolders folders,
               bool development_build)
    : commands_(std::move(commands)), host_(host), plugins_(std::move(plugins)), folders_(std::move(folders)),
      development_build_(development_build) {}

void Bridge::handle(const MessageSource& source, std::string_view message, const Reply& reply) {
  handle(source, read_request(message), reply);
}

void Bridge::handle(const MessageSource& source, std::expected<CommandRequest, RequestRefusal> request,
                    const Reply& page_reply) {
  // Every message a channel got before an answer reaches the page before that answer.
  const Reply reply = [host = &host_, page_reply](Result<Value> result) {
    host->flush_channels();
    page_reply(std::move(result));
  };
  if (!is_trusted_page(source.page_uri, source.main_frame, development_build_)) {
    reply(fail("refused: the request does not come from the Nerolan interface"));
    return;
  }
  if (!request) {
    reply(fail(std::move(request.error().error)));
    return;
  }
  const std::string& name = request->name;
  if (name.find('.') != std::string::npos) {
    handle_plugin(name, request->args, reply);
    return;
  }
  Progress progress;
  // The channel is read only for a known command with object arguments; any other call reaches the
  // handler with an empty `progress`, as does one that names no channel. kMaxChannel keeps the
  // number well within the signed 64-bit id.
  if (find_command(name) != nullptr && request->args.is_object()) {
    auto channel = Args(name, request->args).optional_whole("channel", 1, kMaxChannel);
    if (!channel) return reply(fail(channel.error()));
    if (*channel)
      progress = [host = &host_, id = static_cast<std::int64_t>(**channel)](const Value& message) {
        host->send_to_channel(id, message);
      };
  }
  // False means that the handler did not take the name. It must not have replied in that case, or
  // the page would get two answers.
  if (!commands_(name, std::move(request->args), reply, std::move(progress))) reply(fail(command_not_found(name)));
}

void Bridge::handle_plugin(std::string_view name, const Json& args_json, const Reply& reply) {
  const Args args(name, args_json);
  const PluginOperation* operation = find_plugin_operation(name);
  std::string target;
  // The permission check needs the target's text, so it is read first, and a bad argument is
  // reported before any refusal. An unknown operation goes on to the check with an empty target.
  if (operation != nullptr && !operation->target.empty()) {
    auto value = args.text(operation->target);
    if (!value) return reply(fail(value.error()));
    target = std::move(*value);
  }
  auto granted = check_plugin_request({kMainWindowLabel, name, target}, folders_);
  if (!granted) return reply(fail(granted.error()));
  // `operation` is used without a null test here, which relies on check_plugin_request having
  // refused every name the table does not hold.
  if (operation->plugin && std::ranges::find(plugins_, *operation->plugin) == plugins_.end())
    return reply(fail(fmt::format("{}: its plug-in is not initialized", name)));
  PluginCall call{host_, args, args_json, *granted, folders_, reply};
  operation->run(call);
}

}  // namespace nerolan::shell
