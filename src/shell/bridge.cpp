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

// The key of a scoped operation's target in its arguments.
std::string_view target_key(std::string_view operation) {
  if (operation == "opener.open_url") return "url";
  if (operation == "opener.open_path" || operation == "fs.write_text_file") return "path";
  return {};
}

// The plug-in that provides an operation; window, application and path operations belong
// to the shell itself.
std::optional<Plugin> plugin_of(std::string_view operation) {
  static constexpr std::pair<std::string_view, Plugin> kPrefixes[] = {
      {"process.", Plugin::Process},      {"updater.", Plugin::Updater},  {"opener.", Plugin::Opener},
      {"notification.", Plugin::Notification}, {"fs.", Plugin::FileSystem}, {"dialog.", Plugin::Dialog},
      {"shell.", Plugin::Shell},
  };
  for (const auto& [prefix, plugin] : kPrefixes)
    if (operation.starts_with(prefix)) return plugin;
  return std::nullopt;
}

}  // namespace

bool is_trusted_page(std::string_view page_uri, bool main_frame, bool development_build) {
  return main_frame && is_allowed_navigation(page_uri, development_build);
}

bool is_allowed_navigation(std::string_view uri, bool development_build) {
  return on_origin(uri, kAppOrigin) || (development_build && on_origin(uri, kDevServerOrigin));
}

Value answer_json(const Result<Value>& result) {
  if (result) return Value{{"ok", true}, {"value", *result}};
  return Value{{"ok", false}, {"error", result.error()}};
}

Bridge::Bridge(CommandHandler commands, PluginHost& host, std::vector<Plugin> plugins, ScopeFolders folders,
               bool development_build)
    : commands_(std::move(commands)), host_(host), plugins_(std::move(plugins)), folders_(std::move(folders)),
      development_build_(development_build) {}

void Bridge::handle(const MessageSource& source, std::string_view message, const Reply& reply) {
  if (!is_trusted_page(source.page_uri, source.main_frame, development_build_)) {
    reply(fail("refused: the request does not come from the Nerolan interface"));
    return;
  }
  const Json request = Json::parse(message, nullptr, false);
  if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
    reply(fail("a request is a JSON object with a \"cmd\" text"));
    return;
  }
  const std::string name = request["cmd"].get<std::string>();
  Json args = request.contains("args") ? request["args"] : Json::object();
  if (name.find('.') != std::string::npos) {
    handle_plugin(name, args, reply);
    return;
  }
  if (!commands_(name, std::move(args), reply)) reply(fail(command_not_found(name)));
}

void Bridge::handle_plugin(std::string_view operation, const Json& args_json, const Reply& reply) {
  const Args args(operation, args_json);
  std::string target;
  if (const auto key = target_key(operation); !key.empty()) {
    auto value = args.text(key);
    if (!value) return reply(fail(value.error()));
    target = std::move(*value);
  }
  auto granted = check_plugin_request({kMainWindowLabel, operation, target}, folders_);
  if (!granted) return reply(fail(granted.error()));
  if (const auto plugin = plugin_of(operation); plugin && std::ranges::find(plugins_, *plugin) == plugins_.end())
    return reply(fail(fmt::format("{}: its plug-in is not initialized", operation)));

  if (operation == "dialog.save") {
    auto default_path = args.optional_text("defaultPath");
    if (!default_path) return reply(fail(default_path.error()));
    const Json filters = args_json.is_object() && args_json.contains("filters") ? args_json["filters"] : Json::array();
    host_.save_dialog(*default_path, filters, [this, reply](Result<std::optional<std::string>> picked) {
      if (!picked) return reply(fail(picked.error()));
      if (!*picked) return reply(Value(nullptr));
      folders_.last_saved = **picked;
      reply(Value(**picked));
    });
    return;
  }
  reply(run_plugin(operation, args, *granted));
}

Result<Value> Bridge::run_plugin(std::string_view operation, const Args& args, const std::string& target) {
  using WindowAction = void (PluginHost::*)();
  static constexpr std::pair<std::string_view, WindowAction> kWindowActions[] = {
      {"window.minimize", &PluginHost::minimize},   {"window.maximize", &PluginHost::maximize},
      {"window.unmaximize", &PluginHost::unmaximize}, {"window.start_dragging", &PluginHost::start_dragging},
      {"window.hide", &PluginHost::hide},           {"window.close", &PluginHost::close},
  };
  for (const auto& [name, action] : kWindowActions) {
    if (operation != name) continue;
    (host_.*action)();
    return Value(nullptr);
  }
  if (operation == "window.toggle_maximize") {
    if (host_.is_maximized()) host_.unmaximize();
    else host_.maximize();
    return Value(nullptr);
  }
  if (operation == "window.is_maximized") return Value(host_.is_maximized());
  if (operation == "app.version") return Value(std::string(kVersion));
  if (operation == "path.app_data_dir" || operation == "path.app_config_dir") {
    auto dir = host_.app_data_dir();
    if (!dir) return fail(dir.error());
    return Value(*dir);
  }
  if (operation == "opener.open_url") return answer(host_.open_url(target));
  if (operation == "opener.open_path") return answer(host_.open_path(target));
  if (operation == "fs.write_text_file") {
    auto contents = args.text("contents");
    if (!contents) return fail(contents.error());
    return answer(host_.write_text_file(target, *contents));
  }
  if (operation == "notification.is_permission_granted") return Value(true);
  if (operation == "notification.request_permission") return Value("granted");
  if (operation == "notification.notify") {
    auto title = args.text("title");
    if (!title) return fail(title.error());
    auto body = args.optional_text("body");
    if (!body) return fail(body.error());
    return answer(host_.notify(*title, body->value_or("")));
  }
  if (operation == "app.service_url") return Value(host_.service_url());
  if (operation == "account.get_token") {
    const auto token = host_.credentials().read(kAccountTokenTarget);
    return token && !token->empty() ? Value(*token) : Value(nullptr);
  }
  if (operation == "account.set_token") {
    auto token = args.text("token");
    if (!token) return fail(token.error());
    if (token->empty()) return fail("account.set_token: the token is empty");
    return answer(host_.credentials().write(kAccountTokenTarget, kAccountTokenUser, *token));
  }
  if (operation == "account.delete_token") {
    host_.credentials().remove(kAccountTokenTarget);
    return Value(nullptr);
  }
  return fail(fmt::format("{} is not available in this build of Nerolan", operation));
}

}  // namespace nerolan::shell
