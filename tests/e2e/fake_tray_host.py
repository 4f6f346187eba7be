#!/usr/bin/python3
"""A stand-in tray host for the tray test: it owns org.kde.StatusNotifierWatcher on the
session bus, waits for the program's tray icon to register, prints its title, tooltip and
menu labels, and then plays the desktop: once the page has hidden the window it clicks
"Открыть Nerolan"; then it unmaps the window itself with xdotool, right-clicks the icon
(ContextMenu), which must leave the window hidden, left-clicks it (Activate), which must
show it, and clicks "Выход":

    fake_tray_host.py WINDOW_NAME

Prints one line per step: "title …", "tooltip …", "icon WxH", "menu …" (JSON list), "window hidden",
"window shown", "clicked …", "right click: window hidden", "left click: window shown".
Exits non-zero on a time-out.
"""

import json
import subprocess
import sys
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>
"""

registered = []


def on_call(connection, sender, path, interface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        registered.append((sender, params.unpack()[0]))
    invocation.return_value(None)


def on_get_property(connection, sender, path, interface, name):
    if name == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", [f"{s}{p}" for s, p in registered])
    if name == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    return GLib.Variant("i", 0)


def pump_until(check, seconds):
    context = GLib.MainContext.default()
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        while context.pending():
            context.iteration(False)
        if check():
            return True
        time.sleep(0.05)
    return False


def call(bus, service, path, interface, method, args, reply_type):
    return bus.call_sync(service, path, interface, method, args, GLib.VariantType(reply_type),
                         Gio.DBusCallFlags.NONE, 5000, None).unpack()


def window_state(name):
    found = subprocess.run(["xdotool", "search", "--name", f"^{name}$"], capture_output=True, text=True)
    ids = found.stdout.split()
    if not ids:
        return "gone"
    # Toolkits may keep more than one window of that name; any viewable one counts.
    for window in ids:
        info = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True).stdout
        if "IsViewable" in info:
            return "shown"
    return "hidden"


def hide_window(name):
    subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{name}$", "windowunmap", "%@"],
                   capture_output=True)


def main():
    window_name = sys.argv[1]
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
    bus.register_object("/StatusNotifierWatcher", node.interfaces[0], on_call, on_get_property, None)
    Gio.bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE, None, None)
    print("ready", flush=True)

    if not pump_until(lambda: registered, 30):
        sys.exit("no tray icon registered")
    sender, item_path = registered[0]
    if not item_path.startswith("/"):
        sender, item_path = item_path, "/StatusNotifierItem"

    def item_property(name):
        return call(bus, sender, item_path, "org.freedesktop.DBus.Properties", "Get",
                    GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", name)), "(v)")[0]

    print("title", item_property("Title"), flush=True)
    print("tooltip", item_property("ToolTip")[2], flush=True)
    pixmaps = item_property("IconPixmap")
    print("icon", *(f"{w}x{h}" if len(argb) == w * h * 4 else "malformed" for w, h, argb in pixmaps), flush=True)
    menu_path = item_property("Menu")
    layout = call(bus, sender, menu_path, "com.canonical.dbusmenu", "GetLayout",
                  GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")[1]
    items = [(child[0], child[1].get("label", "")) for child in layout[2]]
    print("menu", json.dumps([label for _, label in items], ensure_ascii=False), flush=True)

    def click(label):
        item_id = next(i for i, text in items if text == label)
        call(bus, sender, menu_path, "com.canonical.dbusmenu", "Event",
             GLib.Variant("(isvu)", (item_id, "clicked", GLib.Variant("i", 0), 0)), "()")
        print("clicked", label, flush=True)

    if not pump_until(lambda: window_state(window_name) == "hidden", 30):
        sys.exit("the window was never hidden")
    print("window hidden", flush=True)
    click("Открыть Nerolan")
    if not pump_until(lambda: window_state(window_name) == "shown", 10):
        sys.exit("the menu item did not show the window")
    print("window shown", flush=True)

    def press_icon(method):
        call(bus, sender, item_path, "org.kde.StatusNotifierItem", method, GLib.Variant("(ii)", (0, 0)), "()")

    hide_window(window_name)
    if not pump_until(lambda: window_state(window_name) == "hidden", 10):
        sys.exit("the window could not be hidden")
    press_icon("ContextMenu")
    # Nothing should come of it; give the program time to do the wrong thing.
    pump_until(lambda: window_state(window_name) == "shown", 2)
    print("right click: window", window_state(window_name), flush=True)
    press_icon("Activate")
    if not pump_until(lambda: window_state(window_name) == "shown", 10):
        sys.exit("the left click did not show the window")
    print("left click: window shown", flush=True)
    click("Выход")


if __name__ == "__main__":
    main()
