"""The map's Call button as the program sees it: the page's token, a POST
/reply as the page sends it (or with any header changed), a fake WSJT-X
instance that sends from a UDP port of its own and receives the Replies sent
back there, and the reading of a Reply (type 4) and of a Decode (type 2)
into their fields."""
import json
import re
import socket
import struct
import time

from . import datagrams, texts
from .web import read_head, read_until_closed

PAGE_ORIGIN = "http://%s:%d" % (texts.HOST, texts.HTTP_PORT)
TOKEN_TAG = re.compile(rb'<meta name="kelvora-token" content="([0-9a-f]*)">')


def page_token(page):
    """The token the program wrote into its page, or None."""
    m = TOKEN_TAG.search(page)
    return m.group(1).decode() if m else None


def page_headers(token):
    """The headers the page sends with its POST, by name."""
    return {"Host": "%s:%d" % (texts.HOST, texts.HTTP_PORT), "Origin": PAGE_ORIGIN,
            "Content-Type": "application/json", "X-Kelvora-Token": token}


def body(call, instance=None):
    fields = {"call": call}
    if instance is not None:
        fields["id"] = instance
    return json.dumps(fields).encode()


def request(headers, payload, method="POST", target="/reply"):
    """The bytes of one request: `headers` (a dict; a value of None leaves
    the line out) then Content-Length (for a payload) and the payload."""
    lines = ["%s %s HTTP/1.1" % (method, target)]
    lines += ["%s: %s" % (name, value) for name, value in headers.items() if value is not None]
    if payload is not None:
        lines.append("Content-Length: %d" % len(payload))
    return ("\r\n".join(lines) + "\r\n\r\n").encode() + (payload or b"")


def post(headers, payload, method="POST", timeout=10.0, target="/reply"):
    """Sends one request (asking to keep the connection) and reads its
    answer: (status, header bytes, closed), `closed` telling whether the
    server closed the connection after it, which a GET /kml sent after it on
    the same connection shows without waiting for a quiet moment."""
    deadline = time.monotonic() + timeout
    headers = dict(headers)
    headers["Connection"] = "keep-alive"
    with socket.create_connection((texts.HOST, texts.HTTP_PORT), timeout=timeout) as s:
        s.sendall(request(headers, payload, method, target))
        data = read_head(s, deadline)
        head = data.partition(b"\r\n\r\n")[0]
        m = re.match(rb"HTTP/1\.[01] (\d{3}) ", head)
        status = int(m.group(1)) if m else None
        # Whether the server kept the connection: a second request on it is
        # answered only if it did; a closed one ends the stream at once.
        rest = b""
        try:
            s.sendall(b"GET /kml HTTP/1.1\r\nHost: %s:%d\r\n\r\n" % (texts.HOST.encode(), texts.HTTP_PORT))
            rest, _ = read_until_closed(s, deadline)
        except OSError:
            pass
        closed = b"HTTP/1.1 200 OK" not in data[len(head):] + rest
    return status, head, closed


def post_closing(headers, payload, timeout=10.0):
    """Sends one request with "Connection: close" and reads the whole answer
    until the server closes: (status, header bytes, body bytes)."""
    deadline = time.monotonic() + timeout
    headers = dict(headers)
    headers["Connection"] = "close"
    with socket.create_connection((texts.HOST, texts.HTTP_PORT), timeout=timeout) as s:
        s.sendall(request(headers, payload))
        data, _ = read_until_closed(s, deadline)
    head, _, rest = data.partition(b"\r\n\r\n")
    m = re.match(rb"HTTP/1\.[01] (\d{3}) ", head)
    return (int(m.group(1)) if m else None), head, rest


class FakeInstance(datagrams.Sender):
    """A WSJT-X (or JTDX) instance: a UDP socket on 127.0.0.1 and a port of
    its own, from which it sends (as datagrams.Sender, paced the same) to the
    program's port, and at which the Replies for it arrive."""

    def __init__(self):
        super().__init__()
        self.socket.bind((texts.HOST, 0))
        self.port = self.socket.getsockname()[1]

    def receive(self, seconds=5.0):
        """The next datagram that came to this port within `seconds`, or None."""
        self.socket.settimeout(seconds)
        try:
            return self.socket.recvfrom(65536)[0]
        except socket.timeout:
            return None

class Reader:
    def __init__(self, data):
        self.data, self.at = data, 0

    def take(self, n):
        if self.at + n > len(self.data):
            raise ValueError("short at %d" % self.at)
        piece = self.data[self.at:self.at + n]
        self.at += n
        return piece

    def text(self):
        n = struct.unpack(">I", self.take(4))[0]
        return None if n == 0xFFFFFFFF else self.take(n)


def sender_id(datagram):
    """The Id of any WSJT-X message: the string after its header."""
    r = Reader(datagram)
    r.take(12)
    return r.text()


def parse_decode(datagram):
    """A Decode's fields a Reply echoes, as bytes where they are bytes."""
    r = Reader(datagram)
    magic, schema, kind = struct.unpack(">III", r.take(12))
    instance = r.text()
    r.take(1)  # New
    fields = {"schema": schema, "type": kind, "id": instance, "time": r.take(4), "snr": r.take(4),
              "dt": r.take(8), "df": r.take(4), "mode": r.text(), "message": r.text()}
    fields["low_confidence"] = r.take(1) if r.at < len(datagram) else b"\x00"
    return fields


def parse_reply(datagram):
    """A Reply's fields, or raises ValueError when it is not a whole one:
    magic, schema, type 4, Id, Time, snr, Delta time, Delta frequency, Mode,
    Message, Low confidence, Modifiers, and nothing after them."""
    r = Reader(datagram)
    magic, schema, kind = struct.unpack(">III", r.take(12))
    if magic != 0xADBCCBDA:
        raise ValueError("magic %08x" % magic)
    fields = {"schema": schema, "type": kind, "id": r.text(), "time": r.take(4), "snr": r.take(4),
              "dt": r.take(8), "df": r.take(4), "mode": r.text(), "message": r.text(),
              "low_confidence": r.take(1), "modifiers": r.take(1)}
    if r.at != len(datagram):
        raise ValueError("%d bytes after the Modifiers" % (len(datagram) - r.at))
    return fields
