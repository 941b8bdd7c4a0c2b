#!/usr/bin/python3
"""A GNOME session manager for the test rig that records the inhibitors it is asked for.

    session_manager.py --log FILE

Owns org.gnome.SessionManager on the session bus (the interface GTK's
gtk_application_inhibit asks when the name is owned as the application starts) and
appends one JSON line per Inhibit and Uninhibit call to FILE:

    {"call": "Inhibit", "appId", "toplevelXid", "reason", "flags", "cookie"}
    {"call": "Uninhibit", "cookie", "known"}

IsInhibited(flags) answers whether a recorded inhibitor with any of those flags is
held. Prints "ready" on standard output once the name is owned.

Uses GLib's own D-Bus implementation through PyGObject (Debian python3-gi).
"""
import argparse
import json
import signal
import sys

from gi.repository import Gio, GLib

NAME = "org.gnome.SessionManager"
PATH = "/org/gnome/SessionManager"

INTROSPECTION = """
<node>
  <interface name="org.gnome.SessionManager">
    <method name="Inhibit">
      <arg direction="in" type="s" name="app_id"/>
      <arg direction="in" type="u" name="toplevel_xid"/>
      <arg direction="in" type="s" name="reason"/>
      <arg direction="in" type="u" name="flags"/>
      <arg direction="out" type="u" name="inhibit_cookie"/>
    </method>
    <method name="Uninhibit">
      <arg direction="in" type="u" name="inhibit_cookie"/>
    </method>
    <method name="IsInhibited">
      <arg direction="in" type="u" name="flags"/>
      <arg direction="out" type="b" name="is_inhibited"/>
    </method>
  </interface>
</node>
"""


class SessionManager:
    def __init__(self, log_path):
        self.log_path = log_path
        self.held = {}
        self.next_cookie = 1

    def record(self, entry):
        with open(self.log_path, "a", encoding="utf-8") as log:
            log.write(json.dumps(entry, ensure_ascii=False) + "\n")

    def on_call(self, connection, sender, path, interface, method, parameters, invocation):
        args = parameters.unpack()
        if method == "Inhibit":
            app_id, xid, reason, flags = args
            cookie = self.next_cookie
            self.next_cookie += 1
            self.held[cookie] = flags
            self.record({"call": "Inhibit", "appId": app_id, "toplevelXid": xid, "reason": reason, "flags": flags, "cookie": cookie})
            invocation.return_value(GLib.Variant("(u)", (cookie,)))
        elif method == "Uninhibit":
            (cookie,) = args
            known = self.held.pop(cookie, None) is not None
            self.record({"call": "Uninhibit", "cookie": cookie, "known": known})
            invocation.return_value(None)
        elif method == "IsInhibited":
            (flags,) = args
            invocation.return_value(GLib.Variant("(b)", (any(held & flags for held in self.held.values()),)))
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--log", required=True)
    options = parser.parse_args()
    open(options.log, "a", encoding="utf-8").close()

    manager = SessionManager(options.log)
    loop = GLib.MainLoop()
    node = Gio.DBusNodeInfo.new_for_xml(INTROSPECTION)

    def on_bus(connection, _name):
        for interface in node.interfaces:
            connection.register_object(PATH, interface, manager.on_call, None, None)

    def on_name(_connection, _name):
        print("ready", flush=True)

    def on_lost(_connection, _name):
        print("session_manager.py: could not own " + NAME, file=sys.stderr)
        loop.quit()

    Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.DO_NOT_QUEUE, on_bus, on_name, on_lost)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGINT, loop.quit)
    loop.run()


if __name__ == "__main__":
    main()
