#!/usr/bin/env python3
"""Walks the folders the result view shows in its details list, as a user opens them, and
prints every file it finds, one a line: the root item's text, a tab, and the file's path.

Each root item of the folder tree (a scanned volume's slot) is clicked; in the details list
(id 1003) a row whose text ends in "(N files)" (or "(1 file)") is a folder and is opened by a double click;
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


# The longest wait for a state, as the harness has it (E2E_WAIT).
PATIENCE = max(60, int(os.environ.get("E2E_WAIT", "60")))
PID = int(os.environ["E2E_KPID"]) if os.environ.get("E2E_KPID", "").isdigit() else None


def settled(dump):
    """The rows once two fresh dumps (written after the last input was taken) list the same."""
    status, _, why = ui.cmd_settled(dump, ["row", "--top", "Kestrel"], PATIENCE, PID)
    if status:
        raise SystemExit("the details list did not settle: %s" % why)
    return details_rows(dump)


def xdo(*args):
    subprocess.run(["xdotool", *map(str, args)], check=True)


def aim(dump, *args):
    """The pointer put on a match once a click there reaches it (ui.py aim)."""
    end = time.time() + PATIENCE
    while True:
        status, _, why = ui.cmd_aim(dump, list(args))
        if status == 0:
            return
        if time.time() > end or not ui.alive(PID):
            raise SystemExit("nothing to click: %s (%s)" % (" ".join(args), why))
        time.sleep(0.1)


def taken(dump):
    """The program has taken the input just sent: its dump was written twice since."""
    ui.cmd_fresh(dump, 2, PATIENCE, PID)


class Walker:
    def __init__(self, dump):
        self.dump = dump
        self.at = None  # (root text, path) the list shows, once known

    def open_root(self, root_text):
        if self.at == (root_text, ()):
            return settled(self.dump)
        if not [e for e in root_items(self.dump) if e["text"] == root_text]:
            raise SystemExit("no tree root item %r" % root_text)
        aim(self.dump, "item", "--top", "Kestrel", "--exact", root_text)
        xdo("click", "1")
        taken(self.dump)
        rows = settled(self.dump)
        self.at = (root_text, ())
        return rows

    def open_folder(self, rows, name):
        hit = [r for r in rows if (FOLDER.match(r["text"]) or [None, None])[1] == name]
        if not hit:
            raise SystemExit("no folder row %r in %s" % (name, texts(rows)))
        before = texts(rows)
        for attempt in range(2):
            # The row's left end holds its check picture: the double click goes on its name.
            aim(self.dump, "row", "--top", "Kestrel", "--exact", hit[0]["text"], "--atx", "60",
                "--aty", str((hit[0]["rect"][3] - hit[0]["rect"][1]) // 2))
            xdo("click", "--repeat", "2", "--delay", "80", "1")
            taken(self.dump)
            # A folder lists other rows than the folder holding it (it is not among them): the
            # same rows once the double click was taken mean it was not seen as one.
            now = settled(self.dump)
            if texts(now) != before:
                return now
        raise SystemExit("the folder %r did not open" % name)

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
