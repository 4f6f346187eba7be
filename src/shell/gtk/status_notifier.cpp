/*
 * Puts a tray icon and its menu on D-Bus as two objects that share one set of callbacks. start()
 * exports both and then watches for the tray host; each time the host appears, the item registers
 * with it and the host flag changes. Incoming calls and property reads arrive at static callbacks,
 * which get the object back from their user data and pick the icon or the menu side by interface
 * name. The menu side builds its replies from a fixed list of entries and passes clicks to the
 * handlers in the spec. The callbacks hold a plain pointer to the item, so the destructor has to
 * withdraw them.
 */
#include "shell/gtk/status_notifier.h"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "shell/gtk/glib_error.h"

namespace nerolan::shell::gtk {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// GetLayout reports this same revision each time, which is right only while the entries stay fixed
// after construction.
constexpr guint32 kMenuRevision = 1;

// The order of the two interfaces matters: start() exports the first at kItemPath and the second
// at kMenuPath by index. GDBus checks incoming calls against these signatures before
// on_method_call runs, so the handlers unpack their arguments without testing types. A signature
// changed here needs the matching format string changed in its handler.
constexpr const char* kInterfaces = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/><arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/><arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/><arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/><arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/><arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/><arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/><arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/><arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/><arg name="idErrors" type="ai" direction="out"/>
    </method>
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/><arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  </interface>
</node>)xml";

// The "&s" format lends a pointer into the array, and emplace_back copies the text, so callers may
// release the array as soon as this returns.
std::vector<std::string> strings_of(GVariant* array) {
  std::vector<std::string> strings;
  GVariantIter iter;
  const gchar* text = nullptr;
  g_variant_iter_init(&iter, array);
  while (g_variant_iter_next(&iter, "&s", &text)) strings.emplace_back(text);
  return strings;
}

// The array stays the caller's to release; an empty one gives an empty vector, which
// get_group_properties reads as a request for all items.
std::vector<int> ints_of(GVariant* array) {
  std::vector<int> ints;
  GVariantIter iter;
  gint32 value = 0;
  g_variant_iter_init(&iter, array);
  while (g_variant_iter_next(&iter, "i", &value)) ints.push_back(value);
  return ints;
}

// The element type is spelled out because GLib cannot infer it from zero children. The result is a
// floating reference, taken over by the container or reply it is put in.
GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// Answering uses up the invocation, so callers return at once and must not answer again.
void return_unknown_item(GDBusMethodInvocation* invocation, int id) {
  g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no menu item %d", id);
}

// Gets no pointer to the item, so a reply that comes after the item is destroyed does no harm. A
// refusal is only reported: the host flag stays as on_watcher_appeared set it.
void on_registered(GObject* bus, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (reply != nullptr) {
    g_variant_unref(reply);
  } else {
    std::fprintf(stderr, "the tray host refused the tray icon: %s\n", take_error(error).c_str());
  }
}

}  // namespace

// A null pixbuf gives a 0 by 0 picture without bytes, which icon_pixmaps() later sends as an empty
// list.
TrayPixmap tray_pixmap(GdkPixbuf* pixbuf) {
  TrayPixmap pixmap;
  if (pixbuf == nullptr) return pixmap;
  pixmap.width = gdk_pixbuf_get_width(pixbuf);
  pixmap.height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  // The cast comes first so that the whole product is computed as size_t and not as int; a 64 by
  // 64 icon reserves 16384 bytes.
  pixmap.argb.reserve(static_cast<std::size_t>(pixmap.width) * pixmap.height * 4);
  for (int y = 0; y < pixmap.height; ++y) {
    for (int x = 0; x < pixmap.width; ++x) {
      // Rows can be padded, so the row offset uses the stride and not width times channels. With 3
      // channels, width 5 and stride 16, pixel (2, 1) starts at byte 16 + 6 = 22, where 15 + 6
      // would be wrong.
      const guchar* pixel = pixels + y * stride + x * channels;
      // GdkPixbuf stores red, green, blue, alpha, and the protocol wants alpha first: 10, 20, 30,
      // 128 becomes 128, 10, 20, 30. A picture without alpha has no fourth byte to read and counts
      // as opaque.
      pixmap.argb.insert(pixmap.argb.end(), {alpha ? pixel[3] : guchar{255}, pixel[0], pixel[1], pixel[2]});
    }
  }
  return pixmap;
}

StatusNotifierItem::StatusNotifierItem(std::string id, std::vector<TrayMenuEntry> menu, TrayPixmap icon,
                                       TraySpec spec)
    : id_(std::move(id)), menu_(std::move(menu)), icon_(std::move(icon)), spec_(std::move(spec)) {}

