#!/usr/bin/env python3
"""Sends WSJT-X Decode datagrams to the program, for the browser tests of the
whole program: one Decode a line of standard input, its message text as the
line holds it (UTF-8), to 127.0.0.1:2237, paced so that the program's receive
queue never overflows. Returns once the program has counted every one (and
handled it: tests/harness/counted.py), printing how many it sent; exits with
1 when the program did not count them all within 60 s.

    printf 'CQ K1ABC FN42\\nCQ W1AW FN42\\n' | send_decodes.py
"""
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
from send_datagrams import datagrams, send_counted  # noqa: E402  (this folder is on the path)


def main():
    texts = [line.rstrip(b"\n") for line in sys.stdin.buffer if line.strip()]
    return send_counted([datagrams.decode(text) for text in texts])


if __name__ == "__main__":
    sys.exit(main())
