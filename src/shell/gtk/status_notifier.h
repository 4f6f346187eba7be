#pragma once
// The tray icon on Linux: our own StatusNotifierItem on the session bus with its menu
// exported over com.canonical.dbusmenu. It registers with the desktop's tray host
// (org.kde.StatusNotifierWatcher) whenever one appears; without one nothing is shown.
// Every D-Bus callback runs on the main thread's default main context, where GTK is.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "shell/host.h"

namespace nerolan::shell::gtk {

struct TrayMenuEntry {
  std::string id;
  std::string label;
};

// One picture of the icon as the protocol carries it: ARGB32 in network byte order.
struct TrayPixmap {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> argb;
};

TrayPixmap tray_pixmap(GdkPixbuf* pixbuf);

class StatusNotifierItem {
 public:
  StatusNotifierItem(std::string id, std::vector<TrayMenuEntry> menu, TrayPixmap icon, TraySpec spec);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  // Exports the item and its menu on the bus and watches for the tray host.
  Status start(GDBusConnection* bus);

  // Whether a tray host (org.kde.StatusNotifierWatcher) is on the bus now, and a function
  // told each time one appears (true) or goes (false).
  bool has_host() const { return host_; }
  void on_host_changed(std::function<void(bool)> changed) { host_changed_ = std::move(changed); }

 private:
  static void on_method_call(GDBusConnection* connection, const gchar* sender, const gchar* path,
                             const gchar* interface, const gchar* method, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_get_property(GDBusConnection* connection, const gchar* sender, const gchar* path,
                                   const gchar* interface, const gchar* name, GError** error, gpointer self);
  static void on_watcher_appeared(GDBusConnection* connection, const gchar* name, const gchar* owner,
                                  gpointer self);
  static void on_watcher_vanished(GDBusConnection* connection, const gchar* name, gpointer self);
  void set_host(bool present);

  void item_call(const std::string& method, GDBusMethodInvocation* invocation);
  void menu_call(const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation);
  GVariant* item_property(const std::string& name) const;
  GVariant* menu_property(const std::string& name) const;

  bool has_item(int id) const { return id >= 0 && id <= static_cast<int>(menu_.size()); }
  GVariant* item_properties(int id, const std::vector<std::string>& names) const;
  GVariant* layout_node(int id, int depth, const std::vector<std::string>& names) const;
  GVariant* icon_pixmaps() const;
  bool is_click(int id, const char* event) const;

  void get_layout(GVariant* parameters, GDBusMethodInvocation* invocation) const;
  void get_group_properties(GVariant* parameters, GDBusMethodInvocation* invocation) const;
  void get_property(GVariant* parameters, GDBusMethodInvocation* invocation) const;
  void event(GVariant* parameters, GDBusMethodInvocation* invocation) const;
  void event_group(GVariant* parameters, GDBusMethodInvocation* invocation) const;
  void answer_then_click(GDBusMethodInvocation* invocation, GVariant* answer, const std::vector<int>& clicks) const;

  std::string id_;
  std::vector<TrayMenuEntry> menu_;
  TrayPixmap icon_;
  TraySpec spec_;

  GDBusConnection* bus_ = nullptr;
  std::vector<guint> objects_;
  guint watch_ = 0;
  bool host_ = false;
  std::function<void(bool)> host_changed_;
};

}  // namespace nerolan::shell::gtk