// Also copes with an item that was never started or whose start failed halfway: the watch may be
// 0, the object list short and the bus null. The connection goes last because the object ids are
// only valid on it.
StatusNotifierItem::~StatusNotifierItem() {
  if (watch_ != 0) g_bus_unwatch_name(watch_);
  for (guint object : objects_) g_dbus_connection_unregister_object(bus_, object);
  if (bus_ != nullptr) g_object_unref(bus_);
}

// Call it once per item. It takes its own reference to the bus, so the caller may drop its own
// afterwards. On failure, whatever was already exported stays until the destructor removes it.
Status StatusNotifierItem::start(GDBusConnection* bus) {
  bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
  GError* error = nullptr;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterfaces, &error);
  if (node == nullptr) return fail(fmt::format("cannot describe the tray icon: {}", take_error(error)));
  // The setter is null because every property in kInterfaces is read-only.
  static constexpr GDBusInterfaceVTable kVTable{on_method_call, on_get_property, nullptr, {}};
  for (auto [path, interface] : {std::pair{kItemPath, node->interfaces[0]}, std::pair{kMenuPath, node->interfaces[1]}}) {
    const guint object = g_dbus_connection_register_object(bus_, path, interface, &kVTable, this, nullptr, &error);
    if (object == 0) {
      g_dbus_node_info_unref(node);
      return fail(fmt::format("cannot export the tray icon: {}", take_error(error)));
    }
    // Stored at once, so that if the second export fails the destructor still withdraws the first.
    objects_.push_back(object);
  }
  // Each registration keeps its own reference to its interface description, so the parsed node is
  // no longer needed.
  g_dbus_node_info_unref(node);

  // The host may start after us or restart; every time it appears the item registers again.
  watch_ = g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared,
                                          on_watcher_vanished, this, nullptr);
  return {};
}

// Registers under the connection's unique name, so the item needs no bus name of its own; the host
// then looks for it at the standard path kItemPath. The call is asynchronous, and the host counts
// as present without waiting for the reply.
void StatusNotifierItem::on_watcher_appeared(GDBusConnection* connection, const gchar*, const gchar* owner,
                                             gpointer self) {
  g_dbus_connection_call(connection, owner, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", g_dbus_connection_get_unique_name(connection)), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_registered, nullptr);
  static_cast<StatusNotifierItem*>(self)->set_host(true);
}

// GDBus also calls this at the start of the watch when no host is running; set_host() then sees no
// change and stays silent.
void StatusNotifierItem::on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self) {
  static_cast<StatusNotifierItem*>(self)->set_host(false);
}

// Reports changes only, so a repeated state does not reach the handler. The flag is set first, so
// a handler that asks has_host() gets the new value.
void StatusNotifierItem::set_host(bool present) {
  if (host_ == present) return;
  host_ = present;
  if (host_changed_) host_changed_(present);
}

// Both objects use the same callback table, so the interface name tells which one was called. The
// branch taken must answer the invocation.
void StatusNotifierItem::on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                                        const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                                        gpointer self) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  if (g_str_equal(interface, "com.canonical.dbusmenu")) {
    item->menu_call(method, parameters, invocation);
  } else {
    item->item_call(method, invocation);
  }
}

// GDBus expects either a value or a set error, so a null from the two lookups becomes an
// unknown-property error here.
GVariant* StatusNotifierItem::on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                                              const gchar* name, GError** error, gpointer self) {
  const auto* item = static_cast<StatusNotifierItem*>(self);
  GVariant* value = g_str_equal(interface, "com.canonical.dbusmenu") ? item->menu_property(name)
                                                                      : item->item_property(name);
  if (value == nullptr) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return value;
}

// ---------------------------------------------------------------- the item

// The desktop reports a left click as Activate, a middle click as SecondaryActivate and a
// right click as ContextMenu (when it does not show the menu itself). Scrolling means nothing.
void StatusNotifierItem::item_call(const std::string& method, GDBusMethodInvocation* invocation) {
  // Answered before the handler runs, so the host does not wait for it. None of the four methods
  // returns anything, so a null value serves as the reply for all of them.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  MouseButton button = MouseButton::Left;
  if (method == "SecondaryActivate") {
    button = MouseButton::Middle;
  } else if (method == "ContextMenu") {
    button = MouseButton::Right;
  } else if (method != "Activate") {
    // Scroll ends here, already answered and without an event.
    return;
  }
  // One call yields a single Click event with the button state Up; no separate press is reported,
  // and the x and y the host sent are dropped.
  if (spec_.on_icon_event) spec_.on_icon_event({TrayIconEventKind::Click, button, ButtonState::Up});
}

// Sends a list with a single picture, or an empty list when there are no bytes. GLib copies the
// bytes, so the reply does not depend on icon_. Each floating value is taken over by the one built
// around it, so nothing is released here.
GVariant* StatusNotifierItem::icon_pixmaps() const {
  if (icon_.argb.empty()) return empty_pixmaps();
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, icon_.argb.data(), icon_.argb.size(), 1);
  GVariant* pixmap = g_variant_new("(ii@ay)", icon_.width, icon_.height, bytes);
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &pixmap, 1);
}

