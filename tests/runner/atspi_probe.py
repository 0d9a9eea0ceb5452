#!/usr/bin/python3
"""Reads a running plumo_shell through AT-SPI, as a screen reader does.

Usage: atspi_probe.py PID STEP...  with steps
  dump            prints the window frame and every node below it, one per line:
                  "depth|role|name|x,y,w,h|actions" (screen coordinates), the frame first
  wait NAME       waits (bounded) until a node named NAME shows
  gone NAME       waits (bounded) until no node named NAME shows
  click NAME [N]  runs the "click" action of the N-th (from 0) node named NAME
Exits 2 when a wait runs out, 3 when the application never shows on the bus.
"""
import sys
import time

import pyatspi

LIMIT = 20.0


def application(pid):
    end = time.monotonic() + LIMIT
    while time.monotonic() < end:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            try:
                if app is not None and app.get_process_id() == pid and app.childCount > 0:
                    return app
            except Exception:
                pass
        time.sleep(0.2)
    return None


def frame_of(app):
    for i in range(app.childCount):
        w = app.getChildAtIndex(i)
        if w is not None and w.getRole() == pyatspi.ROLE_FRAME:
            return w
    return None


def walk(node, out, depth=0):
    if node is None or depth > 60:
        return
    out.append((node, depth))
    for i in range(node.childCount):
        walk(node.getChildAtIndex(i), out, depth + 1)


def describe(node, depth):
    try:
        e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        box = "%d,%d,%d,%d" % (e.x, e.y, e.width, e.height)
    except NotImplementedError:
        box = ""
    try:
        a = node.queryAction()
        actions = ",".join(a.getName(i) for i in range(a.nActions))
    except NotImplementedError:
        actions = ""
    return "%d|%s|%s|%s|%s" % (depth, node.getRoleName(), node.name, box, actions)


def nodes(app):
    out = []
    f = frame_of(app)
    if f is not None:
        walk(f, out)
    return out


def named(app, name):
    """The nodes named NAME, or None when the tree changed under the walk (ask again)."""
    try:
        return [n for n, _ in nodes(app) if n.name == name]
    except Exception:
        return None


def main():
    pid = int(sys.argv[1])
    steps = sys.argv[2:]
    app = application(pid)
    if app is None:
        print("no application with pid %d on the accessibility bus" % pid)
        return 3
    i = 0
    while i < len(steps):
        step = steps[i]
        if step == "dump":
            for attempt in range(10):
                try:
                    lines = [describe(n, depth) for n, depth in nodes(app)]
                    break
                except Exception:
                    time.sleep(0.2)  # the tree changed under the walk: read it again
            else:
                print("dump: the tree kept changing")
                return 2
            for line in lines:
                print(line)
            i += 1
        elif step in ("wait", "gone"):
            name = steps[i + 1]
            end = time.monotonic() + LIMIT
            while True:
                found = named(app, name)
                if found is not None and bool(found) == (step == "wait"):
                    break
                if time.monotonic() > end:
                    print("%s %s: ran out of time" % (step, name))
                    return 2
                time.sleep(0.2)
            i += 2
        elif step == "click":
            name = steps[i + 1]
            index = int(steps[i + 2]) if i + 2 < len(steps) and steps[i + 2].isdigit() else 0
            # A node read just before the tree changed can be gone by the click: read it again.
            end = time.monotonic() + 5.0
            while True:
                found = named(app, name) or []
                done = False
                if len(found) > index:
                    try:
                        a = found[index].queryAction()
                        clicked = [k for k in range(a.nActions) if a.getName(k) == "click"]
                        done = bool(clicked) and a.doAction(clicked[0])
                    except Exception:
                        done = False
                if done:
                    break
                if time.monotonic() > end:
                    print("click %s: %s" % (name, "no click action" if len(found) > index else "no such node"))
                    return 2
                time.sleep(0.2)
            i += 3 if i + 2 < len(steps) and steps[i + 2].isdigit() else 2
        else:
            print("unknown step " + step)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
