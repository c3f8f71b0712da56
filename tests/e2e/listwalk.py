#!/usr/bin/env python3
"""Walks the folders the result view shows in its details list, as a user opens them, and
prints every file it finds, one a line: the root item's text, a tab, and the file's path.

Each root item of the folder tree (a scanned volume's slot) is clicked; in the details list
(id 1003) a row whose text ends in "(N Files)" is a folder and is opened by a double click;
to come back, the root item is clicked again and the path opened anew. Clicks go where the
window dump (ui.py's reading of it) says the rows and items are.

Usage: listwalk.py DUMP
"""
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ui  # noqa: E402

FOLDER = re.compile(r"^(.*?) {5}\(\d+ [^)]*\)$")


def details_rows(dump):
    entries = ui.load(dump)
    lists = {e["handle"] for e in entries if e["kind"] == "window" and e["id"] == 1003 and "Kestrel" in e["top"]}
    return [e for e in entries if e["kind"] == "row" and e["handle"] in lists]


def root_items(dump):
    items = [e for e in ui.load(dump) if e["kind"] == "item" and "Kestrel" in e["top"]]
    if not items:
        return []
    left = min(e["rect"][0] for e in items)
    return [e for e in items if e["rect"][0] == left]


def texts(rows):
    return [r["text"] for r in rows]


def settled(dump, differs_from=None, seconds=15):
    """The rows once two readings of the dump a little apart agree (and, when asked, differ
    from the rows before)."""
    end = time.time() + seconds
    last = None
    while time.time() < end:
        now = texts(details_rows(dump))
        if now == last and (differs_from is None or now != differs_from):
            return details_rows(dump)
        last = now
        time.sleep(0.35)
    raise SystemExit("the details list did not settle (last rows: %s)" % last)


def xdo(*args):
    subprocess.run(["xdotool", *map(str, args)], check=True)


def centre(e):
    r = e["rect"]
    return (r[0] + r[2]) // 2, (r[1] + r[3]) // 2


def open_path(dump, root_text, path):
    root = [e for e in root_items(dump) if e["text"] == root_text]
    if not root:
        raise SystemExit("no tree root item %r" % root_text)
    x, y = centre(root[0])
    xdo("mousemove", x, y, "sleep", "0.15", "click", "1")
    time.sleep(0.6)
    rows = settled(dump)
    for name in path:
        hit = [r for r in rows if (FOLDER.match(r["text"]) or [None, None])[1] == name]
        if not hit:
            raise SystemExit("no folder row %r on the way to %s" % (name, "/".join(path)))
        # The row's left end holds its check picture: the double click goes on its name.
        r = hit[0]["rect"]
        xdo("mousemove", r[0] + 60, (r[1] + r[3]) // 2, "sleep", "0.15", "click", "--repeat", "2", "--delay", "80", "1")
        rows = settled(dump, differs_from=texts(rows))
    return rows


def walk(dump):
    found = []
    for root in root_items(dump):
        pending = [[]]
        while pending:
            path = pending.pop()
            rows = open_path(dump, root["text"], path)
            for r in rows:
                m = FOLDER.match(r["text"])
                if m:
                    pending.append(path + [m.group(1)])
                else:
                    found.append((root["text"], "/" + "/".join(path + [r["text"]])))
    return found


if __name__ == "__main__":
    for root, path in walk(sys.argv[1]):
        print("%s\t%s" % (root, path))
