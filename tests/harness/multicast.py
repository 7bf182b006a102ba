"""Multicast as WSJT-X and the programs beside it use it: sending to a group
out of one interface, a second listener on the intake's port, and the
memberships the namespace holds."""
import select
import socket
import struct
import time

from . import datagrams, texts


class Sender(datagrams.Sender):
    """A UDP socket that sends to `destination` (a group, or a unicast
    address) on the intake's port, out of the interface with the address
    `interface`, as WSJT-X does; send() returns 1, the number sent."""

    def __init__(self, destination, interface=texts.HOST):
        super().__init__((destination, texts.UDP_PORT), interface=interface)


def send(destination, messages, interface=texts.HOST, every=0.002, sender=None):
    """Sends each datagram of `messages` to `destination` through a Sender
    (`sender`, or one of its own), `every` seconds apart so receive queues
    stay short. Returns how many it sent."""
    if sender is None:
        with Sender(destination, interface) as own:
            return send(destination, messages, interface, every, own)
    sent = 0
    for datagram in messages:
        sent += sender.send(datagram)
        time.sleep(every)
    return sent


def listener(group=None):
    """A second program on the intake's port, with address reuse as the
    programs beside WSJT-X ask for it, joined to `group` on the loopback when
    one is given. Non-blocking; read it with drain()."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
    s.bind(("0.0.0.0", texts.UDP_PORT))
    if group:
        s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                     socket.inet_aton(group) + socket.inet_aton(texts.HOST))
    s.setblocking(False)
    return s


def drain(s):
    """Every datagram that `s` holds now. A datagram to a group reaches every
    member at once: once the program has counted it, the other listener holds
    it too."""
    got = []
    while select.select([s], [], [], 0)[0]:
        got.append(s.recv(65536))
    return got


def memberships():
    """{(device, group): users} from /proc/net/igmp: the namespace's joins."""
    found = {}
    device = None
    with open("/proc/net/igmp") as f:
        next(f)
        for line in f:
            cells = line.split()
            if not line[0].isspace():
                device = cells[1]
            else:
                group = socket.inet_ntoa(struct.pack("<I", int(cells[0], 16)))
                found[(device, group)] = int(cells[1])
    return found
