#!/usr/bin/env python3
"""The intake of the whole program: datagrams sent to UDP 2237 of a running
Kelvora and the lines it writes to standard output, and the start with port
2237 held by another program.

Usage: test_intake.py PATH_TO_KELVORA. Runs in a network namespace of its own
(tests/program/in_netns.sh), so the fixed ports are free for it.
"""
import os
import re
import select
import signal
import socket
import struct
import subprocess
import sys
import time

KELVORA = sys.argv[1]
DATA = os.path.join(os.environ.get("KELVORA_TEST_DATA")
                    or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data"), "wsjtx")
MAGIC = 0xADBCCBDA

# The lines of the receiver and the Decode reader; anything else on standard
# output (the square table's, the feed's) is not looked at.
INTAKE_LINE = re.compile(r"^(got only -?\d+ bytes|invalid magic: [0-9A-F]{8}|invalid protocol: [0-9A-F]{8}"
                         r"|ERR: Can't read from socket|Decode dropped: .*|\S* from [A-Z]{2}[0-9]{2})$")

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, flush=True)


def header(magic, schema, kind):
    return struct.pack(">III", magic, schema, kind)


def qstring(data):
    return struct.pack(">I", len(data)) + data


def decode(text, mode=b"~"):
    body = qstring(b"WSJT-X") + bytes(21) + qstring(mode) + qstring(text) + b"\0\0"
    return header(MAGIC, 2, 2) + body


def by_the_rule(text):
    """The line a Decode text gives, or None: the analysis rule written out on
    its own (annotation tail dropped, split at single spaces, last word a grid
    with fields A to R, the word before it the call, or the word before a
    contest reply's single "R")."""
    match = re.search(rb"( {2,})([^ ]{1,2}(?: [^ ]{1,2})*)$", text)
    if match and len(match.group(2)) <= 5:
        text = text[:match.start()]
    if len(text) < 2:
        return None
    words = (text[:1] + text[1:].replace(b" ", b"\0")).split(b"\0")
    if len(words) < 3:
        return None
    call, last = words[-2], words[-1]
    if call == b"R" and words[-3]:
        call = words[-3]  # a contest reply: "Q1AAA Q2BBB R EN37"
    if call.startswith(b"<"):
        return None
    if re.fullmatch(rb"[A-R]{2}[0-9]{2}", last) and last != b"RR73":
        return call.decode("latin-1") + " from " + last.decode("latin-1")
    return None


class Program:
    """One run of Kelvora with standard input not a terminal."""

    def __init__(self):
        self.process = subprocess.Popen([KELVORA], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
        self.output = b""

    def wait_until_serving(self):
        # The HTTP server starts after the intake socket is bound, so once it
        # accepts, datagrams to 2237 are queued for the receiver.
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                return False
            try:
                with socket.create_connection(("127.0.0.1", 2280), timeout=1):
                    return True
            except OSError:
                time.sleep(0.05)
        return False

    def read_for(self, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            ready, _, _ = select.select([self.process.stdout], [], [], max(0.0, end - time.monotonic()))
            if ready:
                chunk = os.read(self.process.stdout.fileno(), 65536)
                if not chunk:
                    return
                self.output += chunk

    def intake_lines(self):
        lines = self.output.decode("latin-1").split("\n")
        return [line for line in lines if INTAKE_LINE.match(line)]

    def wait_for_intake_lines(self, count, seconds=15):
        # Diagnostics reach standard output once a second.
        end = time.monotonic() + seconds
        while time.monotonic() < end and len(self.intake_lines()) < count:
            self.read_for(0.2)
        self.read_for(1.2)  # and nothing more than expected arrives
        return self.intake_lines()

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            _, errors = self.process.communicate(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            _, errors = self.process.communicate()
        return self.process.returncode, errors


def send(datagram):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.sendto(datagram, ("127.0.0.1", 2237))
    time.sleep(0.002)  # keeps the receive queue short


def test_bad_datagrams():
    program = Program()
    if not program.wait_until_serving():
        check(False, "bad datagrams: the program did not start")
        program.stop()
        return
    send(header(MAGIC, 2, 0)[:11])
    send(b"")
    send(struct.pack(">III", 0xDACBBCAD, 2, 2))
    send(header(MAGIC, 4, 2))
    send(header(MAGIC, 2, 2))
    send(header(MAGIC, 3, 1))
    send(decode(b"CQ Q1AAA FN42"))  # the loop lives on after all of them
    expected = ["got only 11 bytes", "got only 0 bytes", "invalid magic: DACBBCAD",
                "invalid protocol: 00000004", "Decode dropped: body of 0 bytes too short for its Id",
                "Q1AAA from FN42"]
    lines = program.wait_for_intake_lines(len(expected))
    code, _ = program.stop()
    check(lines == expected, "bad datagrams: lines %r, expected %r" % (lines, expected))
    check(code == 0, "bad datagrams: exit code %r after SIGTERM" % code)


def manifest():
    rows = []
    with open(os.path.join(DATA, "manifest.tsv"), "rb") as f:
        next(f)
        for line in f:
            cells = line.rstrip(b"\n").split(b"\t")
            kind = int(cells[2].split(b" ")[0])
            text = cells[3] if len(cells) > 3 else b""
            rows.append((cells[0].decode(), kind, b"" if text == b"<null>" else text))
    return rows


def test_real_decodes():
    rows = manifest()
    expected = [line for _, kind, text in rows if kind == 2 for line in [by_the_rule(text)] if line]
    check(len(expected) > 20, "real decodes: only %d reports in the manifest" % len(expected))
    program = Program()
    if not program.wait_until_serving():
        check(False, "real decodes: the program did not start")
        program.stop()
        return
    for name, _, _ in rows:
        with open(os.path.join(DATA, name), "rb") as f:
            send(f.read())
    lines = program.wait_for_intake_lines(len(expected))
    code, _ = program.stop()
    check(lines == expected, "real decodes: lines\n%s\nexpected\n%s" % ("\n".join(lines), "\n".join(expected)))
    check(code == 0, "real decodes: exit code %r after SIGTERM" % code)


def test_port_held():
    holder = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)  # no address reuse
    holder.bind(("0.0.0.0", 2237))
    try:
        run = subprocess.run([KELVORA], stdin=subprocess.DEVNULL, capture_output=True, timeout=20)
        check(run.returncode == 0, "port held: exit code %r" % run.returncode)
        check(run.stdout == b"Can't bind UDP port!\n", "port held: stdout %r" % run.stdout)
        check(run.stderr == b"", "port held: stderr %r" % run.stderr)
        # The holder is left as it was: it still gets what is sent to 2237.
        send(b"still mine")
        holder.settimeout(2)
        check(holder.recv(64) == b"still mine", "port held: the holder lost its datagrams")
        # Nothing was left listening.
        with socket.socket() as probe:
            check(probe.connect_ex(("127.0.0.1", 2280)) != 0, "port held: something listens on 2280")
    finally:
        holder.close()


def main():
    if not os.access(KELVORA, os.X_OK):
        print("no program at", KELVORA)
        return 1
    test_bad_datagrams()
    test_real_decodes()
    test_port_held()
    if failures:
        print("%d failure(s)" % len(failures))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
