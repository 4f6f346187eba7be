#pragma once
// The one message handler between the web interface and the back end. A message is the
// JSON text {"cmd": NAME, "args": {...}}, read by the request reader that nerolan-cli uses
// too (core/request.h: a message nested deeper than 64 levels is refused before it is
// read into values); every answer is {"ok": true, "value": …} or {"ok": false, "error": TEXT}
// (`answer_json` there). Names with a "." are plug-in operations, checked against the
// table of plug-in operations; the rest go to the command dispatcher. A command's arguments may
// name a channel the page opened ("channel": a positive whole number): what the command
// reports before its answer then goes to that channel (PluginHost::send_to_channel), and every
// answer lets the channels' messages go first (PluginHost::flush_channels).

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dispatcher.h"
#include "core/request.h"
#include "shell/host.h"
#include "shell/permissions.h"
#include "shell/plugin_operations.h"

namespace nerolan::shell {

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

class Bridge {
 public:
  // `plugins`: the plug-ins the application added; operations of any other are refused.
  Bridge(CommandHandler commands, PluginHost& host, std::vector<Plugin> plugins, ScopeFolders folders,
         bool development_build);

  // Answers through `reply` exactly once. Commands may answer from another thread.
  void handle(const MessageSource& source, std::string_view message, const Reply& reply);
  // The same for a message already read with `read_request` (the Windows shell reads it first
  // for the id its answer carries).
  void handle(const MessageSource& source, std::expected<CommandRequest, RequestRefusal> request, const Reply& reply);

 private:
  void handle_plugin(std::string_view operation, const Json& args, const Reply& reply);

  CommandHandler commands_;
  PluginHost& host_;
  std::vector<Plugin> plugins_;
  ScopeFolders folders_;
  bool development_build_;
};

}  // namespace nerolan::shell
