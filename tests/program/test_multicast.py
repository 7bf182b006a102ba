#!/usr/bin/env python3
"""The whole program beside other listeners: WSJT-X set to the multicast group
239.255.0.1 or 224.0.0.1 feeds Kelvora alone and together with a second
program joined to the group, every datagram reaching both; with unicast each
datagram reaches one of them only. Also which interfaces Kelvora joins, and
that a join the system refuses is one line while the intake goes on.

Usage: test_multicast.py PATH_TO_KELVORA. Runs in a network namespace of its
own (tests/program/in_netns.sh) and changes its interfaces there.
"""
import errno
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
MAGIC = 0xADBCCBDA
PORT = 2237
GROUPS = ["239.255.0.1", "224.0.0.1"]
REPORT = re.compile(r"^(\S+) from ([A-R]{2}[0-9]{2})$")

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, flush=True)


def ip(*arguments):
    subprocess.run(["ip"] + list(arguments), check=True)


def qstring(data):
    return struct.pack(">I", len(data)) + data


def decode(call):
    """A Decode of "CQ call FN42", which Kelvora reports as "call from FN42"."""
    text = b"CQ " + call.encode() + b" FN42"
    body = qstring(b"WSJT-X") + bytes(21) + qstring(b"~") + qstring(text) + b"\0\0"
    return struct.pack(">III", MAGIC, 2, 2) + body


def calls(tag, count):
    return ["Q%d%s" % (i, tag) for i in range(count)]


