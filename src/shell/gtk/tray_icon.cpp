/*
 * Collects the menu entries, then turns them, the decoded PNG and the spec into one
 * StatusNotifierItem started on the session bus. Entries must be added before build_tray_icon(),
 * which copies the list. The host handler may be set before or after, as it is kept here and
 * passed on.
 */
#include "shell/gtk/tray_icon.h"

#include <cstdio>
#include <string>

#include "shell/gtk/glib_error.h"
#include "shell/gtk/gobject_ptr.h"

namespace nerolan::shell::gtk {

Status TrayIcon::add_menu_item(const TrayMenuItem& item) {
  menu_items_.push_back({std::string(item.id), std::string(item.text)});
  return {};
}

Status TrayIcon::build_tray_icon(TraySpec spec) {
  const GObjectPtr<GdkPixbuf> pixbuf = pixbuf_from_png(spec.icon.png);
  if (!pixbuf) return fail("cannot read the tray icon");
  TrayPixmap pixmap = tray_pixmap(pixbuf.get());

  GError* error = nullptr;
  const GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) {
    std::fprintf(stderr, "no tray icon: %s\n", take_error(error).c_str());
    return {};
  }
  item_ = std::make_unique<StatusNotifierItem>(std::string(kIdentifier), menu_items_, std::move(pixmap),
                                               std::move(spec));
  // Set before start(), so the first appearance of a host is reported.
  item_->on_host_changed(host_changed_);
  return item_->start(bus.get());
}

void TrayIcon::on_host_changed(std::function<void(bool)> changed) {
  host_changed_ = std::move(changed);
  if (item_) item_->on_host_changed(host_changed_);
}

}  // namespace nerolan::shell::gtk
