#!/usr/bin/env python3
"""Sixteen connections that pipeline requests and read slowly, at 256 KiB/s.

Runs inside a network namespace of its own (tests/program/in_netns.sh), so the
program's fixed ports 2237 and 2280 are free. argv[1] is the kelvora binary.

A table of 1000 squares, counted whole, then changing all along (a call
flood on one square); half the sixteen ask for /squares.geojson, half for
/kml, 40 requests each, read at 256 KiB/s: Google Earth's request and a
browser's each get the whole answer within a second, three times; memory,
sampled all along, stays under 12 MB.
"""
import os
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import crowd  # noqa: E402

if __name__ == "__main__":
    sys.exit(crowd.pipelining_main(sys.argv, 256 << 10))
