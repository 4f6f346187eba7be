#pragma once
// Which plug-in operations the main window may call, and the scopes of the two that
// touch the file system and of opening links. Refused unless granted here.

#include <array>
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

struct PermissionEntry {
  std::string_view operation;
  Scope scope;
};

// The granted operations of the window "main". Everything else is refused, restart included.
inline constexpr std::array<PermissionEntry, 22> kMainWindowPermissions{{
    {"window.minimize", Scope::None},
    {"window.maximize", Scope::None},
    {"window.unmaximize", Scope::None},
    {"window.toggle_maximize", Scope::None},
    {"window.is_maximized", Scope::None},
    {"window.start_dragging", Scope::None},
    {"window.hide", Scope::None},
    {"window.close", Scope::None},
    {"app.version", Scope::None},
    {"app.service_url", Scope::None},
    {"account.get_token", Scope::None},
    {"account.set_token", Scope::None},
    {"account.delete_token", Scope::None},
    {"path.app_data_dir", Scope::None},
    {"path.app_config_dir", Scope::None},
    {"opener.open_url", Scope::OpenUrl},
    {"opener.open_path", Scope::OpenPath},
    {"dialog.save", Scope::None},
    {"fs.write_text_file", Scope::WriteText},
    {"notification.is_permission_granted", Scope::None},
    {"notification.request_permission", Scope::None},
    {"notification.notify", Scope::None},
}};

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

// The entry for an operation, or nullptr when it is not granted.
const PermissionEntry* find_permission(std::string_view operation);

// Granted: answers the target to act on (the canonical path for path scopes, the URL as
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
