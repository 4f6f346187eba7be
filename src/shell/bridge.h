#pragma once
// The one message handler between the web interface and the back end. A message is the
// JSON text {"cmd": NAME, "args": {...}}; every answer is {"ok": true, "value": …} or
// {"ok": false, "error": TEXT}. Names with a "." are plug-in operations, checked against
// the window's permission table; the rest go to the command dispatcher.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dispatcher.h"
#include "platform/credentials.h"
#include "shell/host.h"
#include "shell/permissions.h"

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
  // Asks for a file to save to (overwriting confirmed); answers the path or nothing.
  virtual void save_dialog(const std::optional<std::string>& default_path, const Json& filters,
                           std::function<void(Result<std::optional<std::string>>)> done) = 0;
  virtual Status write_text_file(const std::string& path, const std::string& contents) = 0;
  virtual Status notify(const std::string& title, const std::string& body) = 0;
  // The service's base address that the interface signs in to (parse_service_url's form).
  virtual std::string service_url() = 0;
  // The user's credential store, which keeps the account token.
  virtual CredentialStore& credentials() = 0;
};

// Where a message came from.
struct MessageSource {
  std::string page_uri;  // the URI of the page that posted it
  bool main_frame = false;
};

// Whether a page may use the bridge: the main frame of our own origin, or of the
// development server in a development build.
bool is_trusted_page(std::string_view page_uri, bool main_frame, bool development_build);

// Whether the web view may navigate to `uri` (the same origins as above).
bool is_allowed_navigation(std::string_view uri, bool development_build);

// The answer object for a result.
Value answer_json(const Result<Value>& result);

class Bridge {
 public:
  // `plugins`: the plug-ins the application added; operations of any other are refused.
  Bridge(CommandHandler commands, PluginHost& host, std::vector<Plugin> plugins, ScopeFolders folders,
         bool development_build);

  // Answers through `reply` exactly once. Commands may answer from another thread.
  void handle(const MessageSource& source, std::string_view message, const Reply& reply);

 private:
  void handle_plugin(std::string_view operation, const Json& args, const Reply& reply);
  Result<Value> run_plugin(std::string_view operation, const Args& args, const std::string& target);

  CommandHandler commands_;
  PluginHost& host_;
  std::vector<Plugin> plugins_;
  ScopeFolders folders_;
  bool development_build_;
};

}  // namespace nerolan::shell
