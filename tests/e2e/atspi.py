#!/usr/bin/env python3
"""Reads the accessibility tree of the running Tarnwell over AT-SPI, as a screen reader does.

    atspi.py tree             one JSON line per node of the app's tree: depth, role, name, states
    atspi.py watch SECONDS    prints "ready", then one JSON line per focus gain on the bus
                              or change of a widget's active descendant
                              (role, name, states of the newly focused node) for SECONDS

The app is found by its AT-SPI application name, "tarnwell"; exactly one must be on the bus.
Uses the GObject bindings of libatspi (Debian python3-gi, gir1.2-atspi-2.0); run it with the
system's Python, which has them.
"""
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

MAX_DEPTH = 60


def find_app():
    desktop = Atspi.get_desktop(0)
    apps = []
    for i in range(desktop.get_child_count()):
        child = desktop.get_child_at_index(i)
        if child is not None and child.get_name() == "tarnwell":
            apps.append(child)
    if len(apps) != 1:
        sys.exit(f"atspi.py: expected one tarnwell on the accessibility bus, found {len(apps)}")
    return apps[0]


def describe(node):
    states = node.get_state_set()
    names = [Atspi.StateType(s).value_nick for s in states.get_states()]
    return {"role": node.get_role_name(), "name": node.get_name(), "states": sorted(names)}


def tree():
    def walk(node, depth):
        try:
            line = describe(node)
        except GLib.Error:
            return
        line["depth"] = depth
        print(json.dumps(line), flush=False)
        if depth >= MAX_DEPTH:
            return
        for i in range(node.get_child_count()):
            child = node.get_child_at_index(i)
            if child is not None:
                walk(child, depth + 1)

    walk(find_app(), 0)
    sys.stdout.flush()


def watch(seconds):
    # The page's nodes live in WebKit's web process, whose process id is not the app's:
    # every focus gain on the bus counts (the other programs of a test rig run without
    # the accessibility bridge).
    find_app()

    def on_event(event):
        try:
            if event.type.startswith("object:active-descendant-changed"):
                # A widget that keeps the focus and moves its active child (a listbox
                # over its options): screen readers announce the child.
                if isinstance(event.any_data, Atspi.Accessible):
                    print(json.dumps(describe(event.any_data)), flush=True)
            elif event.detail1 == 1:
                print(json.dumps(describe(event.source)), flush=True)
        except GLib.Error:
            pass

    listener = Atspi.EventListener.new(on_event)
    events = ("object:state-changed:focused", "object:active-descendant-changed")
    for kind in events:
        listener.register(kind)
    print("ready", flush=True)
    GLib.timeout_add(int(seconds * 1000), lambda: Atspi.event_quit() or False)
    Atspi.event_main()
    for kind in events:
        listener.deregister(kind)


def main():
    if len(sys.argv) >= 2 and sys.argv[1] == "tree":
        tree()
    elif len(sys.argv) == 3 and sys.argv[1] == "watch":
        watch(float(sys.argv[2]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
