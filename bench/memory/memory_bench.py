#!/usr/bin/python3
"""Resident memory of plumo_shell over a study session, beside Xournal++ drawing the same strokes.

Both run in turn on one desktop of the benchmark's own (Xvfb, a session bus and the accessibility
bus, which finds the buttons to tap); the pointer is driven with xdotool. VmRSS is read from
/proc/<pid>/status after the app has settled at each point:

  Plumo:     start (the notebook's page on screen), first stroke read (its page_recognitions row
             is in the notebook file), after 1,000 strokes over five pages with page turns and
             undo, and after closing the notebook (switching to another) and reopening it.
  Xournal++: start, after the first stroke, after the same 1,000 strokes over five pages.

Usage: memory_bench.py [--shell build/bin/plumo_shell] [--strokes 1000] [--shots DIR]
                       [--smaps] [--env KEY=VALUE] [--wrap "heaptrack -o FILE"]
Xournal++ (Debian's xournalpp) is installed by this script's setup line when it is missing.
"""
import argparse
import glob
import json
import math
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

import pyatspi

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
import xgrab  # noqa: E402

PAGES = 5
SETTLE = 4.0  # seconds of quiet before a reading


def setup_xournalpp():
    if shutil.which("xournalpp"):
        return
    print("setup: apt-get install -y --no-install-recommends xournalpp", flush=True)
    subprocess.run(["apt-get", "install", "-y", "--no-install-recommends", "xournalpp"], check=True,
                   stdout=subprocess.DEVNULL)


def rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    raise RuntimeError("no VmRSS")


def smaps_mb(pid, top=6):
    """Where the resident memory is: anonymous (heap, arenas, thread stacks) and the largest files."""
    by_name, name = {}, None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            head = line.split()
            if len(head) >= 5 and "-" in head[0] and ":" not in head[0]:
                name = head[5] if len(head) > 5 else "[anon]"
                if not name.startswith("/"):
                    name = "[anon]" if name not in ("[stack]", "[vdso]", "[vvar]") else name
            elif head and head[0] == "Rss:":
                by_name[name] = by_name.get(name, 0) + int(head[1])
    ranked = sorted(by_name.items(), key=lambda kv: -kv[1])[:top]
    return {os.path.basename(k): round(v / 1024.0, 1) for k, v in ranked}


def descendant(pid, comm):
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open(f"/proc/{entry}/comm") as f:
                name = f.read().strip()
        except OSError:
            continue
        if name == comm:
            p = int(entry)
            while p > 1:
                if p == pid:
                    return int(entry)
                with open(f"/proc/{p}/stat") as f:
                    p = int(f.read().rsplit(")", 1)[1].split()[1])
    return None


def wait_until(what, ready, limit=30.0, step=0.2):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        value = ready()
        if value:
            return value
        time.sleep(step)
    raise RuntimeError("timed out waiting for " + what)


