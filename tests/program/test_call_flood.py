#!/usr/bin/env python3
"""A flood of new calls for one square: a sender of 500 datagrams a second,
each with a call the square has not heard, for about 10 s, while ordinary
decodes of other squares come in. Each ordinary decode reaches the table
(the /kml document) within 1 s, the program's peak memory does not grow with
the flood, and SIGTERM ends it within 2 s.

Usage: test_call_flood.py PATH_TO_KELVORA. Runs in a network namespace of its
own (tests/program/in_netns.sh), so the fixed ports are free for it.
"""
import os
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

KELVORA = sys.argv[1]
MAGIC = 0xADBCCBDA
FLOOD_RATE = 500       # datagrams a second
FLOOD_SECONDS = 10
# The queue of diagnostic lines (256 KiB) takes its pages as the flood fills
# it, and nothing else grows; with the calls text unbounded, this flood grew
# the peak by more than 1 MB.
PEAK_GROWTH_KB = 1024

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, flush=True)


def decode(text):
    def qstring(data):
        return struct.pack(">I", len(data)) + data
    body = qstring(b"WSJT-X") + bytes(21) + qstring(b"~") + qstring(text) + b"\0\0"
    return struct.pack(">III", MAGIC, 2, 2) + body


def fetch_kml(timeout=2.0):
    with socket.create_connection(("127.0.0.1", 2280), timeout=timeout) as s:
        s.sendall(b"GET /kml HTTP/1.0\r\n\r\n")
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return data
            data += chunk


def peak_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def wait_until_serving(process):
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline and process.poll() is None:
        try:
            with socket.create_connection(("127.0.0.1", 2280), timeout=1):
                return True
        except OSError:
            time.sleep(0.05)
    return False


flooded = [0]


def flood(stop):
    """New calls for FN42, FLOOD_RATE a second, in batches every 10 ms; each of
    61 characters, the longest a square keeps, so that an unbounded text would
    grow fast."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        start = time.monotonic()
        sent = 0
        while not stop.is_set():
            due = int((time.monotonic() - start) * FLOOD_RATE)
            while sent < due:
                call = (b"F%dLOOD" % sent).ljust(61, b"X")
                s.sendto(decode(b"CQ " + call + b" FN42"), ("127.0.0.1", 2237))
                sent += 1
            flooded[0] = sent
            time.sleep(0.01)


def main():
    out = tempfile.TemporaryFile()
    process = subprocess.Popen([KELVORA], stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.PIPE)
    try:
        if not wait_until_serving(process):
            check(False, "the program did not start")
            return
        # The square fills first, then the flood goes on against a full square.
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            for i in range(200):
                s.sendto(decode(b"CQ P%dRE FN42" % i), ("127.0.0.1", 2237))
                time.sleep(0.001)
        fetch_kml()
        before = peak_kb(process.pid)

        stop = threading.Event()
        sender = threading.Thread(target=flood, args=(stop,))
        sender.start()
        late = []
        grids = [bytes([a, b]) + b"05" for a in b"ABCDEFGH" for b in b"JKLM"]
        end = time.monotonic() + FLOOD_SECONDS
        for i, grid in enumerate(grids):
            if time.monotonic() > end:
                break
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
                s.sendto(decode(b"CQ K%dABC %s" % (i, grid)), ("127.0.0.1", 2237))
            sent = time.monotonic()
            seen = False
            while time.monotonic() - sent < 1.0:
                if b"<name>%s</name>" % grid in fetch_kml():
                    seen = True
                    break
                time.sleep(0.05)
            if not seen:
                late.append(grid.decode())
            time.sleep(0.3)
        stop.set()
        sender.join()
        check(not late, "ordinary decodes not in the table within 1 s during the flood: %s" % late)

        document = fetch_kml()
        check(b"<name>FN42</name>" in document, "the flooded square left the table")
        after = peak_kb(process.pid)
        print("peak memory before the flood %d kB, after %d kB; %d datagrams sent" % (before, after, flooded[0]))
        # A sanitizer's shadow memory and records grow by themselves; the
        # program's own memory is judged in the plain build.
        binary = open(KELVORA, "rb").read()
        if b"__asan_init" in binary or b"__tsan_init" in binary:
            print("sanitizer build: peak memory not judged")
        else:
            check(after - before < PEAK_GROWTH_KB,
                  "peak memory grew by %d kB during the flood (%d to %d kB)" % (after - before, before, after))
            check(after < 8 * 1024, "peak memory %d kB, over 8 MB" % after)

        began = time.monotonic()
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            pass
        took = time.monotonic() - began
        check(process.returncode == 0, "exit code %r after SIGTERM" % process.returncode)
        check(took < 2.0, "SIGTERM took %.2f s to end the program" % took)

        out.seek(0)
        lines = out.read().split(b"\n")
        full = [line for line in lines if line.startswith(b"calls of FN42 full: ")]
        check(full == [b"calls of FN42 full: P100RE not added"],
              "the full square's lines: %r" % full[:5])
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()


if __name__ == "__main__":
    main()
    if failures:
        print("%d failure(s)" % len(failures))
        sys.exit(1)
    print("call flood: ordinary decodes on time, memory bounded, SIGTERM on time")