// A null result means the name is unknown, and on_get_property turns it into an error. A property
// added to kInterfaces needs a line here as well.
GVariant* StatusNotifierItem::item_property(const std::string& name) const {
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(id_.c_str());
  if (name == "Title") return g_variant_new_string(spec_.tooltip.c_str());
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "IconPixmap") return icon_pixmaps();
  if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return empty_pixmaps();
  if (name == "IconThemePath" || name == "IconName" || name == "OverlayIconName" || name == "AttentionIconName" ||
      name == "AttentionMovieName")
    return g_variant_new_string("");
  // The tooltip text fills the title field of the structure, the third one, and is also what Title
  // returns.
  if (name == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), spec_.tooltip.c_str(), "");
  // False tells the host that the item handles activation itself, so a left click arrives as
  // Activate instead of opening the menu.
  if (name == "ItemIsMenu") return g_variant_new_boolean(false);
  if (name == "Menu") return g_variant_new_object_path(kMenuPath);
  return nullptr;
}

// ---------------------------------------------------------------- the menu
// Item 0 is the root; items 1..n are the menu entries in order. The menu never changes.

GVariant* StatusNotifierItem::item_properties(int id, const std::vector<std::string>& names) const {
  // The id must have passed has_item(), since it indexes menu_ directly. An empty name list asks
  // for all properties; names the item does not have are skipped without an error.
  auto wanted = [&names](std::string_view name) {
    return names.empty() || std::ranges::find(names, name) != names.end();
  };
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  if (id == 0) {
    if (wanted("children-display"))
      g_variant_builder_add(&properties, "{sv}", "children-display", g_variant_new_string("submenu"));
  } else {
    if (wanted("label"))
      g_variant_builder_add(&properties, "{sv}", "label", g_variant_new_string(menu_[id - 1].label.c_str()));
    if (wanted("enabled")) g_variant_builder_add(&properties, "{sv}", "enabled", g_variant_new_boolean(true));
    if (wanted("visible")) g_variant_builder_add(&properties, "{sv}", "visible", g_variant_new_boolean(true));
  }
  return g_variant_builder_end(&properties);
}

// Only the root has children, so the recursion is at most one level deep. A depth of 0 leaves the
// children out; 1 or more, or the protocol's -1 for no limit, includes them. With two entries,
// asking for item 0 at depth -1 gives node 0 holding nodes 1 and 2, each with an empty child list;
// asking for item 1 gives that node alone.
GVariant* StatusNotifierItem::layout_node(int id, int depth, const std::vector<std::string>& names) const {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  if (id == 0 && depth != 0) {
    for (int child = 1; child <= static_cast<int>(menu_.size()); ++child)
      g_variant_builder_add(&children, "v", layout_node(child, depth - 1, names));
  }
  // Passing the builder for "av" also ends it, so it must not be used or cleared afterwards.
  return g_variant_new("(i@a{sv}av)", id, item_properties(id, names), &children);
}

// Lets through only ids from 1 to n, which is what makes the menu_[id - 1] lookup in
// answer_then_click() valid. The root and other events, such as "opened", are not clicks.
bool StatusNotifierItem::is_click(int id, const char* event) const {
  return id > 0 && has_item(id) && g_str_equal(event, "clicked");
}

// The branches cover each menu method declared in kInterfaces, and GDBus rejects others before
// they get here. A newly declared method needs a branch, or its caller would be left without an
// answer.
void StatusNotifierItem::menu_call(const std::string& method, GVariant* parameters,
                                   GDBusMethodInvocation* invocation) {
  if (method == "GetLayout") {
    get_layout(parameters, invocation);
  } else if (method == "GetGroupProperties") {
    get_group_properties(parameters, invocation);
  } else if (method == "GetProperty") {
    get_property(parameters, invocation);
  } else if (method == "Event") {
    event(parameters, invocation);
  } else if (method == "EventGroup") {
    event_group(parameters, invocation);
  } else if (method == "AboutToShow") {
    // The entries are fixed, so no item ever needs an update before it is shown; the id is not
    // looked at.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", false));
  } else if (method == "AboutToShowGroup") {
    // A null for an "ai" field gives an empty array: no updates and no id errors.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(aiai)", nullptr, nullptr));
  }
}

void StatusNotifierItem::get_layout(GVariant* parameters, GDBusMethodInvocation* invocation) const {
  gint32 parent = 0, depth = 0;
  GVariant* names = nullptr;
  // "@as" hands over a reference of our own, released once the names are copied.
  g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
  const auto wanted = strings_of(names);
  g_variant_unref(names);
  // Checked before the layout is built, because building it indexes the entries by id.
  if (!has_item(parent)) return return_unknown_item(invocation, parent);
  g_dbus_method_invocation_return_value(
      invocation, g_variant_new("(u@(ia{sv}av))", kMenuRevision, layout_node(parent, depth, wanted)));
}

