#!/usr/bin/env python3
"""Reads the program's window dump (KESTREL_UI_DUMP) and answers where things are.

Lines of the dump, tab-separated, screen coordinates:
  window  handle depth class id enabled left top right bottom text
  row     handle index left top right bottom text      (list-view rows)
  item    handle index left top right bottom text      (visible tree-view items)
  element handle depth tag left top right bottom name shows
                                                       (device-panel elements; shows: what a
                                                        tile reads, "title | line under it")
  message handle 0 left top right bottom text          (a message box's text)
  menuitem handle id left top right bottom text        (the items of a shown popup menu)
  focus   handle id left top right bottom text         (the window with the keyboard focus, and
                                                        where in it the keys act: a tree's caret
                                                        item, a list's focused row, the device
                                                        panel's focused element, or itself)
Each line belongs to the top-level window whose "window" line of depth 0 came last. Top-level
windows come front first; a window's children follow it, front first.

Usage:
  ui.py DUMP [--pid PID] [--wait SECONDS] COMMAND ...
  ui.py --serve                         answers command lines from its input (see serve())
  ui.py DUMP top TITLE                  exit 0 when a top-level window's text contains TITLE
  ui.py DUMP window [--top T] [--cls C] [--id N] [--text T] [--exact T] [--depth N] [--minw PIXELS]
                                        centre "x y" of the first match
  ui.py DUMP row|item|element|message [--top T] [--text T] [--index N] [--tag N]
                                        (--text: the text holds T; --exact: it is T;
                                        --prefix: it begins with T; --shows: an element
                                        shows T)
  ui.py DUMP menuitem [--id N] [--text T]
  ui.py DUMP focus [--top T] [--id N] [--cls C] [--text T] [--exact T]
                                        centre "x y" of the keyboard focus when it matches
  ui.py DUMP text [--top T] [--id N]    the text of the first matching window
  ui.py DUMP count row|item [--top T]   how many
  ui.py DUMP gone TITLE                 exit 0 when no top-level window's text contains TITLE
  ui.py DUMP holds TEXT [--top T] ...   exit 0 when the first matching window's text is TEXT
  ui.py DUMP aim KIND OPTIONS [--atx DX] [--aty DY] [--enabled any]
        the pointer is moved onto the first match once it can take a click there, and its
        "x y" printed: the match and every window around it are enabled (unless --enabled
        any), the point lies inside them and no other top-level window of the program covers
        it, and the X server has the program's window of that top-level under the pointer,
        where the dump has it. The point is the match's centre, or DX, DY from its left and
        top edges.
  ui.py DUMP keys TITLE                 exit 0 when the top-level window titled TITLE (or the
                                        front one with "") is enabled and the X server gives
                                        the keyboard to a window of the program where the dump
                                        has that window
  ui.py DUMP fresh [N]                  waits until the dump has been written N times (1)
                                        after this call began, so that it shows what the
                                        program did with input sent before the call
  ui.py DUMP settled KIND [OPTIONS]     waits until two fresh dumps list the same matches of
                                        KIND (texts and places) and prints them, one a line
                                        ("text<TAB>left top right bottom", for an element
                                        with "<TAB>shows" after)
  ui.py DUMP nocjk MANIFEST             exit 0 when no text of the dump holds Chinese, Japanese
                                        or Korean characters (the manifest's file names
                                        excepted); prints the lines that do

--wait SECONDS asks the command again until it holds, for that long (fresh and settled always
wait); --pid stops a wait early when that process has ended. A command that does not hold by
then exits 1 and says why on its error stream.
"""
import json
import os
import re
import subprocess
import sys
import time


