#!/usr/bin/env python3
"""Sixteen connections that pipeline requests and read slowly, at 64 KiB/s:
the case of test_crowd_pipelining_256k.py (which says what is checked) at a
quarter of its rate.

Runs inside a network namespace of its own (tests/program/in_netns.sh), so the
program's fixed ports 2237 and 2280 are free. argv[1] is the kelvora binary.
"""
import os
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import crowd  # noqa: E402

if __name__ == "__main__":
    sys.exit(crowd.pipelining_main(sys.argv, 64 << 10))
