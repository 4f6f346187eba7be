#pragma once
// The tray icon: a StatusNotifierItem with its menu, exported over the session bus.

#include <functional>
#include <memory>
#include <vector>

#include "base/result.h"
#include "shell/gtk/status_notifier.h"
#include "shell/host.h"

namespace nerolan::shell::gtk {

class TrayIcon final : public TrayBuilder {
 public:
  Status add_menu_item(const TrayMenuItem& item) override;
  // Without a session bus there is no desktop to show a tray icon: the program runs on
  // without one, the reason on standard error.
  Status build_tray_icon(TraySpec spec) override;

  // Whether a tray host shows the icon now; `changed` hears each change.
  bool has_host() const { return item_ && item_->has_host(); }
  void on_host_changed(std::function<void(bool)> changed);

 private:
  std::vector<TrayMenuEntry> menu_items_;
  std::unique_ptr<StatusNotifierItem> item_;
  std::function<void(bool)> host_changed_;
};

}  // namespace nerolan::shell::gtk
