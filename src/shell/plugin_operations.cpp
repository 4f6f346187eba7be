/*
 * Holds the table of operations the page may call by name, with the functions that carry them out.
 * The permission check finds an operation's scope here, and names outside the table are refused. A
 * handler reads its arguments from the PluginCall, acts through call.host and answers through
 * call.reply, either before it returns or by passing the reply on to the host or the updater.
 * Arguments are checked before acting, and a bad one ends the call with an error. Each path must
 * answer once, as the page waits for it.
 */
#include "shell/plugin_operations.h"

#include <utility>

#include <fmt/format.h>

#include "shell/app_context.h"

namespace nerolan::shell {
namespace {

// For operations without a result: the page still needs an answer to know that the call is over.
void answer_null(PluginCall& call) { call.reply(Value(nullptr)); }

void toggle_maximize(PluginCall& call) {
  if (call.host.is_maximized()) call.host.unmaximize();
  else call.host.maximize();
  answer_null(call);
}

// Serves both path.app_data_dir and path.app_config_dir, so the page gets the same folder for
// either.
void app_data_dir(PluginCall& call) {
  auto dir = call.host.app_data_dir();
  call.reply(dir ? Result<Value>(Value(*dir)) : fail(dir.error()));
}

// The file is written beside its target and renamed over it: an existing file is replaced
// whole or, when the write fails, left as it was; never cut short.
void write_text_file(PluginCall& call) {
  // Read before the file is touched, so a call without valid contents changes nothing on disk.
  auto contents = call.args.text("contents");
  if (!contents) return call.reply(fail(contents.error()));
  call.reply(answer(call.host.paths().write_file_atomic(call.target, *contents, /*owner_only=*/false)));
}

void notify(PluginCall& call) {
  auto title = call.args.text("title");
  if (!title) return call.reply(fail(title.error()));
  // Two levels: the outer result fails for a bad argument, while an absent body is a success
  // without a value and is shown as empty text.
  auto body = call.args.optional_text("body");
  if (!body) return call.reply(fail(body.error()));
  call.reply(answer(call.host.notify(*title, body->value_or(""))));
}

// Answers the file picked (remembered as the one writable file outside the user
// folders), or null when the dialog was cancelled.
void save_dialog(PluginCall& call) {
  auto title = call.args.optional_text("title");
  if (!title) return call.reply(fail(title.error()));
  auto default_path = call.args.optional_text("defaultPath");
  if (!default_path) return call.reply(fail(default_path.error()));
  const Json& raw = call.raw_args;
  // The key is tested first because indexing a constant JSON object requires it to exist. Without
  // filters the dialog gets an empty array.
  const Json filters = raw.is_object() && raw.contains("filters") ? raw["filters"] : Json::array();
  // The user may answer long after this function has returned, so the callback holds a copy of the
  // reply and a pointer to the folders, which must outlive the dialog.
  call.host.save_dialog(title->value_or(""), *default_path, filters,
                        [folders = &call.folders, reply = call.reply](Result<std::optional<std::string>> picked) {
                          if (!picked) return reply(fail(picked.error()));
                          if (!*picked) return reply(Value(nullptr));
                          // Recorded before the reply, so the fs.write_text_file call the page
                          // makes on receiving it already passes check_write. A cancelled or
                          // failed dialog leaves the earlier pick in place.
                          folders->last_saved = **picked;
                          reply(Value(**picked));
                        });
}

// The account token: one fixed entry of the credential store, never another.
void get_token(PluginCall& call) {
  const auto token = call.host.credentials().read(kAccountTokenTarget);
  // A missing entry, a failed read and an empty token all give null, so the page cannot tell them
  // apart.
  call.reply(token && !token->empty() ? Value(*token) : Value(nullptr));
}

void set_token(PluginCall& call) {
  auto token = call.args.text("token");
  if (!token) return call.reply(fail(token.error()));
  // get_token reports an empty token as null, so one stored here would look as if it had never
  // been set.
  if (token->empty()) return call.reply(fail("account.set_token: the token is empty"));
  call.reply(answer(call.host.credentials().write(kAccountTokenTarget, kAccountTokenUser, *token)));
}

void delete_token(PluginCall& call) {
  call.host.credentials().remove(kAccountTokenTarget);
  answer_null(call);
}

// The updater's operations. A record is named by its `rid`; progress goes to the page's
// channel `channel` when one is given.
Result<std::int64_t> read_id(const Json& args, std::string_view operation, const char* key) {
  // The order matters: each test makes the next one valid, and the number is read only once its
  // type is known. With these tests 7 passes, while 0, 1.5 and the text "7" are refused.
  if (!args.is_object() || !args.contains(key) || !args[key].is_number_integer() || args[key].get<std::int64_t>() < 1)
    return fail(fmt::format("{}: \"{}\" must be a positive whole number", operation, key));
  return args[key].get<std::int64_t>();
}

// On null the call has already been answered, so the caller must return without replying.
UpdateService* updates_of(PluginCall& call) {
  UpdateService* updates = call.host.updates();
  if (updates == nullptr) call.reply(fail("the updater is not available"));
  return updates;
}

// An empty sink has two meanings, told apart by ok: untouched when the page gave no channel or
// null, failed when the channel is invalid. Channel 3 gives a sink that sends to 3; channel 0 sets
// ok to an error. The caller must check ok and send that error itself.
UpdateEventSink channel_of(PluginCall& call, std::string_view operation, Result<void>& ok) {
  if (!call.raw_args.is_object() || !call.raw_args.contains("channel") || call.raw_args["channel"].is_null()) return {};
  auto channel = read_id(call.raw_args, operation, "channel");
  if (!channel) {
    ok = fail(channel.error());
    return {};
  }
  // Captures the host's address and the number, not the call, because progress can arrive after
  // the handler has returned. The host must therefore outlive the download.
  return [host = &call.host, id = *channel](const Value& event) { host->send_to_channel(id, event); };
}

void update_check(PluginCall& call) {
  if (UpdateService* updates = updates_of(call)) updates->check(call.reply);
}

template <bool Install>
void update_download(PluginCall& call) {
  // One body serves two table entries; the template argument picks the name used in error texts
  // and the updater method called below.
  constexpr std::string_view name = Install ? "updater.download_and_install" : "updater.download";
  auto rid = read_id(call.raw_args, name, "rid");
  if (!rid) return call.reply(fail(rid.error()));
  Result<void> ok;
  UpdateEventSink sink = channel_of(call, name, ok);
  if (!ok) return call.reply(fail(ok.error()));
  // Asked for last, so a wrong rid or channel is reported as such even when there is no updater.
  // Nothing may be answered after a null here, since updates_of has done it.
  UpdateService* updates = updates_of(call);
  if (updates == nullptr) return;
  if (Install) updates->download_and_install(*rid, std::move(sink), call.reply);
  else updates->download(*rid, std::move(sink), call.reply);
}

// The rid is checked first, and from then on the updater owns the answer.
void update_install(PluginCall& call) {
  auto rid = read_id(call.raw_args, "updater.install", "rid");
  if (!rid) return call.reply(fail(rid.error()));
  if (UpdateService* updates = updates_of(call)) updates->install(*rid, call.reply);
}

// Goes through the updater as well, so without one even a valid rid is answered with an error.
void release_resource(PluginCall& call) {
  auto rid = read_id(call.raw_args, "resources.close", "rid");
  if (!rid) return call.reply(fail(rid.error()));
  if (UpdateService* updates = updates_of(call)) updates->release(*rid, call.reply);
}

using P = Plugin;
using S = Scope;

// clang-format off
constexpr PluginOperation kOperations[] = {
    {"window.minimize",        {}, S::None, {}, [](PluginCall& c) { c.host.minimize(); answer_null(c); }},
    {"window.maximize",        {}, S::None, {}, [](PluginCall& c) { c.host.maximize(); answer_null(c); }},
    {"window.unmaximize",      {}, S::None, {}, [](PluginCall& c) { c.host.unmaximize(); answer_null(c); }},
    {"window.toggle_maximize", {}, S::None, {}, toggle_maximize},
    {"window.is_maximized",    {}, S::None, {}, [](PluginCall& c) { c.reply(Value(c.host.is_maximized())); }},
    {"window.start_dragging",  {}, S::None, {}, [](PluginCall& c) { c.host.start_dragging(); answer_null(c); }},
    {"window.hide",            {}, S::None, {}, [](PluginCall& c) { c.host.hide(); answer_null(c); }},
    {"window.close",           {}, S::None, {}, [](PluginCall& c) { c.host.close(); answer_null(c); }},
    {"app.version",            {}, S::None, {}, [](PluginCall& c) { c.reply(Value(std::string(kVersion))); }},
    {"app.service_url",        {}, S::None, {}, [](PluginCall& c) { c.reply(Value(c.host.service_url())); }},
    {"account.get_token",      {}, S::None, {}, get_token},
    {"account.set_token",      {}, S::None, {}, set_token},
    {"account.delete_token",   {}, S::None, {}, delete_token},
    {"path.app_data_dir",      {}, S::None, {}, app_data_dir},
    {"path.app_config_dir",    {}, S::None, {}, app_data_dir},
    {"opener.open_url",  P::Opener, S::OpenUrl,  "url",  [](PluginCall& c) { c.reply(answer(c.host.open_url(c.target))); }},
    {"opener.open_path", P::Opener, S::OpenPath, "path", [](PluginCall& c) { c.reply(answer(c.host.open_path(c.target))); }},
    {"dialog.save",        P::Dialog,     S::None,      {},     save_dialog},
    {"fs.write_text_file", P::FileSystem, S::WriteText, "path", write_text_file},
    {"notification.is_permission_granted", P::Notification, S::None, {}, [](PluginCall& c) { c.reply(Value(true)); }},
    {"notification.request_permission",    P::Notification, S::None, {}, [](PluginCall& c) { c.reply(Value("granted")); }},
    {"notification.notify",                P::Notification, S::None, {}, notify},
    {"updater.check",                P::Updater, S::None, {}, update_check},
    {"updater.download",             P::Updater, S::None, {}, update_download<false>},
    {"updater.install",              P::Updater, S::None, {}, update_install},
    {"updater.download_and_install", P::Updater, S::None, {}, update_download<true>},
    // The shell's handles held for the page; a pending update is the only kind.
    {"resources.close",              {},         S::None, {}, release_resource},
};
// clang-format on

}  // namespace

// The span refers to a constant table that lives as long as the program, so callers may keep it.
std::span<const PluginOperation> plugin_operations() { return kOperations; }

// Names are compared exactly, letter case included: "window.hide" is found, "Window.hide" is not.
// The pointer leads into the constant table and must not be freed; null makes check_plugin_request
// refuse the call.
const PluginOperation* find_plugin_operation(std::string_view name) {
  for (const auto& operation : kOperations)
    if (operation.name == name) return &operation;
  return nullptr;
}

}  // namespace nerolan::shell
