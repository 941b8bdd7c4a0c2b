#!/usr/bin/python3
"""A desktop notification service for the test rig that records what it receives.

    notifications.py --log FILE

Owns org.freedesktop.Notifications on the session bus (the freedesktop notification
interface, which GLib's GNotification uses when nothing owns org.gtk.Notifications and
no portal is in use) and appends one JSON line per Notify call to FILE:

    {"id", "replacesId", "appName", "summary", "body", "actions": {key: label}, "hints": {...}}

A second interface on the same object, org.tarnwell.RigNotifications, lets a test act as
the user: Activate(id, action) emits ActionInvoked(id, action) and then NotificationClosed
(id, 2), as a server does when the user clicks a notification ("default" is the click on
its body); List() answers the records so far as one JSON text.

Uses GLib's own D-Bus implementation through PyGObject (Debian python3-gi).
"""
import argparse
import json
import signal
import sys

from gi.repository import Gio, GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"

INTROSPECTION = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg direction="in" type="s" name="app_name"/>
      <arg direction="in" type="u" name="replaces_id"/>
      <arg direction="in" type="s" name="app_icon"/>
      <arg direction="in" type="s" name="summary"/>
      <arg direction="in" type="s" name="body"/>
      <arg direction="in" type="as" name="actions"/>
      <arg direction="in" type="a{sv}" name="hints"/>
      <arg direction="in" type="i" name="expire_timeout"/>
      <arg direction="out" type="u" name="id"/>
    </method>
    <method name="CloseNotification">
      <arg direction="in" type="u" name="id"/>
    </method>
    <method name="GetCapabilities">
      <arg direction="out" type="as" name="capabilities"/>
    </method>
    <method name="GetServerInformation">
      <arg direction="out" type="s" name="name"/>
      <arg direction="out" type="s" name="vendor"/>
      <arg direction="out" type="s" name="version"/>
      <arg direction="out" type="s" name="spec_version"/>
    </method>
    <signal name="NotificationClosed">
      <arg type="u" name="id"/>
      <arg type="u" name="reason"/>
    </signal>
    <signal name="ActionInvoked">
      <arg type="u" name="id"/>
      <arg type="s" name="action_key"/>
    </signal>
  </interface>
  <interface name="org.tarnwell.RigNotifications">
    <method name="Activate">
      <arg direction="in" type="u" name="id"/>
      <arg direction="in" type="s" name="action_key"/>
    </method>
    <method name="List">
      <arg direction="out" type="s" name="records"/>
    </method>
  </interface>
</node>
"""

# Closed reasons of the freedesktop specification.
CLOSED_BY_USER = 2
CLOSED_BY_CALL = 3


def plain(value):
    """A hint's value as JSON can hold it."""
    if isinstance(value, (bytes, bytearray)):
        return list(value)
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, dict):
        return {str(k): plain(v) for k, v in value.items()}
    return value


class Recorder:
    def __init__(self, log_path):
        self.log_path = log_path
        self.records = []
        self.next_id = 1
        self.connection = None

    def notify(self, app_name, replaces_id, summary, body, actions, hints):
        ident = replaces_id if replaces_id != 0 else self.next_id
        if replaces_id == 0:
            self.next_id += 1
        record = {
            "id": ident,
            "replacesId": replaces_id,
            "appName": app_name,
            "summary": summary,
            "body": body,
            "actions": dict(zip(actions[0::2], actions[1::2])),
            "hints": {key: plain(value) for key, value in hints.items()},
        }
        self.records.append(record)
        with open(self.log_path, "a", encoding="utf-8") as log:
            log.write(json.dumps(record, ensure_ascii=False) + "\n")
        return ident

    def emit(self, signal_name, parameters):
        self.connection.emit_signal(None, PATH, NAME, signal_name, parameters)

    def on_call(self, connection, sender, path, interface, method, parameters, invocation):
        args = parameters.unpack()
        if method == "Notify":
            app_name, replaces_id, _icon, summary, body, actions, hints, _timeout = args
            ident = self.notify(app_name, replaces_id, summary, body, actions, hints)
            invocation.return_value(GLib.Variant("(u)", (ident,)))
        elif method == "CloseNotification":
            invocation.return_value(None)
            self.emit("NotificationClosed", GLib.Variant("(uu)", (args[0], CLOSED_BY_CALL)))
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["actions", "body", "body-markup"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("Tarnwell rig notifications", "tarnwell", "1", "1.2")))
        elif method == "Activate":
            ident, action = args
            if not any(r["id"] == ident for r in self.records):
                invocation.return_dbus_error("org.tarnwell.RigNotifications.Unknown", f"no notification {ident}")
                return
            invocation.return_value(None)
            self.emit("ActionInvoked", GLib.Variant("(us)", (ident, action)))
            self.emit("NotificationClosed", GLib.Variant("(uu)", (ident, CLOSED_BY_USER)))
        elif method == "List":
            invocation.return_value(GLib.Variant("(s)", (json.dumps(self.records, ensure_ascii=False),)))
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--log", required=True)
    options = parser.parse_args()
    open(options.log, "a", encoding="utf-8").close()

    recorder = Recorder(options.log)
    loop = GLib.MainLoop()
    node = Gio.DBusNodeInfo.new_for_xml(INTROSPECTION)

    def on_bus(connection, _name):
        recorder.connection = connection
        for interface in node.interfaces:
            connection.register_object(PATH, interface, recorder.on_call, None, None)

    def on_lost(_connection, _name):
        print("notifications.py: could not own " + NAME, file=sys.stderr)
        loop.quit()

    Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.DO_NOT_QUEUE, on_bus, None, on_lost)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGINT, loop.quit)
    loop.run()


if __name__ == "__main__":
    main()
