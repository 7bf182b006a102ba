#!/usr/bin/env python3
"""Checks that each folder of the program uses only the folders below it.

The layers, lowest first: the platform; the square table; the intake, the log
reader and the HTTP server; the documents (the KML feed and the map); the
routes; the program shell. A folder may use any folder of a lower layer and
none of its own layer or above, in two ways, both checked:
- its sources' includes, quoted or in angle brackets (the include paths make
  `#include <activity_state.h>` find a project header as surely as
  `#include "activity_state.h"`); a header is known by its file name, which
  is unique across the folders, and a name no folder has (<cstdio>,
  <sys/socket.h>) is the system's;
- the libraries its CMakeLists.txt links (target_link_libraries): each
  library is the folder's that adds it (add_library, add_executable), and a
  name no folder adds (kelvora_warnings, Threads::Threads, ws2_32) is none of
  the layers.
Prints each include or link that climbs, or that crosses to a neighbour of the
same layer, and exits 1 when there is one.
"""
import os
import re
import sys

LAYERS = [["platform"], ["squares"], ["intake", "logbook", "http"], ["kml", "map"], ["routes"], ["app"]]
RANK = {folder: rank for rank, folders in enumerate(LAYERS) for folder in folders}
INCLUDE = re.compile(r'\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)')
# CMake's commands this reads, each with its arguments up to the closing
# parenthesis (none of their arguments holds one).
COMMAND = re.compile(r"\b(add_library|add_executable|target_link_libraries)\s*\(([^)]*)\)", re.IGNORECASE)
# What a link list holds besides libraries.
LINK_KEYWORDS = {"PUBLIC", "PRIVATE", "INTERFACE", "LINK_PUBLIC", "LINK_PRIVATE", "LINK_INTERFACE_LIBRARIES",
                 "debug", "optimized", "general"}


def walk(folder, wanted):
    for root, dirs, files in os.walk(folder):
        dirs[:] = sorted(d for d in dirs if d != "node_modules")
        for name in sorted(files):
            if wanted(name):
                yield os.path.join(root, name)


def sources(folder):
    return walk(folder, lambda name: name.endswith((".h", ".cpp")))


def cmake_files(folder):
    return walk(folder, lambda name: name == "CMakeLists.txt")


def without_comments(text):
    """CMake text with each line's comment left out (a '#' outside quotes)."""
    lines = []
    for line in text.splitlines():
        quoted = False
        for i, c in enumerate(line):
            if c == '"':
                quoted = not quoted
            elif c == "#" and not quoted:
                line = line[:i]
                break
        lines.append(line)
    return "\n".join(lines)


def commands(path):
    """(command in small letters, its arguments, line number) for each
    command of COMMAND in the CMake file at `path`."""
    with open(path, errors="replace") as f:
        text = without_comments(f.read())
    for m in COMMAND.finditer(text):
        yield m.group(1).lower(), m.group(2).split(), text.count("\n", 0, m.start()) + 1


def include_problems():
    owner = {}
    for folder in RANK:
        for path in sources(folder):
            owner.setdefault(os.path.basename(path), set()).add(folder)
    wrong = []
    for folder in RANK:
        for path in sources(folder):
            with open(path, errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    name = m.group(1) or m.group(2)
                    for other in owner.get(os.path.basename(name), ()):
                        if other != folder and RANK[other] >= RANK[folder]:
                            wrong.append("%s:%d: %s includes %s of %s/" % (path, number, folder, name, other))
    return wrong


def link_problems():
    owner = {}
    for folder in RANK:
        for path in cmake_files(folder):
            for command, arguments, _ in commands(path):
                if command in ("add_library", "add_executable") and arguments:
                    owner[arguments[0]] = folder
    wrong = []
    for folder in RANK:
        for path in cmake_files(folder):
            for command, arguments, number in commands(path):
                if command != "target_link_libraries" or not arguments:
                    continue
                target = arguments[0]
                user = owner.get(target, folder)
                for library in arguments[1:]:
                    if library in LINK_KEYWORDS or library not in owner:
                        continue
                    other = owner[library]
                    if other != user and RANK[other] >= RANK[user]:
                        wrong.append("%s:%d: %s (%s/) links %s of %s/" % (path, number, target, user, library, other))
    return wrong


def main(top):
    os.chdir(top)
    wrong = include_problems() + link_problems()
    for line in wrong:
        print(line)
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")))
