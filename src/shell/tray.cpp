/*
 * Builds the tray menu and icon at set-up, then turns menu choices and icon clicks into showing
 * the window or ending the program. The handlers keep no state and work on the AppHost passed in;
 * "open" and a released left click meet in show_main_window.
 */
#include "shell/tray.h"

namespace nerolan::shell {
namespace {

void show_main_window(AppHost& app) {
  AppWindow* window = app.window(kMainWindowLabel);
  if (window == nullptr) return;
  (void)window->show();
  (void)window->set_focus();
}

}  // namespace

Status setup_tray(AppHost& app) {
  TrayBuilder& tray = app.tray();
  for (const TrayMenuItem& item : kTrayMenu) {
    if (auto made = tray.add_menu_item(item); !made) return made;
  }

  const auto& icon = app.context().default_window_icon;
  if (!icon) {
    app.fatal(kIconNotFound);
    return fail(std::string(kIconNotFound));
  }
  // Both callbacks hold a reference to app, so it must outlive the tray icon built here.
  TraySpec spec{*icon, std::string(kTrayTooltip),
                [&app](std::string_view id) { on_tray_menu_event(app, id); },
                [&app](const TrayIconEvent& event) { on_tray_icon_event(app, event); }};
  return tray.build_tray_icon(std::move(spec));
}

void on_tray_menu_event(AppHost& app, std::string_view id) {
  if (id == "open") {
    show_main_window(app);
  } else if (id == "quit") {
    app.exit(0);
  }
}

void on_tray_icon_event(AppHost& app, const TrayIconEvent& event) {
  if (event.kind == TrayIconEventKind::Click && event.button == MouseButton::Left &&
      event.state == ButtonState::Up)
    show_main_window(app);
}

}  // namespace nerolan::shell