// No ids asks for every item; unknown ids are left out.
void StatusNotifierItem::get_group_properties(GVariant* parameters, GDBusMethodInvocation* invocation) const {
  GVariant *ids = nullptr, *names = nullptr;
  g_variant_get(parameters, "(@ai@as)", &ids, &names);
  std::vector<int> asked = ints_of(ids);
  const auto wanted = strings_of(names);
  g_variant_unref(ids);
  g_variant_unref(names);
  // With two entries this asks for 0, 1 and 2, the root included.
  if (asked.empty()) {
    for (int id = 0; id <= static_cast<int>(menu_.size()); ++id) asked.push_back(id);
  }
  GVariantBuilder found;
  g_variant_builder_init(&found, G_VARIANT_TYPE("a(ia{sv})"));
  for (int id : asked) {
    // Replies keep the order of the request, and an id asked for twice is answered twice.
    if (has_item(id)) g_variant_builder_add(&found, "(i@a{sv})", id, item_properties(id, wanted));
  }
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &found));
}

void StatusNotifierItem::get_property(GVariant* parameters, GDBusMethodInvocation* invocation) const {
  gint32 id = 0;
  const gchar* name = nullptr;
  g_variant_get(parameters, "(i&s)", &id, &name);
  if (!has_item(id)) return return_unknown_item(invocation, id);
  // The new dictionary has a floating reference, and the lookup does not take it over. Sinking it
  // makes it ours, to be released after the lookup.
  GVariant* properties = g_variant_ref_sink(item_properties(id, {name}));
  GVariant* value = g_variant_lookup_value(properties, name, nullptr);
  g_variant_unref(properties);
  // The item exists but lacks the property, for example "label" on the root.
  if (value == nullptr) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no property %s", name);
    return;
  }
  // The lookup returned the value without its variant wrapper, so "(v)" wraps it again. The value
  // is not floating, so the reply adds its own reference and ours is released below.
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
  g_variant_unref(value);
}

// The event data and timestamp are skipped by passing null. An unknown id is an error; a known id
// with an event other than a click gets an empty answer and runs no handler.
void StatusNotifierItem::event(GVariant* parameters, GDBusMethodInvocation* invocation) const {
  gint32 id = 0;
  const gchar* event = nullptr;
  g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
  if (!has_item(id)) return return_unknown_item(invocation, id);
  answer_then_click(invocation, nullptr, is_click(id, event) ? std::vector{id} : std::vector<int>{});
}

// Unknown ids do not stop the rest: they are listed in the answer while the other events still
// count. With two entries, clicks on 1 and 7 answer with [7] and then run the handler for entry 1.
// Several clicks run in the order they were sent.
void StatusNotifierItem::event_group(GVariant* parameters, GDBusMethodInvocation* invocation) const {
  GVariantIter* events = nullptr;
  g_variant_get(parameters, "(a(isvu))", &events);
  std::vector<int> clicks;
  GVariantBuilder unknown;
  g_variant_builder_init(&unknown, G_VARIANT_TYPE("ai"));
  gint32 id = 0;
  const gchar* event = nullptr;
  while (g_variant_iter_next(events, "(i&svu)", &id, &event, nullptr, nullptr)) {
    if (!has_item(id)) g_variant_builder_add(&unknown, "i", id);
    if (is_click(id, event)) clicks.push_back(id);
  }
  g_variant_iter_free(events);
  answer_then_click(invocation, g_variant_new("(ai)", &unknown), clicks);
}

// The answer leaves before the handlers run: "quit" ends the program at once.
void StatusNotifierItem::answer_then_click(GDBusMethodInvocation* invocation, GVariant* answer,
                                           const std::vector<int>& clicks) const {
  g_dbus_method_invocation_return_value(invocation, answer);
  // Returning a value only queues the message, so the flush waits until it is written; without it,
  // a handler that ends the process could take the answer with it. A failed flush is ignored and
  // the handlers still run.
  g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  for (int id : clicks) {
    // Item ids count from 1 because 0 is the root, so item 1 is menu_[0]. The handler gets the
    // entry's own text id, not the number.
    if (spec_.on_menu_event) spec_.on_menu_event(menu_[id - 1].id);
  }
}

// As in item_property(), null stands for an unknown name.
GVariant* StatusNotifierItem::menu_property(const std::string& name) const {
  if (name == "Version") return g_variant_new_uint32(3);
  if (name == "TextDirection") return g_variant_new_string("ltr");
  if (name == "Status") return g_variant_new_string("normal");
  if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  return nullptr;
}

}  // namespace nerolan::shell::gtk
