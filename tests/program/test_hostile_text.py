#!/usr/bin/env python3
"""Text from the network in the diagnostic lines, with standard output
redirected to a file: calls with escape sequences, CR, LF, other control bytes
and DEL sent in datagrams, and request targets and versions with such bytes
sent over HTTP. Every line of the file is its specified text with '?' for each
control byte of what came from the network, and no byte below 0x20 but the
line end, nor 0x7F, is in the file at all.

Usage: test_hostile_text.py PATH_TO_KELVORA. Runs in a network namespace of
its own (tests/program/in_netns.sh), so the fixed ports are free for it.
"""
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

KELVORA = sys.argv[1]
MAGIC = 0xADBCCBDA

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, flush=True)


def masked(data):
    return bytes(b if 0x20 <= b != 0x7F else 0x3F for b in data)


def decode(text):
    def qstring(data):
        return struct.pack(">I", len(data)) + data
    body = qstring(b"WSJT-X") + bytes(21) + qstring(b"~") + qstring(text) + b"\0\0"
    return struct.pack(">III", MAGIC, 2, 2) + body


def wait_until_serving(process):
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline and process.poll() is None:
        try:
            with socket.create_connection(("127.0.0.1", 2280), timeout=1):
                return True
        except OSError:
            time.sleep(0.05)
    return False


# Calls as a hostile sender puts them before the grid FN42.
CALLS = [
    b"\x1b[2J\x1b[HQ1AAA",        # clear the screen, cursor home
    b"\x1b]0;owned\x07Q2BBB",     # retitle the window
    b"\x1b[8mQ3CCC",              # hidden text
    b"Q9ZZZ\rQ4DDD",              # a CR that lets the end of the line overwrite its start
    b"Q5\nsq",                    # a LF that starts a forged line
    b"\x01\x02\x08\x0b\x0c\x1f\x7fQ6",
]

# Request lines (target and version) as a hostile client sends them; the
# target may hold any byte from 0x21 to 0x7F, the version anything but CR LF.
REQUESTS = [
    (b"/k\x7fml", b"HTTP/1.1"),
    (b"/kml", b"HTTP/1.1\x1b[2J\rforged\nX\t\x7f"),
    (b"/x", b"HTTP/1.0\r"),
]


def main():
    out = tempfile.TemporaryFile()
    process = subprocess.Popen([KELVORA], stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL)
    expected = []
    try:
        if not wait_until_serving(process):
            check(False, "the program did not start")
            return
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            for call in CALLS:
                s.sendto(decode(b"CQ " + call + b" FN42"), ("127.0.0.1", 2237))
                expected.append(masked(call) + b" from FN42")
                time.sleep(0.01)
            # A call held by the square comes back in the refresh line.
            s.sendto(decode(b"Q7EEE Q5\nsq RR73"), ("127.0.0.1", 2237))
            expected.append(b"refresh FN42 by " + masked(b"Q5\nsq"))
        time.sleep(0.2)
        for url, version in REQUESTS:
            with socket.create_connection(("127.0.0.1", 2280), timeout=5) as c:
                c.sendall(b"GET " + url + b" " + version + b"\r\n\r\n")
                answer = b""
                while True:
                    chunk = c.recv(65536)
                    if not chunk:
                        break
                    answer += chunk
            check(answer.startswith(version + b" "), "the answer to %r does not echo its version" % url)
            expected.append(b"HandleRequest(" + masked(url) + b"," + masked(version) + b")")
        time.sleep(0.2)
        process.send_signal(signal.SIGTERM)
        process.wait(timeout=10)
        check(process.returncode == 0, "exit code %r after SIGTERM" % process.returncode)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    out.seek(0)
    text = out.read()
    check(text.endswith(b"\n"), "the output does not end with a line end")
    stray = sorted({b for b in text if (b < 0x20 and b != 0x0A) or b == 0x7F})
    check(not stray, "control bytes in the output: %r" % stray)
    lines = text.split(b"\n")[:-1]
    check(sorted(lines) == sorted(expected),
          "lines\n%s\nexpected\n%s" % (b"\n".join(lines).decode("latin-1"), b"\n".join(expected).decode("latin-1")))


if __name__ == "__main__":
    main()
    if failures:
        print("%d failure(s)" % len(failures))
        sys.exit(1)
    print("hostile texts: every control byte from the network written as '?'")
