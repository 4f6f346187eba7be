#pragma once
// The permission check of the plug-in operations the main window calls: the operation must be
// in the table of shell/plugin_operations.h, and its target within the operation's scope.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace nerolan::shell {

enum class Scope {
  None,       // granted without a target check
  WriteText,  // the path picked in the last save dialog, or below desktop, download, documents
  OpenPath,   // the application data folder or anything below it
  OpenUrl,    // http, https, mailto and tel addresses
};

// The per-user folders the scopes resolve to; empty when unknown (then nothing matches).
struct ScopeFolders {
  std::string home;  // the user's home folder: the folders below must lie under it
  std::string app_data;
  std::string desktop;
  std::string download;
  std::string documents;
  std::optional<std::string> last_saved;  // the file picked in the last save dialog
};

struct PluginRequest {
  std::string_view window_label;
  std::string_view operation;
  std::string_view target;  // the path or URL of a scoped operation
};

// Only the operations of the table in shell/plugin_operations.h are granted (a restart,
// say, never is). Granted: answers the target to act on (the canonical path for path scopes, the URL as
// given for links, empty for unscoped operations). Refused: the refusal text.
Result<std::string> check_plugin_request(const PluginRequest& request, const ScopeFolders& folders);

// The canonical form of `path` (symbolic links resolved, no "." or ".."), for a path that
// need not exist yet; fails for a relative or empty path.
Result<std::string> canonical_path(std::string_view path);

// Whether `path` lies strictly below `folder` (both canonical).
bool is_below(std::string_view path, std::string_view folder);

// Whether a URL has one of the schemes the opener accepts.
bool is_openable_url(std::string_view url);

}  // namespace nerolan::shell