class Program:
    """One run of Kelvora with standard input not a terminal."""

    def __init__(self):
        self.process = subprocess.Popen([KELVORA], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
        self.output = b""

    def wait_until_serving(self):
        # The HTTP server starts after the intake socket is bound and joined.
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

    def lines(self):
        return self.output.decode("latin-1").split("\n")

    def reported(self):
        return [m.group(1) for m in map(REPORT.match, self.lines()) if m]

    def wait_for_reports(self, count, seconds=15):
        # Diagnostics reach standard output once a second.
        end = time.monotonic() + seconds
        while time.monotonic() < end and len(self.reported()) < count:
            self.read_for(0.2)
        self.read_for(1.2)  # and nothing more than expected arrives
        return self.reported()

    def multicast_lines(self):
        return [line for line in self.lines() if line.startswith("multicast")]

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.communicate(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.communicate()
        return self.process.returncode


def start(what):
    program = Program()
    if program.wait_until_serving():
        return program
    check(False, "%s: the program did not start" % what)
    program.stop()
    return None


def listener(group=None):
    """A second program on port 2237, with address reuse as the programs beside
    WSJT-X ask for it, joined to `group` on the loopback when one is given."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
    s.bind(("0.0.0.0", PORT))
    if group:
        s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                     socket.inet_aton(group) + socket.inet_aton("127.0.0.1"))
    s.setblocking(False)
    return s


def drain(s, seconds=0.5):
    """Every datagram that `s` holds, waiting `seconds` after the last one."""
    got = []
    while select.select([s], [], [], seconds)[0]:
        got.append(s.recv(65536))
    return got


def send(destination, datagrams, interface="127.0.0.1"):
    """Sends as WSJT-X does: to a group out of one interface, or unicast."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(interface))
        for datagram in datagrams:
            s.sendto(datagram, (destination, PORT))
            time.sleep(0.002)  # keeps the receive queues short


def test_groups_on_the_loopback():
    program = start("groups")
    if not program:
        return
    for group in GROUPS:
        # Alone: for 239.255.0.1 only Kelvora's own join brings the datagrams.
        alone = calls("A" + group.split(".")[0], 30)
        before = len(program.reported())
        send(group, [decode(c) for c in alone])
        got = program.wait_for_reports(before + len(alone))[before:]
        check(got == alone, "%s alone: Kelvora reported %r" % (group, got))

        # Beside a second listener joined to the group: both get everything.
        other = listener(group)
        beside = calls("B" + group.split(".")[0], 30)
        before = len(program.reported())
        send(group, [decode(c) for c in beside])
        got = program.wait_for_reports(before + len(beside))[before:]
        heard = drain(other)
        other.close()
        check(got == beside, "%s beside another: Kelvora reported %r" % (group, got))
        check(heard == [decode(c) for c in beside],
              "%s beside another: the other listener got %d of %d" % (group, len(heard), len(beside)))

    # Unicast beside a second listener: each datagram reaches one of the two.
    other = listener()
    unicast = calls("U", 30)
    before = len(program.reported())
    send("127.0.0.1", [decode(c) for c in unicast])
    program.read_for(3)
    got = program.reported()[before:]
    heard = drain(other)
    other.close()
    heard_calls = [c for c in unicast if decode(c) in heard]
    check(len(heard) == len(heard_calls), "unicast: the other listener got unknown datagrams")
    check(sorted(got + heard_calls) == sorted(unicast),
          "unicast: Kelvora reported %r, the other got %r: not each datagram exactly once" % (got, heard_calls))

    code = program.stop()
    check(program.multicast_lines() == [], "groups: lines %r" % program.multicast_lines())
    check(code == 0, "groups: exit code %r after SIGTERM" % code)


def igmp_users():
    """{(device, group): users} from /proc/net/igmp, the host's memberships."""
    memberships = {}
    device = None
    with open("/proc/net/igmp") as f:
        next(f)
        for line in f:
            cells = line.split()
            if not line[0].isspace():
                device = cells[1]
            else:
                group = socket.inet_ntoa(struct.pack("<I", int(cells[0], 16)))
                memberships[(device, group)] = int(cells[1])
    return memberships


def test_every_multicast_interface():
    # v0: up, able to take multicast, two addresses: joined once.
    # v1: up, multicast turned off: not joined. v2: down: not joined.
    # lo: marked for multicast, with a route: still joined once, as 127.0.0.1.
    ip("link", "add", "v0", "type", "veth", "peer", "name", "v1")
    ip("link", "add", "v2", "type", "veth", "peer", "name", "v3")
    ip("addr", "add", "10.9.0.1/24", "dev", "v0")
    ip("addr", "add", "10.9.0.2/24", "dev", "v0", "label", "v0:1")
    ip("addr", "add", "10.9.1.1/24", "dev", "v1")
    ip("addr", "add", "10.9.2.1/24", "dev", "v2")
    ip("link", "set", "v1", "multicast", "off")
    ip("link", "set", "v0", "up")
    ip("link", "set", "v1", "up")
    ip("link", "set", "lo", "multicast", "on")
    ip("route", "add", "224.0.0.0/4", "dev", "lo")
    before = igmp_users()
    program = start("interfaces")
    if not program:
        return
    joined = igmp_users()
    for device in ["lo", "v0"]:
        check(joined.get((device, "239.255.0.1")) == 1, "interfaces: 239.255.0.1 not joined once on %s" % device)
        check(joined.get((device, "224.0.0.1"), 0) == before.get((device, "224.0.0.1"), 0) + 1,
              "interfaces: 224.0.0.1 not joined once on %s" % device)
    for device in ["v1", "v2", "v3"]:
        check((device, "239.255.0.1") not in joined, "interfaces: joined on %s" % device)

    # Sent out of v0, as WSJT-X does when told to use that interface.
    out = calls("V", 10)
    send("239.255.0.1", [decode(c) for c in out], interface="10.9.0.1")
    got = program.wait_for_reports(len(out))
    check(got == out, "interfaces: out of v0 Kelvora reported %r" % got)
    code = program.stop()
    check(program.multicast_lines() == [], "interfaces: lines %r" % program.multicast_lines())
    check(code == 0, "interfaces: exit code %r after SIGTERM" % code)


def test_refused_join():
    # The system allows each socket one membership only: the second group's
    # join is refused, which is a line; the first group and unicast go on.
    with open("/proc/sys/net/ipv4/igmp_max_memberships") as f:
        saved = f.read()
    with open("/proc/sys/net/ipv4/igmp_max_memberships", "w") as f:
        f.write("1")
    try:
        program = start("refused join")
        if not program:
            return
        group = calls("G", 5)
        unicast = calls("N", 5)
        send("239.255.0.1", [decode(c) for c in group])
        send("127.0.0.1", [decode(c) for c in unicast])
        got = program.wait_for_reports(len(group) + len(unicast))
        code = program.stop()
    finally:
        with open("/proc/sys/net/ipv4/igmp_max_memberships", "w") as f:
            f.write(saved)
    lines = program.multicast_lines()
    check(lines == ["multicast 224.0.0.1 on 127.0.0.1: " + os.strerror(errno.ENOBUFS)],
          "refused join: lines %r" % lines)
    check(got == group + unicast, "refused join: Kelvora reported %r" % got)
    check(code == 0, "refused join: exit code %r after SIGTERM" % code)


def main():
    if not os.access(KELVORA, os.X_OK):
        print("no program at", KELVORA)
        return 1
    test_groups_on_the_loopback()
    test_refused_join()
    test_every_multicast_interface()
    if failures:
        print("%d failure(s)" % len(failures))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
