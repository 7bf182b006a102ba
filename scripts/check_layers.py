#!/usr/bin/env python3
"""Checks that each folder of the program includes only the folders below it.

The layers, lowest first: the platform; the square table; the intake, the log
reader and the HTTP server; the documents (the KML feed and the map); the
routes; the program shell. A folder may include any folder of a lower layer
and none of its own layer or above. A header is known by its file name, which
is unique across the folders. Prints each include that climbs, or that crosses
to a neighbour of the same layer, and exits 1 when there is one.
"""
import os
import re
import sys

LAYERS = [["platform"], ["squares"], ["intake", "logbook", "http"], ["kml", "map"], ["routes"], ["app"]]
RANK = {folder: rank for rank, folders in enumerate(LAYERS) for folder in folders}
INCLUDE = re.compile(r'\s*#\s*include\s+"([^"]+)"')


def sources(folder):
    for root, dirs, files in os.walk(folder):
        dirs[:] = [d for d in dirs if d != "node_modules"]
        for name in sorted(files):
            if name.endswith((".h", ".cpp")):
                yield os.path.join(root, name)


def main(top):
    os.chdir(top)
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
                    for other in owner.get(os.path.basename(m.group(1)), ()):
                        if other != folder and RANK[other] >= RANK[folder]:
                            wrong.append("%s:%d: %s includes %s of %s/" % (path, number, folder, m.group(1), other))
    for line in wrong:
        print(line)
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")))
