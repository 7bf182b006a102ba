#!/usr/bin/env python3
"""Sends WSJT-X Decode datagrams to the program, for the browser tests of the
whole program: one Decode a line of standard input, its message text as the
line holds it (UTF-8), to 127.0.0.1:2237, paced so that the program's receive
queue never overflows.

    printf 'CQ K1ABC FN42\\nCQ W1AW FN42\\n' | send_decodes.py
"""
import os
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import datagrams  # noqa: E402


def main():
    texts = [line.rstrip(b"\n") for line in sys.stdin.buffer if line.strip()]
    with datagrams.Sender() as udp:
        udp.send_all((datagrams.decode(text) for text in texts), every=8, pause=0.004)
    print(len(texts))
    return 0


if __name__ == "__main__":
    sys.exit(main())
