#!/usr/bin/env python3
"""Standard output a pipe that nobody reads (`kelvora | less` left paused, a
stuck log collector): /kml still answers within 1 s, a decode still reaches
the table within 1 s, and SIGTERM still ends the program within 2 s; once the
pipe is read again, the line that counts the dropped lines follows.

Usage: test_stalled_output.py PATH_TO_KELVORA. Runs in a network namespace of
its own (tests/program/in_netns.sh), so the fixed ports are free for it.
"""
import fcntl
import os
import re
import signal
import socket
import struct
import subprocess
import sys
import termios
import threading
import time

KELVORA = sys.argv[1]
MAGIC = 0xADBCCBDA
DROPPED = re.compile(rb"^\.\.\. (\d+) diagnostic lines dropped$", re.M)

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


def send(datagram):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.sendto(datagram, ("127.0.0.1", 2237))


def fetch_kml(timeout=5.0):
    with socket.create_connection(("127.0.0.1", 2280), timeout=timeout) as s:
        s.sendall(b"GET /kml HTTP/1.0\r\n\r\n")
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return data
            data += chunk


def wait_until_serving(process):
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline and process.poll() is None:
        try:
            with socket.create_connection(("127.0.0.1", 2280), timeout=1):
                return True
        except OSError:
            time.sleep(0.05)
    return False


def grid(i):
    return b"%c%c%d%d" % (65 + i // 100 % 18, 65 + i // 10 % 10, i % 10, 0)


def start_stalled():
    """The program with its standard output a pipe nobody reads, filled far
    past what the pipe and the program's queue of lines hold: 300 squares
    hold one call, and each refresh of that call writes 300 lines."""
    read_end, write_end = os.pipe()
    process = subprocess.Popen([KELVORA], stdin=subprocess.DEVNULL, stdout=write_end, stderr=subprocess.DEVNULL)
    os.close(write_end)
    if not wait_until_serving(process):
        check(False, "the program did not start")
        return process, read_end
    for i in range(300):
        send(decode(b"CQ Q1STALL " + grid(i)))
        time.sleep(0.001)
    for _ in range(200):
        send(decode(b"Q9ZZZ Q1STALL RR73"))
        time.sleep(0.005)
    time.sleep(0.5)
    waiting = struct.unpack("i", fcntl.ioctl(read_end, termios.FIONREAD, b"\0\0\0\0"))[0]
    check(waiting >= 40000, "the pipe holds only %d bytes: standard output did not stall" % waiting)
    return process, read_end


def answers_while_stalled(what):
    began = time.monotonic()
    try:
        document = fetch_kml()
    except OSError as error:
        document = b""
        check(False, "%s: /kml failed: %s" % (what, error))
    took = time.monotonic() - began
    check(took < 1.0, "%s: /kml took %.2f s" % (what, took))
    check(document.startswith(b"HTTP/1.0 200 OK"), "%s: /kml answered %r" % (what, document[:40]))
    send(decode(b"CQ K1NEW EM10"))
    sent = time.monotonic()
    seen = False
    while time.monotonic() - sent < 1.0 and not seen:
        try:
            seen = b"<name>EM10</name>" in fetch_kml(timeout=1.0)
        except OSError:
            pass
        time.sleep(0.05)
    check(seen, "%s: a decode did not reach the table within 1 s" % what)


def terminate(process, what):
    began = time.monotonic()
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
    took = time.monotonic() - began
    check(took < 2.0, "%s: SIGTERM took %.2f s to end the program" % (what, took))
    check(process.returncode == 0, "%s: exit code %r after SIGTERM" % (what, process.returncode))


def test_quit_while_stalled():
    process, read_end = start_stalled()
    try:
        answers_while_stalled("stalled")
        terminate(process, "stalled")
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        os.close(read_end)


def test_reading_again_tells_what_was_dropped():
    process, read_end = start_stalled()
    text = bytearray()

    def read_all():
        while True:
            chunk = os.read(read_end, 65536)
            if not chunk:
                return
            text.extend(chunk)

    reader = threading.Thread(target=read_all)
    try:
        answers_while_stalled("before reading")
        reader.start()
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline and not DROPPED.search(bytes(text)):
            time.sleep(0.05)
        match = DROPPED.search(bytes(text))
        check(match is not None and int(match.group(1)) > 0, "no line counts the dropped lines")
        send(decode(b"CQ K2LAST EN37"))
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline and b"K2LAST from EN37\n" not in text:
            time.sleep(0.05)
        check(b"K2LAST from EN37\n" in text, "a line written after the stall did not arrive")
        terminate(process, "reading again")
        reader.join(timeout=10)
        lines = bytes(text).split(b"\n")
        check(lines[-1] == b"", "the output ends in the middle of a line")
        bad = [line for line in lines[:-1] if not re.match(
            rb"^(Q1STALL from [A-Z]{2}\d\d|refresh [A-Z]{2}\d\d by Q1STALL|K1NEW from EM10|K2LAST from EN37"
            rb"|\.\.\. \d+ diagnostic lines dropped|HandleRequest\(/kml,HTTP/1\.0\))$", line)]
        check(not bad, "lines broken or unexpected: %r" % bad[:3])
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        if reader.is_alive():
            reader.join(timeout=5)
        os.close(read_end)


if __name__ == "__main__":
    test_quit_while_stalled()
    test_reading_again_tells_what_was_dropped()
    if failures:
        print("%d failure(s)" % len(failures))
        sys.exit(1)
    print("stalled standard output: /kml, the intake and SIGTERM unaffected; the dropped lines counted")
