#pragma once
// The application context: the program's fixed description, built once at start-up
// and handed to the shell (identity, the main window, its icon, the embedded assets).

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nerolan_version.h"
#include "shell/asset_table.h"

namespace nerolan::shell {

inline constexpr std::string_view kProductName = "Nerolan";
// The project version of CMakeLists.txt.
inline constexpr std::string_view kVersion = NEROLAN_VERSION;
inline constexpr std::string_view kIdentifier = "com.nerolan.desktop";
inline constexpr std::string_view kMainWindowLabel = "main";
// Development builds load the interface from the front end's development server.
inline constexpr std::string_view kDevServerOrigin = "http://127.0.0.1:1420";
// The embedded interface is served under this origin: a scheme of our own on Linux; on
// Windows a ".localhost" name, which the web view answers itself and never looks up.
inline constexpr std::string_view kAppScheme = "nerolan";
#ifdef _WIN32
inline constexpr std::string_view kAppOrigin = "http://nerolan.localhost";
#else
inline constexpr std::string_view kAppOrigin = "nerolan://localhost";
#endif

struct WindowConfig {
  std::string label{kMainWindowLabel};
  std::string title{kProductName};
  std::string url = "index.html";
  int width = 1280;
  int height = 800;
  int min_width = 1200;
  int min_height = 720;
  bool center = true;
  bool decorations = false;
  bool resizable = true;
  bool visible = true;
  bool focus = true;
  bool zoom_hotkeys = false;
};

// One picture of the icon file: its size and its PNG bytes.
struct IconImage {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> png;
};

struct AppContext {
  WindowConfig main_window;
  std::optional<IconImage> default_window_icon;  // the icon's 16-pixel image
  AssetTable assets;
};

// The PNG image of the given square size in an icon file with PNG-compressed entries,
// or nothing when the file holds none.
std::optional<IconImage> icon_image(std::span<const unsigned char> ico, int size);

// Builds the context from the embedded icon and assets.
AppContext build_app_context(std::span<const unsigned char> ico, AssetTable assets);

}  // namespace nerolan::shell