def load(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
    except OSError:
        return []
    out, top, chain, hosts, tops = [], "", [], {}, -1
    for line in lines:
        p = line.split("\t")
        kind = p[0]
        try:
            if kind == "window" and len(p) >= 11:
                depth = int(p[2])
                if depth == 0:
                    top = p[10]
                    tops += 1
                e = dict(kind=kind, handle=p[1], depth=depth, cls=p[3], id=int(p[4]), enabled=p[5] == "1",
                         rect=tuple(map(int, p[6:10])), text=p[10], top=top, topno=tops)
                # The windows that hold this one, outermost first, and the window itself.
                chain = chain[:depth] + [e]
                e["chain"] = list(chain)
                hosts[e["handle"]] = e
                out.append(e)
            elif kind in ("row", "item", "message") and len(p) >= 8:
                out.append(dict(kind=kind, handle=p[1], index=int(p[2]), rect=tuple(map(int, p[3:7])),
                                text=p[7], top=top, topno=tops, chain=hosts.get(p[1], {}).get("chain", [])))
            elif kind in ("menuitem", "focus") and len(p) >= 8:
                out.append(dict(kind=kind, handle=p[1], id=int(p[2]), rect=tuple(map(int, p[3:7])),
                                text=p[7], top=top, topno=tops, cls=hosts.get(p[1], {}).get("cls", ""),
                                chain=hosts.get(p[1], {}).get("chain", [])))
            elif kind == "element" and len(p) >= 9:
                out.append(dict(kind=kind, handle=p[1], depth=int(p[2]), tag=int(p[3]),
                                rect=tuple(map(int, p[4:8])), text=p[8], shows=p[9] if len(p) >= 10 else "",
                                top=top, topno=tops, chain=hosts.get(p[1], {}).get("chain", [])))
        except ValueError:
            continue
    return out


def options(args):
    o = {}
    i = 0
    while i + 1 < len(args):
        o[args[i].lstrip("-")] = args[i + 1]
        i += 2
    return o


def matches(e, o):
    if "top" in o and o["top"] not in e["top"]:
        return False
    if "cls" in o and e.get("cls", "").lower() != o["cls"].lower():
        return False
    if "id" in o and e.get("id") != int(o["id"]):
        return False
    if "text" in o and o["text"] not in e["text"]:
        return False
    if "exact" in o and o["exact"] != e["text"]:
        return False
    if "prefix" in o and not e["text"].startswith(o["prefix"]):
        return False
    if "shows" in o and o["shows"] not in e.get("shows", ""):
        return False
    if "index" in o and e.get("index") != int(o["index"]):
        return False
    if "tag" in o and e.get("tag") != int(o["tag"]):
        return False
    if "depth" in o and e.get("depth") != int(o["depth"]):
        return False
    r = e["rect"]
    if "minw" in o and r[2] - r[0] < int(o["minw"]):
        return False
    return r[2] > r[0] and r[3] > r[1]


def centre(e):
    r = e["rect"]
    return (r[0] + r[2]) // 2, (r[1] + r[3]) // 2


def inside(x, y, r):
    return r[0] <= x < r[2] and r[1] <= y < r[3]


def first(entries, kind, o):
    return next((e for e in entries if e["kind"] == kind and matches(e, o)), None)


# ---- The X server's side (xdotool and xwininfo) ----

TREE_LINE = re.compile(r'^(\s*)(0x[0-9a-f]+) (?:"(.*)"|\(has no name\)): \((.*?)\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+'
                       r'\s+\+(-?\d+)\+(-?\d+)\s*$')


def run(*cmd):
    try:
        return subprocess.run(cmd, capture_output=True, text=True, errors="replace", timeout=60).stdout
    except (OSError, subprocess.TimeoutExpired):
        return ""


def program_window(xid):
    """The program's X window that is or lies in the X window `xid` (a top-level window of the
    server, which the window manager's frame may hold): (title, (left, top, right, bottom)), or
    None."""
    found = None
    depth_of = None
    for line in run("xwininfo", "-root", "-tree").splitlines():
        m = TREE_LINE.match(line)
        if not m:
            continue
        depth = len(m.group(1))
        if depth_of is not None and depth <= depth_of:
            break
        if depth_of is None and int(m.group(2), 16) != xid:
            continue
        if depth_of is None:
            depth_of = depth
        if '"kestrel"' in m.group(4):
            w, h, x, y = (int(m.group(i)) for i in (5, 6, 7, 8))
            found = (m.group(3) or "", (x, y, x + w, y + h))
            break
    return found


def window_under_pointer():
    loc = dict(l.split("=", 1) for l in run("xdotool", "getmouselocation", "--shell").split() if "=" in l)
    try:
        return program_window(int(loc.get("WINDOW", "")))
    except ValueError:
        return None


def focused_window():
    out = run("xdotool", "getwindowfocus", "-f").strip()
    if not out.isdigit():
        return None
    info = run("xwininfo", "-id", out)
    v = {}
    for key, name in (("x", "Absolute upper-left X:"), ("y", "Absolute upper-left Y:"), ("w", "Width:"),
                      ("h", "Height:")):
        m = re.search(re.escape(name) + r"\s*(-?\d+)", info)
        if not m:
            return None
        v[key] = int(m.group(1))
    return (v["x"], v["y"], v["x"] + v["w"], v["y"] + v["h"])


# ---- Commands: each gives (status, output, why) ----

def unusable(e, entries, x, y, offset=False, disabled_ok=False):
    """Why a click at (x, y) would not reach the entry now, or None. The point lies inside the
    windows that hold the entry, and inside the entry itself unless it is `offset` from it;
    they are all enabled unless `disabled_ok`."""
    chain = e.get("chain") or []
    if not chain:
        return "its window is not in the dump"
    for w in chain:
        if not w["enabled"] and not disabled_ok:
            return "window %s (%s %d '%s') is disabled" % (w["handle"], w["cls"], w["id"], w["text"])
    holders = chain[:-1] if e["kind"] == "window" and offset else chain
    for w in holders:
        if not inside(x, y, w["rect"]):
            return "the point %d,%d lies outside window %s ('%s') at %s" % (x, y, w["handle"], w["text"], w["rect"])
    top = chain[0]
    for t in entries:
        if t["kind"] == "window" and t["depth"] == 0 and t["topno"] < top["topno"] and inside(x, y, t["rect"]):
            return "the point %d,%d is covered by the top-level window '%s' (%s)" % (x, y, t["text"], t["cls"])
    return None


def cmd_aim(dump, args):
    kind, o = args[0], options(args[1:])
    entries = load(dump)
    e = first(entries, kind, o)
    if e is None:
        return 1, "", "no %s %s in the window dump" % (kind, " ".join(args[1:]))
    x, y = centre(e)
    if "atx" in o:
        x = e["rect"][0] + int(o["atx"])
    if "aty" in o:
        y = e["rect"][1] + int(o["aty"])
    why = unusable(e, entries, x, y, offset="atx" in o or "aty" in o, disabled_ok=o.get("enabled") == "any")
    if why:
        return 1, "", why
    subprocess.run(["xdotool", "mousemove", str(x), str(y)], capture_output=True)
    top = e["chain"][0]
    under = window_under_pointer()
    if under is None:
        return 1, "", "no window of the program under the pointer at %d,%d" % (x, y)
    if under[1] != top["rect"]:
        return 1, "", "under the pointer at %d,%d the X server has the window '%s' at %s, not '%s' at %s" % (
            x, y, under[0], under[1], top["text"], top["rect"])
    return 0, "%d %d" % (x, y), None


def cmd_keys(dump, args):
    title = args[0]
    entries = load(dump)
    tops = [e for e in entries if e["kind"] == "window" and e["depth"] == 0 and title in e["text"]]
    if not tops:
        return 1, "", "no top-level window '%s' in the dump" % title
    if not tops[0]["enabled"]:
        return 1, "", "the window '%s' is disabled" % tops[0]["text"]
    focus = focused_window()
    if focus != tops[0]["rect"]:
        return 1, "", "the X server gives the keyboard to the window at %s, not to '%s' at %s" % (
            focus, tops[0]["text"], tops[0]["rect"])
    return 0, "", None


def cmd_plain(dump, what, args):
    entries = load(dump)
    if what == "top":
        title = args[0]
        ok = any(e["kind"] == "window" and e["depth"] == 0 and title in e["text"] for e in entries)
        return (0 if ok else 1), "", None if ok else "no top-level window '%s'" % title
    if what == "gone":
        title = args[0]
        ok = not any(e["kind"] == "window" and e["depth"] == 0 and title in e["text"] for e in entries)
        return (0 if ok else 1), "", None if ok else "the window '%s' is still shown" % title
    if what == "count":
        kind, o = args[0], options(args[1:])
        return 0, str(sum(1 for e in entries if e["kind"] == kind and matches(e, o))), None
    if what == "holds":
        want, o = args[0], options(args[1:])
        e = first(entries, "window", o)
        if e is None:
            return 1, "", "no window %s" % " ".join(args[1:])
        ok = e["text"] == want
        return (0 if ok else 1), "", None if ok else "the window holds '%s', not '%s'" % (e["text"], want)
    kind = "window" if what == "text" else what
    e = first(entries, kind, options(args))
    if e is None:
        return 1, "", "no %s %s in the window dump" % (kind, " ".join(args))
    if what == "text":
        return 0, e["text"], None
    return 0, "%d %d" % centre(e), None


CJK = re.compile("[\u2e80-\u9fff\uac00-\ud7af\uf900-\ufaff\ufe30-\ufe4f\uff00-\uffef]")


def cmd_nocjk(dump, args):
    """Every text of the dump (the last field of each line) holds no Chinese, Japanese or Korean
    character, once the names of the files that the manifest (JSON lines with "path") lists are
    taken out, whole or cut short as a narrow column shows them. Prints the lines that do."""
    names = set()
    with open(args[0], encoding="utf-8") as f:
        for line in f:
            names.update(p for p in json.loads(line)["path"].split("/") if CJK.search(p))
    try:
        with open(dump, encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
    except OSError:
        lines = []
    bad = []
    for l in lines:
        text = l.split("\t")[-1]
        for n in names:
            text = text.replace(n, "")
            for k in range(len(n) - 1, 5, -1):
                text = text.replace(n[:k], "")
        if CJK.search(text):
            bad.append(l)
    out = ["  " + l.split("\t")[0] + ": " + l.split("\t")[-1] for l in bad]
    out.append("%d dump lines, %d with CJK text" % (len(lines), len(bad)))
    return (1 if bad else 0), "\n".join(out), "Chinese, Japanese or Korean text" if bad else None


def alive(pid):
    if pid is None:
        return True
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        pass
    return True


def stamp(dump):
    try:
        s = os.stat(dump)
    except OSError:
        return None
    return (s.st_ino, s.st_mtime_ns, s.st_size)


def cmd_fresh(dump, n, seconds, pid):
    """Waits for n writes of the dump that began after this call (a write is a new file put in
    place: its change time is after the start)."""
    start = time.time_ns()
    seen = set()
    end = time.time() + seconds
    last = stamp(dump)
    while time.time() < end:
        now = stamp(dump)
        if now is not None and now != last and now[1] > start:
            seen.add(now)
            if len(seen) >= n:
                return 0, "", None
        last = now
        if not alive(pid):
            return 1, "", "the program has ended"
        time.sleep(0.03)
    return 1, "", "the window dump was not written for %d s" % seconds


def cmd_settled(dump, args, seconds, pid):
    kind, o = args[0], options(args[1:])
    end = time.time() + seconds
    last = None
    while time.time() < end:
        status, _, why = cmd_fresh(dump, 1, max(1.0, end - time.time()), pid)
        if status:
            return status, "", why
        now = [(e["text"], e["rect"], e.get("shows", "")) for e in load(dump) if e["kind"] == kind and matches(e, o)]
        if now == last:
            # An element's line ends with what it shows.
            return 0, "\n".join("%s\t%d %d %d %d" % ((t,) + r) + ("\t" + w if kind == "element" else "")
                                 for t, r, w in now), None
        last = now
    return 1, "", "the %ss did not settle" % kind


def command(argv):
    """Runs one command line (DUMP [--pid PID] [--wait SECONDS] COMMAND ...): (status, output,
    why it does not hold)."""
    if len(argv) < 2:
        return 2, __doc__, None
    dump, argv = argv[0], argv[1:]
    pid, wait = None, None
    while argv and argv[0] in ("--pid", "--wait"):
        if argv[0] == "--pid":
            pid = int(argv[1]) if argv[1] else None
        else:
            wait = float(argv[1])
        argv = argv[2:]
    what, args = argv[0], argv[1:]
    if what == "fresh":
        return cmd_fresh(dump, int(args[0]) if args else 1, wait or 60, pid)
    if what == "settled":
        return cmd_settled(dump, args, wait or 60, pid)
    end = time.time() + (wait or 0)
    while True:
        if what == "aim":
            status, out, why = cmd_aim(dump, args)
        elif what == "keys":
            status, out, why = cmd_keys(dump, args)
        elif what == "nocjk":
            status, out, why = cmd_nocjk(dump, args)
        else:
            status, out, why = cmd_plain(dump, what, args)
        if status == 0 or time.time() >= end:
            return status, out, why
        if not alive(pid):
            return status, out, (why + "; " if why else "") + "the program has ended"
        time.sleep(0.1)


def serve():
    """Answers command lines read from the standard input, one a line: a request number and the
    arguments, separated by the unit separator (0x1f). Each answer is one line: the request
    number, the status, the output (its line breaks as 0x1e) and why the command did not hold,
    separated the same way. A script asks many questions a second this way without starting
    Python for each (which takes seconds on a loaded machine)."""
    for line in sys.stdin:
        parts = line.rstrip("\n").split("\x1f")
        try:
            status, out, why = command(parts[1:])
        except Exception as e:  # a malformed question is answered, never the end of the server
            status, out, why = 2, "", "%s: %s" % (type(e).__name__, e)
        sys.stdout.write("\x1f".join([parts[0], str(status), out.replace("\n", "\x1e"), why or ""]) + "\n")
        sys.stdout.flush()


def main():
    if sys.argv[1:] == ["--serve"]:
        serve()
        return 0
    status, out, why = command(sys.argv[1:])
    if out:
        print(out)
    if status and why and "--wait" in sys.argv[2:4] + sys.argv[4:6]:
        print(why, file=sys.stderr)
    return status


if __name__ == "__main__":
    sys.exit(main())
