#pragma once
// The plug-in operations the web interface may call by name ("window.minimize",
// "opener.open_url", …): one table holding, for each, the plug-in that provides it, the scope
// its target is checked against, the argument that names the target, and what it does.
// An operation missing from the table is refused. Adding one is adding one row.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/args.h"
#include "core/dispatcher.h"
#include "platform/credentials.h"
#include "platform/paths.h"
#include "shell/host.h"
#include "shell/permissions.h"
#include "shell/updates.h"

namespace nerolan::shell {

// The one credential entry that holds the account's bearer token (generic, user "Nerolan").
inline constexpr std::string_view kAccountTokenTarget = "Nerolan.Desktop.Token";
inline constexpr std::string_view kAccountTokenUser = "Nerolan";

// The window-system side of the plug-in operations, called on the main thread after the
// permission check passed.
class PluginHost {
 public:
  virtual ~PluginHost() = default;
  virtual void minimize() = 0;
  virtual void maximize() = 0;
  virtual void unmaximize() = 0;
  virtual bool is_maximized() = 0;
  virtual void start_dragging() = 0;
  virtual void hide() = 0;
  virtual void close() = 0;
  virtual Result<std::string> app_data_dir() = 0;
  virtual Status open_url(const std::string& url) = 0;
  virtual Status open_path(const std::string& path) = 0;
  // Asks for a file to save to (overwriting confirmed); answers the path or nothing. An empty
  // title leaves the dialog's own.
  virtual void save_dialog(const std::string& title, const std::optional<std::string>& default_path, const Json& filters,
                           std::function<void(Result<std::optional<std::string>>)> done) = 0;
  virtual Status notify(const std::string& title, const std::string& body) = 0;
  // The service's base address that the interface signs in to (parse_service_url's form).
  virtual std::string service_url() = 0;
  // The user's credential store, which keeps the account token.
  virtual CredentialStore& credentials() = 0;
  // The platform's files: "fs.write_text_file" writes through its atomic writer.
  virtual Paths& paths() = 0;
  // The updater; nullptr where the shell has none (its operations then fail).
  virtual UpdateService* updates() { return nullptr; }
  // Delivers `message` to the page's channel `channel` (frontend/src/lib/native.js says how);
  // callable from any thread, delivered in the order sent.
  virtual void send_to_channel(std::int64_t channel, const Value& message) {
    (void)channel;
    (void)message;
  }
  // Hands every channel message sent so far on its way to the page ahead of anything the
  // calling thread queues for the page next (a shell that holds messages back to gather them
  // must then let them go). The bridge calls it before every answer, from any thread.
  virtual void flush_channels() {}
};

// One call of a granted operation.
struct PluginCall {
  PluginHost& host;
  const Args& args;
  const Json& raw_args;       // the arguments as sent
  const std::string& target;  // the checked target of a scoped operation, else empty
  ScopeFolders& folders;      // the save dialog records the file picked
  const Reply& reply;         // answer exactly once, now or later (copy it to answer later)
};

struct PluginOperation {
  std::string_view name;
  std::optional<Plugin> plugin;  // refused unless the application added it; none: the shell's own
  Scope scope;
  std::string_view target;  // the argument holding the path or URL of a scoped operation
  void (*run)(PluginCall& call);
};

// Every operation the window "main" may call.
std::span<const PluginOperation> plugin_operations();

// The operation of that exact name, or nullptr.
const PluginOperation* find_plugin_operation(std::string_view name);

}  // namespace nerolan::shell
