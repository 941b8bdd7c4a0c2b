#!/usr/bin/python3
"""A desktop Settings portal for the test rig that states a light or dark preference.

    appearance.py --color-scheme N

Owns org.freedesktop.portal.Desktop on the session bus and answers the Settings
interface's Read and ReadOne for org.freedesktop.appearance color-scheme (0 no
preference, 1 prefer dark, 2 prefer light; every other key is unknown, as a portal
says it). Prints "ready" on standard output once the name is owned. A second
interface on the same object, org.tarnwell.RigAppearance, lets a test change the
preference as the user does in the desktop's settings: SetColorScheme(u) stores it
and emits SettingChanged.

Uses GLib's own D-Bus implementation through PyGObject (Debian python3-gi).
"""
import argparse
import signal
import sys

from gi.repository import Gio, GLib

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
SETTINGS = "org.freedesktop.portal.Settings"
APPEARANCE = "org.freedesktop.appearance"

INTROSPECTION = """
<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="Read">
      <arg direction="in" type="s" name="namespace"/>
      <arg direction="in" type="s" name="key"/>
      <arg direction="out" type="v" name="value"/>
    </method>
    <method name="ReadOne">
      <arg direction="in" type="s" name="namespace"/>
      <arg direction="in" type="s" name="key"/>
      <arg direction="out" type="v" name="value"/>
    </method>
    <signal name="SettingChanged">
      <arg type="s" name="namespace"/>
      <arg type="s" name="key"/>
      <arg type="v" name="value"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.tarnwell.RigAppearance">
    <method name="SetColorScheme">
      <arg direction="in" type="u" name="color_scheme"/>
    </method>
  </interface>
</node>
"""


class Portal:
    def __init__(self, color_scheme):
        self.color_scheme = color_scheme
        self.connection = None

    def on_call(self, connection, sender, path, interface, method, parameters, invocation):
        args = parameters.unpack()
        if method in ("Read", "ReadOne"):
            if tuple(args) != (APPEARANCE, "color-scheme"):
                invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound", "Requested setting not found")
                return
            value = GLib.Variant("u", self.color_scheme)
            # Read wraps the value in one more variant than ReadOne, as the portal does.
            if method == "Read":
                value = GLib.Variant("v", value)
            invocation.return_value(GLib.Variant("(v)", (value,)))
        elif method == "SetColorScheme":
            self.color_scheme = args[0]
            invocation.return_value(None)
            self.connection.emit_signal(
                None, PATH, SETTINGS, "SettingChanged",
                GLib.Variant("(ssv)", (APPEARANCE, "color-scheme", GLib.Variant("u", self.color_scheme))))
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def on_property(self, connection, sender, path, interface, name):
        return GLib.Variant("u", 2)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--color-scheme", type=int, default=0)
    options = parser.parse_args()

    portal = Portal(options.color_scheme)
    loop = GLib.MainLoop()
    node = Gio.DBusNodeInfo.new_for_xml(INTROSPECTION)

    def on_bus(connection, _name):
        portal.connection = connection
        for interface in node.interfaces:
            connection.register_object(PATH, interface, portal.on_call, portal.on_property, None)

    def on_name(_connection, _name):
        print("ready", flush=True)

    def on_lost(_connection, _name):
        print("appearance.py: could not own " + NAME, file=sys.stderr)
        loop.quit()

    Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.DO_NOT_QUEUE, on_bus, on_name, on_lost)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGINT, loop.quit)
    loop.run()


if __name__ == "__main__":
    main()
