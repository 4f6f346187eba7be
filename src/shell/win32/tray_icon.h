#pragma once
// The notification-area icon with its menu. It belongs to the main window, which receives its
// mouse messages (`callback_message`) and the taskbar's TaskbarCreated and hands them on. The
// icon is never lost: when the notification area is not there yet (at logon) or restarts
// (Explorer), it is added when the taskbar announces itself.

#include <windows.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "shell/host.h"

namespace nerolan::shell::win32 {

class TrayIcon final : public TrayBuilder {
 public:
  TrayIcon() = default;
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;
  ~TrayIcon() override;

  // The window the icon belongs to; set before the icon is built.
  void attach(HWND window, UINT callback_message);

  // TrayBuilder. A missing notification area is no error: the icon comes when it does.
  Status add_menu_item(const TrayMenuItem& item) override;
  Status build_tray_icon(TraySpec spec) override;

  // Whether the icon is in the notification area now.
  bool shown() const { return added_; }
  // The taskbar started or restarted: the icon is added again (or updated where it still is).
  void on_taskbar_created();
  // A mouse message of the icon (the callback message's lparam).
  void on_message(LPARAM event);
  // A balloon (a toast on Windows 10 and later) from the icon.
  Status notify(const std::string& title, const std::string& body);
  // Takes the icon out of the notification area (the window is going).
  void remove();

 private:
  bool add();
  Status build_menu();
  void show_menu();

  HWND window_ = nullptr;
  UINT callback_message_ = 0;
  std::vector<std::pair<std::string, std::wstring>> menu_items_;
  HMENU menu_ = nullptr;
  HICON icon_ = nullptr;
  std::optional<TraySpec> spec_;
  bool added_ = false;
  // The test build's stand-in for a taskbar that has not started yet.
  bool taskbar_missing_ = false;
};

}  // namespace nerolan::shell::win32
