#!/usr/bin/env python3
"""Lists every place in the program's sources that starts a thread other than through
LaunchThread (platform/thread.h), which gives each thread its alternate signal stack: a thread
started otherwise dies of a stack overflow with no dump and no crash event.

    check_thread_starts.py SOURCE_DIR

Exit 1 with the places named when there is any. Tests, fuzz targets and benchmarks are not the
program and are not looked at.
"""
import os
import re
import sys

SKIP_DIRS = {"tests", "fuzz", "bench", ".git", "scripts", "resources"}
ALLOWED = {os.path.join("platform", "thread.h")}
DIRECT = [
    (re.compile(r"std::thread\s*[({]"), "a std::thread made in place"),
    (re.compile(r"std::thread\s+\w+\s*[({]\s*[^\s)}]"), "a std::thread declared with a body"),
    (re.compile(r"\bstd::jthread\b"), "a std::jthread"),
    (re.compile(r"\bpthread_create\s*\("), "pthread_create"),
    (re.compile(r"\bstd::async\s*\("), "std::async"),
    (re.compile(r"\bthrd_create\s*\("), "thrd_create"),
]
THREAD_VECTOR = re.compile(r"std::vector<\s*std::thread\s*>\s+(\w+)")
THREAD_MEMBER = re.compile(r"std::thread\s+(\w+)\s*;")


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def starts(rel, code, vectors, members):
    found = []
    lines = code.split("\n")
    for no, line in enumerate(lines, 1):
        for pattern, what in DIRECT:
            if pattern.search(line):
                found.append(f"{rel}:{no}: {what}")
    # A vector of threads grown in place, or a thread member made in a constructor's list,
    # starts a thread without naming std::thread there (often in another file than the one
    # that declares it).
    for name in vectors:
        grow = re.compile(r"\b%s\s*\.\s*(emplace_back|emplace)\s*\(" % re.escape(name))
        push = re.compile(r"\b%s\s*\.\s*push_back\s*\(\s*(?!LaunchThread\b)" % re.escape(name))
        for no, line in enumerate(lines, 1):
            if grow.search(line) or push.search(line):
                found.append(f"{rel}:{no}: a thread of {name} started in place")
    for name in members:
        init = re.compile(r"(?:^|[^:])[:,]\s*%s\s*[({]\s*(?!LaunchThread\b)[^\s)}]" % re.escape(name))
        for no, line in enumerate(lines, 1):
            if init.search(line):
                found.append(f"{rel}:{no}: {name} started in a constructor's list")
    return found


def main():
    root = sys.argv[1]
    sources = {}
    for d, dirs, files in os.walk(root):
        dirs[:] = [x for x in dirs if x not in SKIP_DIRS and not x.startswith("build")]
        for f in files:
            if not f.endswith((".cpp", ".h", ".cc", ".c")):
                continue
            path = os.path.join(d, f)
            rel = os.path.relpath(path, root)
            if rel in ALLOWED:
                continue
            with open(path, encoding="utf-8", errors="replace") as fh:
                sources[rel] = strip_comments(fh.read())
    vectors = {n for code in sources.values() for n in THREAD_VECTOR.findall(code)}
    members = {n for code in sources.values() for n in THREAD_MEMBER.findall(code)}
    found, looked = [], len(sources)
    for rel in sorted(sources):
        found += starts(rel, sources[rel], vectors, members)
    for line in found:
        print(line)
    print(f"{looked} files, {len(found)} threads started without LaunchThread")
    return 1 if found or looked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
