"""Talking to the feed server as its clients do: raw TCP connections (to hold
a slot, to read slowly or not at all), one whole HTTP/1.1 fetch with a
deadline, and the splitting of a connection's bytes into responses."""
import json
import re
import socket
import time

from . import texts
from .checks import abbreviate

# wrk's summary line of failed socket operations: connect, read, write, timeout.
WRK_SOCKET_ERRORS = re.compile(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)")


class Answer:
    """One HTTP response: the status code (None when there was no status
    line), the header block through its blank line, and the body."""

    def __init__(self, status, header, body):
        self.status, self.header, self.body = status, header, body


def connect(timeout, port=texts.HTTP_PORT, receive_buffer=None):
    """A TCP connection to 127.0.0.1:`port` whose operations time out after
    `timeout` seconds; `receive_buffer` shrinks its receive buffer (set before
    any byte arrives, so the server meets a slow reader at once)."""
    s = socket.create_connection((texts.HOST, port), timeout=timeout)
    s.settimeout(timeout)
    if receive_buffer:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    return s


def read_until_closed(s, deadline, limit=64 << 20):
    """Reads until the peer closes, the monotonic `deadline` passes or `limit`
    bytes came: (bytes, "closed" | "timeout" | "reset" | "limit")."""
    data = b""
    while len(data) < limit:
        s.settimeout(max(0.01, deadline - time.monotonic()))
        try:
            chunk = s.recv(1 << 16)
        except socket.timeout:
            return data, "timeout"
        except OSError:
            return data, "reset"
        if not chunk:
            return data, "closed"
        data += chunk
    return data, "limit"


def read_head(s, deadline):
    """Reads until the bytes hold a whole header block (through its blank
    line), the peer closes or the monotonic `deadline` passes (socket.timeout
    is the caller's): all the bytes read, perhaps with some of what follows."""
    data = b""
    while b"\r\n\r\n" not in data:
        s.settimeout(max(0.1, deadline - time.monotonic()))
        chunk = s.recv(65536)
        if not chunk:
            break
        data += chunk
    return data


def split_responses(data):
    """Splits the bytes of one connection into whole responses: (status line,
    body, or None when the status is not 200). Returns (responses, leftover
    bytes that make no whole response)."""
    out = []
    while data:
        end = data.find(b"\r\n\r\n")
        if end < 0:
            break
        head = data[:end].split(b"\r\n")
        length = 0
        for line in head[1:]:
            if line.lower().startswith(b"content-length:"):
                length = int(line.split(b":", 1)[1])
        if len(data) < end + 4 + length:
            break
        out.append((head[0], data[end + 4:end + 4 + length] if b" 200 " in head[0] else None))
        data = data[end + 4 + length:]
    return out, data


def fetch(path="/kml", timeout=10.0, port=texts.HTTP_PORT):
    """One HTTP/1.1 GET of `path`, all within `timeout` seconds: the header
    block, then as many body bytes as its Content-length announces (none
    without one). An OSError (refused, reset, timed out) is the caller's."""
    return fetch_with_host(path, "%s:%d" % (texts.HOST, port), timeout, port)


def geojson(check):
    """The program's /squares.geojson, parsed; None when it did not answer 200
    or (failing `check`, a checks.Checks' check) its body is not UTF-8 JSON."""
    answer = fetch("/squares.geojson")
    if answer.status != 200:
        return None
    try:
        return json.loads(answer.body.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        check(False, "/squares.geojson is UTF-8 JSON", abbreviate(answer.body))
        return None


def fetch_with_host(path, host, timeout=10.0, port=texts.HTTP_PORT):
    """fetch() with `host` as the request's Host (None: no Host line), as a
    page of another name would ask, or a client that sends none."""
    deadline = time.monotonic() + timeout
    host_line = b"Host: %s\r\n" % host.encode() if host is not None else b""
    with socket.create_connection((texts.HOST, port), timeout=timeout) as s:
        s.sendall(b"GET %s HTTP/1.1\r\n%sUser-Agent: kelvora-test\r\n\r\n" % (path.encode(), host_line))
        data = read_head(s, deadline)
        header, _, body = data.partition(b"\r\n\r\n")
        header += b"\r\n\r\n"
        m = re.search(rb"\r\ncontent-length: *(\d+)", header, re.I)
        length = int(m.group(1)) if m else 0
        while len(body) < length:
            s.settimeout(max(0.1, deadline - time.monotonic()))
            chunk = s.recv(65536)
            if not chunk:
                break
            body += chunk
    status = re.match(rb"HTTP/1\.[01] (\d{3}) ", header)
    return Answer(int(status.group(1)) if status else None, header, body)