class Desktop:
    """Xvfb, a session bus and the accessibility bus; every process it starts is ended by its pid."""

    def __init__(self, home):
        self.home = home
        self.procs = []
        r, w = os.pipe()
        self.start(["Xvfb", "-displayfd", str(w), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                   pass_fds=(w,))
        os.close(w)
        self.display = ":" + os.read(r, 16).decode().strip()
        os.close(r)
        self.env = dict(os.environ, DISPLAY=self.display, HOME=home, XDG_RUNTIME_DIR=home + "/run",
                        XDG_CONFIG_HOME=home + "/config", XDG_DATA_HOME=home + "/share",
                        XDG_CACHE_HOME=home + "/cache", GTK_A11Y="atspi")
        os.makedirs(home + "/run", mode=0o700)
        bus = f"unix:path={home}/run/bus"
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus
        self.start(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus])
        wait_until("the session bus", lambda: os.path.exists(home + "/run/bus"), 10)
        self.start(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
        time.sleep(1.0)
        self.start(["/usr/libexec/at-spi2-registryd"])
        time.sleep(0.5)
        os.environ.update({k: self.env[k] for k in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR")})

    def start(self, argv, log=None, env=None, pass_fds=()):
        out = open(log, "w") if log else subprocess.DEVNULL
        p = subprocess.Popen(argv, env=env or getattr(self, "env", None), stdout=out, stderr=subprocess.STDOUT,
                             pass_fds=pass_fds, start_new_session=True)
        self.procs.append(p)
        return p

    def stop(self, p, grace=10.0):
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(grace)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()

    def close(self):
        for p in reversed(self.procs):
            self.stop(p, 3.0)

    def xdo(self, *args):
        subprocess.run(["xdotool", *map(str, args)], env=self.env, check=True)


class App:
    """A started app: its accessible nodes, its window and the pointer on it."""

    def __init__(self, desk, proc):
        self.desk, self.proc, self.pid = desk, proc, proc.pid
        if desk.wrapped:  # the app is a child of the wrapper
            self.pid = wait_until("the wrapped app", lambda: descendant(proc.pid, "plumo_shell"), 30)

    def rss(self):
        if self.desk.show_smaps:
            print("smaps", smaps_mb(self.pid), flush=True)
        return rss_mb(self.pid)

    def window(self):
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.pid)], env=self.desk.env,
                             capture_output=True, text=True).stdout.split()
        best = None
        for w in out:
            g = subprocess.run(["xdotool", "getwindowgeometry", "--shell", w], env=self.desk.env,
                               capture_output=True, text=True).stdout
            v = dict(line.split("=") for line in g.split())
            box = (int(v["X"]), int(v["Y"]), int(v["WIDTH"]), int(v["HEIGHT"]), w)
            if best is None or box[2] * box[3] > best[2] * best[3]:
                best = box
        return best

    def nodes(self):
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            try:
                if app is not None and app.get_process_id() == self.pid:
                    out = []
                    self._walk(app, out, 0)
                    return out
            except Exception:
                pass
        return []

    def _walk(self, node, out, depth):
        if node is None or depth > 60:
            return
        try:
            e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            box = (e.x, e.y, e.width, e.height)
        except Exception:
            box = (0, 0, 0, 0)
        out.append((node.name or "", node.getRoleName(), box, node))
        for i in range(node.childCount):
            self._walk(node.getChildAtIndex(i), out, depth + 1)

    def nodes_named(self, prefix):
        return [n for n in self.nodes() if n[0].startswith(prefix) and n[2][2] > 0]

    def find(self, match, what, limit=20.0):
        def look():
            for n in self.nodes():
                if n[2][2] > 0 and match(n):
                    return n
            return None
        return wait_until(what, look, limit, 0.3)

    def tap_node(self, match, what, limit=20.0):
        name, role, (x, y, w, h), _ = self.find(match, what, limit)
        self.tap(x + w // 2, y + h // 2)

    def tap(self, x, y):
        self.desk.xdo("mousemove", x, y, "sleep", 0.05, "click", 1)
        time.sleep(0.3)

    def key(self, keys):
        self.desk.xdo("key", "--clearmodifiers", keys)
        time.sleep(0.15)

    def draw(self, points):
        args = ["mousemove", points[0][0], points[0][1], "sleep", 0.02, "mousedown", 1]
        for x, y in points[1:]:
            args += ["sleep", 0.008, "mousemove", x, y]
        args += ["sleep", 0.02, "mouseup", 1]
        self.desk.xdo(*args)


def stroke_path(i, x, y, size):
    """Stroke i: a short hand-like curve of 14 points in a cell of `size` pixels at (x, y)."""
    kind = i % 4
    pts = []
    for k in range(14):
        t = k / 13.0
        if kind == 0:    # an open arc, like a c
            a = math.pi * (0.25 + 1.5 * t)
            px, py = 0.5 + 0.35 * math.cos(a), 0.5 - 0.4 * math.sin(a)
        elif kind == 1:  # a down stroke with a hook
            px, py = 0.4 + 0.2 * t * t, 0.1 + 0.8 * t
        elif kind == 2:  # a wave
            px, py = 0.1 + 0.8 * t, 0.5 + 0.25 * math.sin(3 * math.pi * t)
        else:            # an arch, like an n
            px, py = 0.15 + 0.7 * t, 0.8 - 0.6 * math.sin(math.pi * t)
        pts.append((int(x + px * size), int(y + py * size)))
    return pts


def session(app, turn, add_page, undo, strokes_total, layout, on_first=None):
    """The shared script: strokes in rows over PAGES pages, an undo every 20 strokes, page turns."""
    per_page = strokes_total // PAGES
    drawn = undone = 0
    for page in range(PAGES):
        if page > 0:
            add_page(page)
            if page in (2, 4):  # back and forth between the pages written
                for k in ("Page_Up", "Page_Up", "Page_Down", "Page_Down"):
                    turn(k)
        for i in range(per_page):
            x, y, size = layout(i)
            app.draw(stroke_path(drawn, x, y, size))
            drawn += 1
            if drawn == 1 and on_first:
                on_first()
            if drawn % 20 == 0:
                undo()
                undone += 1
    return drawn, undone


# ---- Plumo ----

def plumo_file(data):
    files = glob.glob(os.path.join(data, "notebooks", "*.plumo"))
    return files[0] if files else None


def plumo_count(path, table):
    try:
        db = sqlite3.connect(f"file:{path}?mode=ro", uri=True, timeout=1)
        try:
            return db.execute(f"SELECT count(*) FROM {table}").fetchone()[0]
        finally:
            db.close()
    except sqlite3.Error:
        return -1


def plumo_strokes(path):
    return plumo_count(path, "objects WHERE type = 3")


def settle_file(path, limit=60.0):
    """Waits until the notebook file stops changing (saves and recognition done)."""
    last, since = None, time.monotonic()
    end = time.monotonic() + limit
    while time.monotonic() < end:
        state = tuple((os.path.getsize(p), os.path.getmtime(p)) for p in glob.glob(path + "*"))
        if state != last:
            last, since = state, time.monotonic()
        elif time.monotonic() - since >= SETTLE:
            return
        time.sleep(0.25)


def run_plumo(desk, shell, strokes, shots):
    data = os.path.join(desk.home, "plumo-data")
    os.makedirs(data)
    open(os.path.join(data, ".plumo_initialized"), "w").close()
    with open(os.path.join(data, "preferences.json"), "w") as f:
        json.dump({"plumo_test.launched": True, "plumo_test.onboarded": True}, f)
    env = dict(desk.env, PLUMO_DATA_DIR=data, **desk.shell_env)
    app = App(desk, desk.start(shell, log=os.path.join(desk.home, "plumo.log"), env=env))
    wait_until("the Plumo window", app.window, 90 if desk.wrapped else 30)
    figures = {}
    app.tap_node(lambda n: n[0] == "Scratchpad" and n[1] != "push button", "the desk's notebook card")
    app.find(lambda n: n[0] == "Pages", "the notebook's pages tab")
    wx, wy, ww, wh, _ = app.window()
    scale = ww / 768.0
    time.sleep(SETTLE)
    figures["start"] = app.rss()
    shot(desk, shots, "plumo-start")

    path = wait_until("the notebook file", lambda: plumo_file(data), 10)

    def layout(i):
        # 10 rows of 20 cells between the rules, clear of the rails on the left.
        col, row = i % 20, (i // 20) % 10
        x = wx + int((110 + col * 30) * scale)
        y = wy + 56 + int((70 + row * 36) * scale)
        return x, y, int(22 * scale)

    def on_first():
        wait_until("the first stroke's reading", lambda: plumo_count(path, "page_recognitions") > 0, 60, 0.1)
        figures["first_read_s"] = time.monotonic() - first_at
        time.sleep(SETTLE)
        figures["first read"] = app.rss()
        shot(desk, shots, "plumo-first-read")

    def add_page(page):
        if not app.nodes_named("Add page"):
            app.tap_node(lambda n: n[0] == "Pages" and n[1] == "page tab", "the pages tab")
        app.tap_node(lambda n: n[0].startswith("Add page"), "Add page")
        app.find(lambda n: n[0] == f"Page {page + 1}" and n[3].getState().contains(pyatspi.STATE_SELECTED),
                 f"page {page + 1} selected")
        app.tap_node(lambda n: n[0] == "Pages" and n[1] == "page tab", "the pages tab")  # closes the rail
        wait_until("the rail closed", lambda: not app.nodes_named("Add page"), 10)

    first_at = time.monotonic()
    drawn, undone = session(app, lambda k: app.key(k), add_page, lambda: app.key("ctrl+z"), strokes, layout,
                            on_first)
    wait_until("every stroke saved", lambda: plumo_strokes(path) >= drawn - undone, 60)
    settle_file(path)
    figures["after strokes"] = app.rss()
    figures["strokes stored"] = plumo_strokes(path)
    figures["recognitions"] = plumo_count(path, "page_recognitions")
    shot(desk, shots, "plumo-after")

    # Close the notebook (another one takes its place), then open it again.
    def menu(item):
        for _ in range(3):
            title = [n for n in app.nodes() if n[0] == current[0] and n[2][1] < wy + 48 and n[2][2] > 0]
            if title:
                x, y, w, h = title[0][2]
                app.tap(x + w // 2, y + h // 2)
                try:
                    app.tap_node(lambda n: n[1] == "menu item" and n[0] == item, item, 3)
                    return
                except RuntimeError:
                    pass
        raise RuntimeError("the notebook menu did not open")

    current = ["Scratchpad"]
    menu("Create notebook…")
    field = app.find(lambda n: n[1] == "text" and n[2][2] > 200, "the name field")
    app.tap(field[2][0] + field[2][2] // 2, field[2][1] + field[2][3] // 2)
    app.key("ctrl+a")
    desk.xdo("type", "--delay", 20, "Other")
    app.tap_node(lambda n: n[1] == "push button" and n[0] == "Create", "Create")
    app.find(lambda n: n[0] == "Other" and n[2][1] < wy + 48, "the title Other")
    current[0] = "Other"
    time.sleep(SETTLE)
    figures["closed"] = app.rss()
    menu("All notebooks")
    # The switcher's row, or the desk's notebook card where the menu leads to the desk.
    app.tap_node(lambda n: n[0] == "Scratchpad" and n[1] != "push button" and n[2][1] > wy + 48, "the row Scratchpad")
    app.find(lambda n: n[0] == "Scratchpad" and n[2][1] < wy + 48, "the title Scratchpad")
    time.sleep(SETTLE * 2)
    figures["reopened"] = app.rss()
    shot(desk, shots, "plumo-reopened")
    figures["drawn"], figures["undone"] = drawn, undone
    desk.stop(app.proc)
    return figures


# ---- Xournal++ ----

def run_xournalpp(desk, strokes, shots):
    app = App(desk, desk.start(["xournalpp"], log=os.path.join(desk.home, "xournalpp.log")))
    win = wait_until("the Xournal++ window", app.window, 30)
    desk.xdo("windowmove", win[4], 160, 90)
    desk.xdo("windowsize", win[4], 1280, 820)
    time.sleep(2)
    wx, wy, ww, wh, _ = app.window()
    # The page: the largest drawing area in the window.
    canvas = app.find(lambda n: n[1] in ("drawing area", "layered pane", "scroll pane") and n[2][2] > ww / 2,
                      "Xournal++'s page", 20)
    cx, cy, cw, ch = canvas[2]
    figures = {}
    time.sleep(SETTLE)
    figures["start"] = app.rss()
    shot(desk, shots, "xournalpp-start")
    scale = min(cw, 1280) / 768.0 * 0.8

    def layout(i):
        col, row = i % 20, (i // 20) % 10
        return cx + 40 + int(col * 30 * scale), cy + 40 + int(row * 36 * scale), int(22 * scale)

    def on_first():
        time.sleep(SETTLE)
        figures["first stroke"] = app.rss()

    def add_page(page):
        # Journal > New Page After, through its menu item's action.
        item = None
        for n in app.nodes():
            if n[1] == "menu item" and n[0].replace("_", "").lower().startswith("new page after"):
                item = n
                break
        if item is None:
            raise RuntimeError("Xournal++ has no New Page After item")
        action = item[3].queryAction()
        action.doAction(0)
        time.sleep(0.8)

    drawn, undone = session(app, lambda k: app.key(k), add_page, lambda: app.key("ctrl+z"), strokes, layout,
                            on_first)
    time.sleep(SETTLE)
    figures["after strokes"] = app.rss()
    shot(desk, shots, "xournalpp-after")
    figures["drawn"], figures["undone"] = drawn, undone
    desk.stop(app.proc)
    return figures


def shot(desk, shots, label):
    if shots:
        xgrab.grab_png(desk.display, os.path.join(shots, label + ".png"))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--shell", default=os.path.join(ROOT, "build", "bin", "plumo_shell"))
    ap.add_argument("--strokes", type=int, default=1000)
    ap.add_argument("--shots", default="")
    ap.add_argument("--only", choices=("plumo", "xournalpp"), default=None)
    ap.add_argument("--smaps", action="store_true", help="print the largest mappings at each reading")
    ap.add_argument("--wrap", default="", help="a command to run plumo_shell under, e.g. heaptrack -o FILE")
    ap.add_argument("--env", action="append", default=[], help="KEY=VALUE for plumo_shell, to try settings")
    args = ap.parse_args()
    if args.only != "plumo":
        setup_xournalpp()
    if args.shots:
        os.makedirs(args.shots, exist_ok=True)
    home = tempfile.mkdtemp(prefix="plumo-memory-")
    desk = Desktop(home)
    desk.show_smaps = args.smaps
    desk.wrapped = bool(args.wrap)
    desk.shell_env = dict(e.split("=", 1) for e in args.env)
    results = {}
    try:
        if args.only != "xournalpp":
            results["plumo"] = run_plumo(desk, args.wrap.split() + [args.shell], args.strokes, args.shots)
        if args.only != "plumo":
            results["xournalpp"] = run_xournalpp(desk, args.strokes, args.shots)
    except Exception:
        print("the run's logs are kept in " + home, file=sys.stderr)
        shot(desk, args.shots, "failed")
        raise
    finally:
        desk.close()
    shutil.rmtree(home, ignore_errors=True)
    report(results)


def report(results):
    p, x = results.get("plumo"), results.get("xournalpp")
    if p:
        print(f"plumo_shell VmRSS: start {p['start']:.1f} MB; first stroke read {p['first read']:.1f} MB "
              f"(+{p['first read'] - p['start']:.1f}, read after {p['first_read_s']:.1f} s); "
              f"after {p['drawn']} strokes ({p['undone']} undone, {p['strokes stored']} stored, "
              f"{p['recognitions']} recognitions) {p['after strokes']:.1f} MB (+{p['after strokes'] - p['start']:.1f}); "
              f"another notebook {p['closed']:.1f} MB; reopened {p['reopened']:.1f} MB "
              f"({p['reopened'] - p['after strokes']:+.1f} against before closing)")
    if x:
        print(f"xournalpp VmRSS: start {x['start']:.1f} MB; first stroke {x['first stroke']:.1f} MB; "
              f"after {x['drawn']} strokes {x['after strokes']:.1f} MB (+{x['after strokes'] - x['start']:.1f})")
    if p and x:
        grow_p, grow_x = p["after strokes"] - p["start"], x["after strokes"] - x["start"]
        print(f"targets: first read +{p['first read'] - p['start']:.1f} MB (<= 30); after strokes +{grow_p:.1f} MB "
              f"(<= 60 and <= 3 x {grow_x:.1f} + 30 = {3 * grow_x + 30:.1f}); reopen "
              f"{p['reopened'] - p['after strokes']:+.1f} MB (within 10)")
    print(json.dumps(results, indent=1))


if __name__ == "__main__":
    main()
