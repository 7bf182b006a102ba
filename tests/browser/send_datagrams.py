#!/usr/bin/env python3
"""Sends WSJT-X Status and Decode datagrams (and captured ones) to the
program, for the browser tests of the whole program: one datagram a line of
standard input, a JSON object, to 127.0.0.1:2237, paced so that the
program's receive queue never overflows. Returns once the program has counted every one (and handled it:
tests/harness/counted.py), printing how many it sent; exits with 1 when the
program did not count them all within 60 s.

    {"status": {"sender": "WSJT-X", "dial_hz": 14074000, "de_call": "K1ABC", "de_grid": "FN42"}}
    {"decode": {"sender": "WSJT-X", "text": "CQ W1AW FN31"}}
    {"file": "tests/data/wsjtx-more/wspr_1800_1_w2kxy_fn31.bin"}

A file is a datagram WSJT-X sent, as it was captured (a path from the top
of the repository).
"""
import json
import os
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import counted, datagrams  # noqa: E402


TOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def datagram(line):
    item = json.loads(line)
    if "file" in item:
        with open(os.path.join(TOP, item["file"]), "rb") as f:
            return f.read()
    if "status" in item:
        return datagrams.status(**item["status"])
    fields = dict(item["decode"])
    text = fields.pop("text").encode("utf-8")
    return datagrams.decode(text, **fields)


def send_counted(items):
    """Sends the datagrams `items` paced, waits for the program to count them
    all; returns the exit code (printing the count sent, or why not)."""
    before = counted.read()
    if before is None:
        print("the program shows no counters at /squares.geojson", file=sys.stderr)
        return 1
    with datagrams.Sender() as udp:
        sent = udp.send_all(items, every=8, pause=0.004)
        done = counted.wait(sent, since=before, sender=udp, seconds=60)
    if not done:
        print("not counted: %s" % done, file=sys.stderr)
        return 1
    print(sent)
    return 0


def main():
    return send_counted([datagram(line) for line in sys.stdin if line.strip()])


if __name__ == "__main__":
    sys.exit(main())
