#!/usr/bin/env python3
"""Sends WSJT-X Status and Decode datagrams to the program, for the browser
tests of the whole program: one datagram a line of standard input, a JSON
object, to 127.0.0.1:2237, paced so that the program's receive queue never
overflows; prints how many it sent.

    {"status": {"sender": "WSJT-X", "dial_hz": 14074000, "de_call": "K1ABC", "de_grid": "FN42"}}
    {"decode": {"sender": "WSJT-X", "text": "CQ W1AW FN31"}}
"""
import json
import os
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import datagrams  # noqa: E402


def datagram(line):
    item = json.loads(line)
    if "status" in item:
        return datagrams.status(**item["status"])
    fields = dict(item["decode"])
    text = fields.pop("text").encode("utf-8")
    return datagrams.decode(text, **fields)


def main():
    sent = [datagram(line) for line in sys.stdin if line.strip()]
    with datagrams.Sender() as udp:
        udp.send_all(sent, every=8, pause=0.004)
    print(len(sent))
    return 0


if __name__ == "__main__":
    sys.exit(main())
