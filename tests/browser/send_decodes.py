#!/usr/bin/env python3
"""Sends WSJT-X Decode datagrams to the program, for the browser tests of the
whole program: one Decode a line of standard input, its message text as the
line holds it (UTF-8), to 127.0.0.1:2237, paced so that the program's receive
queue never overflows. Returns once the program has counted every one (and
handled it: tests/harness/counted.py), printing how many it sent; exits with
1 when the program did not count them all within 60 s.

    printf 'CQ K1ABC FN42\\nCQ W1AW FN42\\n' | send_decodes.py
"""
import os
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import counted, datagrams  # noqa: E402


def main():
    texts = [line.rstrip(b"\n") for line in sys.stdin.buffer if line.strip()]
    before = counted.read()
    if before is None:
        print("the program shows no counters at /squares.geojson", file=sys.stderr)
        return 1
    with datagrams.Sender() as udp:
        sent = udp.send_all((datagrams.decode(text) for text in texts), every=8, pause=0.004)
        done = counted.wait(sent, since=before, sender=udp, seconds=60)
    if not done:
        print("not counted: %s" % done, file=sys.stderr)
        return 1
    print(sent)
    return 0


if __name__ == "__main__":
    sys.exit(main())
