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


def settled(dump, before=None, change=0.0, seconds=15):
    """The rows once two readings of the dump a little apart agree. With `before`, rows that
    still equal them are taken only after `change` seconds (a click may be handled late)."""
    start = time.time()
    last = None
    while time.time() < start + seconds:
        now = texts(details_rows(dump))
        if now == last and (before is None or now != before or time.time() > start + change):
            return details_rows(dump)
        last = now
        time.sleep(0.35)
    raise SystemExit("the details list did not settle (last rows: %s)" % last)


def xdo(*args):
    subprocess.run(["xdotool", *map(str, args)], check=True)


def centre(e):
    r = e["rect"]
    return (r[0] + r[2]) // 2, (r[1] + r[3]) // 2


class Walker:
    def __init__(self, dump):
        self.dump = dump
        self.at = None  # (root text, path) the list shows, once known

    def open_root(self, root_text):
        if self.at == (root_text, ()):
            return settled(self.dump)
        root = [e for e in root_items(self.dump) if e["text"] == root_text]
        if not root:
            raise SystemExit("no tree root item %r" % root_text)
        before = texts(details_rows(self.dump))
        x, y = centre(root[0])
        xdo("mousemove", x, y, "sleep", "0.15", "click", "1")
        # Another root's top folder may list the same rows: they are taken after a while.
        rows = settled(self.dump, before, change=3)
        self.at = (root_text, ())
        return rows

    def open_folder(self, rows, name):
        hit = [r for r in rows if (FOLDER.match(r["text"]) or [None, None])[1] == name]
        if not hit:
            raise SystemExit("no folder row %r in %s" % (name, texts(rows)))
        # The row's left end holds its check picture: the double click goes on its name.
        r = hit[0]["rect"]
        before = texts(rows)
        for attempt in range(2):
            xdo("mousemove", r[0] + 60, (r[1] + r[3]) // 2, "sleep", "0.15",
                "click", "--repeat", "2", "--delay", "80", "1")
            # A folder lists other rows than the folder holding it (it is not among them).
            try:
                return settled(self.dump, before, change=99, seconds=8)
            except SystemExit:
                if attempt:
                    raise SystemExit("the folder %r did not open" % name)
        return rows

    def open_path(self, root_text, path):
        rows = self.open_root(root_text)
        for i, name in enumerate(path):
            rows = self.open_folder(rows, name)
            self.at = (root_text, tuple(path[: i + 1]))
        return rows


def walk(dump):
    found = []
    walker = Walker(dump)
    for root in root_items(dump):
        pending = [[]]
        while pending:
            path = pending.pop()
            if len(path) > 32:
                raise SystemExit("folders nest deeper than a walk goes: %s" % "/".join(path))
            rows = walker.open_path(root["text"], path)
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
