#pragma once
// The tray: its menu, tooltip, set-up and the two event handlers.

#include <array>
#include <string_view>

#include "shell/host.h"

namespace nerolan::shell {

inline constexpr std::array<TrayMenuItem, 2> kTrayMenu{{
    {"open", "Открыть Nerolan"},
    {"quit", "Выход"},
}};
inline constexpr std::string_view kTrayTooltip = "Nerolan";
inline constexpr std::string_view kIconNotFound = "Nerolan icon not found";

// The setup step: the two menu items, then the tray icon from the context's
// default window icon (fatal when there is none).
Status setup_tray(AppHost& app);

// "open" shows and focuses the window "main" (if it exists); "quit" exits with code 0.
void on_tray_menu_event(AppHost& app, std::string_view id);

// A left-button click, on release, does what "open" does; every other event is ignored.
void on_tray_icon_event(AppHost& app, const TrayIconEvent& event);

}  // namespace nerolan::shell
