#!/usr/bin/env python3
"""Sixteen connections that pipeline requests, never read, and are renewed.

Runs inside a network namespace of its own (tests/program/in_netns.sh), so the
program's fixed ports 2237 and 2280 are free. argv[1] is the kelvora binary.

A table of 1000 squares, counted whole; sixteen connections each send 40
requests and read nothing, all closed and opened again every 5.5 s: for 12 s
Google Earth's request and a browser's each get the whole answer within a
second; memory, sampled all along, stays under 12 MB.
"""
import os
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import crowd  # noqa: E402

if __name__ == "__main__":
    sys.exit(crowd.run_case(sys.argv[1], lambda results, run: crowd.check_renewed_non_readers(results, crowd.memory_of(run))))
