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
import socket
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import checks, counted, datagrams, multicast, program, texts  # noqa: E402

KELVORA = sys.argv[1]
PORT = texts.UDP_PORT
GROUPS = ["239.255.0.1", "224.0.0.1"]
REPORT = re.compile(r"^(\S+) from ([A-R]{2}[0-9]{2})$")

results = checks.Checks()
check = results.check


def ip(*arguments):
    subprocess.run(["ip"] + list(arguments), check=True)


def decode(call):
    """A Decode of "CQ call FN42", which Kelvora reports as "call from FN42"."""
    return datagrams.decode("CQ %s FN42" % call)


def calls(tag, count):
    return ["Q%d%s" % (i, tag) for i in range(count)]


class Program:
    """One run of Kelvora with standard input not a terminal."""

    def __init__(self):
        self.run = program.start(KELVORA)

    def wait_until_serving(self):
        # The HTTP server starts after the intake socket is bound and joined.
        return program.wait_for_port(seconds=20, program=self.run)

    def lines(self):
        return self.run.stdout.data().decode("latin-1").split("\n")

    def reported(self):
        return [m.group(1) for m in map(REPORT.match, self.lines()) if m]

    def send(self, destination, messages, interface=texts.HOST):
        """Sends as WSJT-X does, to a group out of one interface or unicast;
        returns the calls Kelvora reported for them, once it has counted them
        all and written their lines."""
        before = len(self.reported())
        base = counted.read()
        with multicast.Sender(destination, interface) as sender:
            sent = multicast.send(destination, messages, sender=sender)
            done = counted.wait(sent, since=base, sender=sender, program=self.run)
        check(done, "Kelvora counts the %d datagrams sent to %s" % (sent, destination), str(done))
        check(counted.written(self.run.stdout.data), "and writes their lines")
        return self.reported()[before:]

    def multicast_lines(self):
        return [line for line in self.lines() if line.startswith("multicast")]

    def stop(self):
        return self.run.stop()


def start(what):
    run = Program()
    if run.wait_until_serving():
        return run
    check(False, "%s: the program started" % what)
    run.stop()
    return None


def test_groups_on_the_loopback():
    run = start("groups")
    if not run:
        return
    for group in GROUPS:
        # Alone: for 239.255.0.1 only Kelvora's own join brings the datagrams.
        alone = calls("A" + group.split(".")[0], 30)
        got = run.send(group, [decode(c) for c in alone])
        check(got == alone, "%s alone: Kelvora reported %r" % (group, got))

        # Beside a second listener joined to the group: both get everything
        # (the fence of the wait too).
        other = multicast.listener(group)
        beside = calls("B" + group.split(".")[0], 30)
        got = run.send(group, [decode(c) for c in beside])
        heard = [d for d in multicast.drain(other) if d != counted.FENCE]
        other.close()
        check(got == beside, "%s beside another: Kelvora reported %r" % (group, got))
        check(heard == [decode(c) for c in beside],
              "%s beside another: the other listener got %d of %d" % (group, len(heard), len(beside)))

    # Unicast beside a second listener: each datagram reaches one of the two,
    # so the two together are waited for; then, the other one gone, a fence
    # reaches Kelvora alone and everything before it is handled.
    other = multicast.listener()
    unicast = calls("U", 30)
    before = len(run.reported())
    base = counted.read()
    sent = multicast.send("127.0.0.1", [decode(c) for c in unicast])
    heard = []
    deadline = time.monotonic() + 15
    taken = 0
    while time.monotonic() < deadline:
        heard += multicast.drain(other)
        now = counted.read()
        taken = now.udp_messages - base.udp_messages if now and base else 0
        if taken + len(heard) >= sent:
            break
        time.sleep(0.05)
    other.close()
    check(taken + len(heard) == sent, "unicast: the two listeners got %d and %d of %d" % (taken, len(heard), sent))
    done = counted.wait(0, since=now, program=run.run)
    check(done and counted.written(run.run.stdout.data), "unicast: Kelvora has handled and written what it got",
          str(done))
    got = run.reported()[before:]
    heard_calls = [c for c in unicast if decode(c) in heard]
    check(len(heard) == len(heard_calls), "unicast: the other listener got only datagrams that were sent")
    check(sorted(got + heard_calls) == sorted(unicast),
          "unicast: each datagram reached exactly one of the two (Kelvora %r, the other %r)" % (got, heard_calls))

    code = run.stop()
    check(run.multicast_lines() == [], "groups: lines %r" % run.multicast_lines())
    check(code == 0, "groups: exit code %r after SIGTERM" % code)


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
    before = multicast.memberships()
    run = start("interfaces")
    if not run:
        return
    joined = multicast.memberships()
    for device in ["lo", "v0"]:
        check(joined.get((device, "239.255.0.1")) == 1, "interfaces: 239.255.0.1 joined once on %s" % device)
        check(joined.get((device, "224.0.0.1"), 0) == before.get((device, "224.0.0.1"), 0) + 1,
              "interfaces: 224.0.0.1 joined once on %s" % device)
    for device in ["v1", "v2", "v3"]:
        check((device, "239.255.0.1") not in joined, "interfaces: not joined on %s" % device)

    # Sent out of v0, as WSJT-X does when told to use that interface.
    out = calls("V", 10)
    got = run.send("239.255.0.1", [decode(c) for c in out], interface="10.9.0.1")
    check(got == out, "interfaces: out of v0 Kelvora reported %r" % got)
    code = run.stop()
    check(run.multicast_lines() == [], "interfaces: lines %r" % run.multicast_lines())
    check(code == 0, "interfaces: exit code %r after SIGTERM" % code)


def test_refused_join():
    # The system allows each socket one membership only: the second group's
    # join is refused, which is a line; the first group and unicast go on.
    with open("/proc/sys/net/ipv4/igmp_max_memberships") as f:
        saved = f.read()
    with open("/proc/sys/net/ipv4/igmp_max_memberships", "w") as f:
        f.write("1")
    try:
        run = start("refused join")
        if not run:
            return
        group = calls("G", 5)
        unicast = calls("N", 5)
        got = run.send("239.255.0.1", [decode(c) for c in group])
        got += run.send("127.0.0.1", [decode(c) for c in unicast])
        code = run.stop()
    finally:
        with open("/proc/sys/net/ipv4/igmp_max_memberships", "w") as f:
            f.write(saved)
    lines = run.multicast_lines()
    check(lines == ["multicast 224.0.0.1 on 127.0.0.1: " + os.strerror(errno.ENOBUFS)],
          "refused join: lines %r" % lines)
    check(got == group + unicast, "refused join: Kelvora reported %r" % got)
    check(code == 0, "refused join: exit code %r after SIGTERM" % code)


def main():
    if not os.access(KELVORA, os.X_OK):
        print("no run at", KELVORA)
        return 1
    test_groups_on_the_loopback()
    test_refused_join()
    test_every_multicast_interface()
    return results.exit_code()


if __name__ == "__main__":
    sys.exit(main())
