"""Clients and senders that would hold the program for themselves, and the
checks that everyone else is served meanwhile: connections that take every
slot and ask nothing or ask very slowly, a client that reads large documents
slowly, a sender of new calls for one square at a high rate, and what an
ordinary client and an ordinary decode meet beside them (an answer, a place
in the table, each within a second). Used by the whole-program tests
(tests/program/), the Wine scenarios (tests/wine/e2e.py), which run the same
checks on the same numbers, and the soak (scripts/soak.py).
"""
import re
import socket
import threading
import time

from . import counted, datagrams, texts, web

SERVED_WITHIN = 1.0   # seconds in which another client must be answered
SLOW_RATE = 1 << 20   # bytes per second the slow reader takes
KEEP_ALIVE = b"GET /kml HTTP/1.1\r\nHost: 127.0.0.1:2280\r\nConnection: keep-alive\r\n\r\n"
PLACEMARK = re.compile(rb"<Placemark><name>([A-R]{2}[0-9]{2})</name>")


def grid(i):
    """Square number `i` (0 to 32399): letters A to R, then digits."""
    return "%c%c%d%d" % (65 + i % 18, 65 + i // 18 % 18, i // 324 % 10, i // 3240 % 10)


def grids(squares):
    """The grids of the first `squares` squares, as fill_table reports them."""
    return [grid(i) for i in range(squares)]


def fill_table(squares, calls, sender=None):
    """Reports `calls` calls from each of `squares` squares (grids(squares));
    returns how many datagrams it sent. The datagrams are paced so that the
    program's receive queue never fills."""
    decodes = [datagrams.decode("CQ Q%dFAIR%05d %s" % (c % 10, i * calls + c, g))
               for c in range(calls) for i, g in enumerate(grids(squares))]
    if sender is None:
        with datagrams.Sender() as udp:
            return udp.send_all(decodes, every=16, pause=0.002)
    return sender.send_all(decodes, every=16, pause=0.002)


def fill_and_count(results, squares, calls, program=None, seconds=60):
    """fill_table, then counted.wait until the program has taken in every
    datagram, then the feed: checked to show every square. Returns the grids,
    or None (the failed check says why)."""
    with datagrams.Sender() as udp:
        sent = fill_table(squares, calls, sender=udp)
        done = counted.wait(sent, sender=udp, seconds=seconds, program=program)
    if not results.check(done, "the program counts all %d datagrams of the table" % sent, str(done)):
        return None
    filled = grids(squares)
    body = web.fetch("/kml", timeout=10).body
    if not results.check(set(filled) <= squares_in(body),
                         "the feed shows all %d squares (%d bytes)" % (squares, len(body))):
        return None
    return filled


class CallFlood:
    """New calls for one square, `rate` datagrams a second, sent in batches
    every 10 ms on a thread of its own until stop(). Each call is one the
    square has not heard, `length` characters long (61, the longest a square
    keeps, by default), so that a calls text without a bound grows fast.
    `sent` counts the datagrams sent (a send the system refused is not)."""

    def __init__(self, grid="FN42", rate=500, length=61, sender=None):
        self.grid = grid
        self.rate = rate
        self.length = length
        self.sent = 0
        self.udp = sender or datagrams.Sender()
        self.own_sender = sender is None
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        started = time.monotonic()
        while not self.stopping.is_set():
            due = int((time.monotonic() - started) * self.rate)
            while self.sent < due:
                call = (b"F%dLOOD" % self.sent).ljust(self.length, b"X")
                try:
                    self.udp.send(datagrams.decode(b"CQ %s %s" % (call, self.grid.encode())))
                    self.sent += 1
                except OSError:
                    break  # a full socket buffer: tried again 10 ms later
            self.stopping.wait(0.01)

    def stop(self):
        """Ends the flood; returns how many datagrams it sent."""
        self.stopping.set()
        self.thread.join(5)
        if self.own_sender:
            self.udp.close()
        return self.sent


def timed_fetch(path="/kml", timeout=10.0):
    """One fetch: (seconds taken, web.Answer), or (seconds, None) when it
    failed (refused, reset, timed out)."""
    started = time.monotonic()
    try:
        answer = web.fetch(path, timeout=timeout)
    except OSError:
        answer = None
    return time.monotonic() - started, answer


def time_to_table(call, grid, datagram=None, seconds=SERVED_WITHIN, sender=None):
    """Sends `datagram` (by default the decode "CQ `call` `grid`"; a real
    one, say, that reports `call` from `grid`) and fetches the feed until its
    placemark of `grid` holds `call`: the seconds that took from the sending,
    or None when it did not within `seconds`."""
    if datagram is None:
        datagram = datagrams.decode(b"CQ %s %s" % (call.encode(), grid.encode()))
    (sender or datagrams).send(datagram)
    sent = time.monotonic()
    placemark = re.compile(rb"<Placemark><name>%s</name>.*?</Placemark>" % grid.encode(), re.S)
    while time.monotonic() - sent < seconds:
        left = seconds - (time.monotonic() - sent)
        _, answer = timed_fetch(timeout=max(0.1, left))
        if answer is not None and any(call.encode() in m.group(0) for m in placemark.finditer(answer.body)):
            return time.monotonic() - sent
        time.sleep(0.02)
    return None


def dropped_lines(output):
    """The counts of the lines that say how many diagnostic lines were
    dropped, in the order they came in `output` (standard output's bytes)."""
    pattern = re.escape(texts.LINES_DROPPED_LINE).replace(rb"%d", rb"(\d+)")
    return [int(n) for n in re.findall(rb"^" + pattern + rb"$", output, re.M)]


def squares_in(body):
    return set(m.decode() for m in PLACEMARK.findall(body))


def whole_document(status_line, body):
    return (status_line.startswith(b"HTTP/1.1 200 OK") and body is not None
            and body.startswith(texts.KML_PREFIX) and body.endswith(texts.KML_SUFFIX))


def kept_fetch(timeout, request=KEEP_ALIVE, s=None):
    """GET /kml (`request`: by default the least one that asks for the
    connection to be kept, as Google Earth and browsers do) on `s`, a
    connection kept from an earlier fetch, or else on a new one: (seconds
    taken, status line, body, the open socket). A kept connection that the
    server has closed meanwhile (idle too long, or to make room) is opened
    again, as a browser does, within the time taken."""
    started = time.monotonic()
    deadline = started + timeout
    reused = s is not None
    while True:
        if s is None:
            s = web.connect(timeout)
        data = b""
        responses = []
        try:
            s.sendall(request)
            while not responses:
                s.settimeout(max(0.01, deadline - time.monotonic()))
                chunk = s.recv(1 << 16)
                if not chunk:
                    break
                data += chunk
                responses, _ = web.split_responses(data)
        except socket.timeout:
            break
        except OSError:
            pass
        if responses or data or not reused:
            break
        s.close()  # closed by the server before it took the request: a new connection
        s = None
        reused = False
    taken = time.monotonic() - started
    status_line, body = responses[0] if responses else (b"", None)
    return taken, status_line, body, s


def listen_queue(port=texts.HTTP_PORT):
    """The connections made to the listener on 127.0.0.1:`port` that it has
    not accepted yet (the rx_queue of its LISTEN line in /proc/net/tcp), or
    None where that cannot be read."""
    try:
        with open("/proc/net/tcp") as f:
            lines = f.readlines()[1:]
    except OSError:
        return None
    local = "%08X:%04X" % (0x0100007F, port)  # 127.0.0.1, as the kernel prints it (little-endian)
    for line in lines:
        fields = line.split()
        if fields[1] == local and fields[3] == "0A":
            return int(fields[4].split(":")[1], 16)
    return None


def accepted(seconds=5.0):
    """Waits until the server has accepted every connection made to it (its
    listen queue is empty), at most `seconds`; whether it has, or None where
    the queue cannot be seen."""
    deadline = time.monotonic() + seconds
    while True:
        waiting = listen_queue()
        if waiting is None or waiting == 0:
            return None if waiting is None else True
        if time.monotonic() >= deadline:
            return False
        time.sleep(0.01)


class SlotHolders:
    """Every slot of the server held: half the connections send nothing, half
    send a request a byte at a time, a byte every `gap` seconds, never
    finishing it while the test runs."""

    def __init__(self, count=texts.SLOTS, gap=0.25):
        self.sockets = []
        for i in range(count):
            self.sockets.append(web.connect(5))
        self.slow = self.sockets[count // 2:]
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._trickle, args=(gap,), daemon=True)
        self.thread.start()
        accepted()  # the server takes them all in

    def _trickle(self, gap):
        request = b"GET /kml HTTP/1.1\r\nHost: 127.0.0.1:2280\r\nUser-Agent: " + b"s" * 4000
        at = 0
        while not self.stopping.wait(gap) and at < len(request):
            for s in self.slow:
                try:
                    s.send(request[at:at + 1])
                except OSError:
                    pass  # closed by the server to make room: as it should be
            at += 1

    def close(self):
        self.stopping.set()
        self.thread.join(5)
        for s in self.sockets:
            s.close()


def request(path, keep=True):
    """A GET of `path` as the feed's clients send it, kept alive or not."""
    return b"GET %s HTTP/1.1\r\nHost: %s:%d\r\n%s\r\n" % (
        path.encode(), texts.HOST.encode(), texts.HTTP_PORT, b"Connection: keep-alive\r\n" if keep else b"")


class SlowReader:
    """A client that asks for `path` `requests` times at once (the requests
    pipelined, the last one not kept) and reads the answers at `rate` bytes
    per second through a small receive buffer, on a thread of its own, until
    the server closes or close(). The answers add up to more than the
    system's socket buffers hold, so the server has to keep what it still
    owes this client."""

    def __init__(self, requests=8, rate=SLOW_RATE, path="/kml"):
        self.socket = web.connect(30, receive_buffer=16384)
        self.socket.sendall(request(path) * (requests - 1) + request(path, keep=False))
        self.requests = requests
        self.rate = rate
        self.data = b""
        self.ended = None  # "closed", "reset" or "timeout" once done
        self.first_byte = threading.Event()
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        started = time.monotonic()
        while not self.stopping.is_set():
            try:
                chunk = self.socket.recv(16384)
            except socket.timeout:
                self.ended = "timeout"
                break
            except OSError:
                self.ended = "reset"
                break
            if not chunk:
                self.ended = "closed"
                break
            self.data += chunk
            self.first_byte.set()
            ahead = len(self.data) / self.rate - (time.monotonic() - started)
            if ahead > 0:
                self.stopping.wait(ahead)
        self.first_byte.set()

    def close(self):
        """Stops reading before the server closes: the socket shut down and closed."""
        self.stopping.set()
        try:
            self.socket.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.thread.join(5)
        self.socket.close()

    def done(self):
        return not self.thread.is_alive()

    def join(self, seconds):
        self.thread.join(seconds)
        self.socket.close()
        responses, rest = web.split_responses(self.data)
        return responses, rest


def check_held_slots(results, clients=3):
    """With every slot held by connections that ask nothing or ask very
    slowly, each of `clients` clients (kept, so that each needs a slot of its
    own) is answered with a whole document within a second."""
    holders = SlotHolders()
    kept = []
    try:
        for i in range(clients):
            try:
                taken, status_line, body, s = kept_fetch(10)
            except OSError as e:
                results.check(False, "client %d of %d is served while every slot is held" % (i + 1, clients),
                              "%s: %s" % (type(e).__name__, e))
                continue
            kept.append(s)
            results.check(whole_document(status_line, body) and taken < SERVED_WITHIN,
                          "client %d of %d gets the whole document within %.0f s while every slot is held "
                          "(%.3f s)" % (i + 1, clients, SERVED_WITHIN, taken),
                          web_detail(status_line, body))
    finally:
        holders.close()
        for s in kept:
            s.close()


def check_slow_reader(results, grids, others=3, one_picture=True):
    """While one client reads large documents slowly, each of `others` clients
    gets the whole document within a second; the slow client gets every byte
    of its own, and the document holds every square of the table. With
    one_picture, the table does not change meanwhile (not even a square's age
    in minutes), so the slow client's documents are all the same."""
    reader = SlowReader()
    results.check(reader.first_byte.wait(10) and reader.data, "the slow reader's answer begins")
    for i in range(others):
        try:
            started = time.monotonic()
            answer = web.fetch("/kml", timeout=10)
            taken = time.monotonic() - started
        except OSError as e:
            results.check(False, "client %d of %d is served beside the slow reader" % (i + 1, others),
                          "%s: %s" % (type(e).__name__, e))
            continue
        results.check(answer.status == 200 and whole_document(b"HTTP/1.1 200 OK", answer.body)
                      and taken < SERVED_WITHIN,
                      "client %d of %d gets the whole document within %.0f s beside the slow reader (%.3f s)"
                      % (i + 1, others, SERVED_WITHIN, taken), web_detail(b"", answer.body))
        if i == others - 1:
            results.check(set(grids) <= squares_in(answer.body),
                          "the document holds all %d squares of the table" % len(grids))
    results.check(not reader.done(), "the slow reader was still reading while the others were served")
    seconds = reader.requests * 2 + 10
    responses, rest = reader.join(seconds)
    bodies = [body for _, body in responses]
    results.check(len(responses) == reader.requests and all(whole_document(s, b) for s, b in responses)
                  and not rest, "the slow reader gets %d whole documents (%d of %d bytes, ended: %s)"
                  % (reader.requests, len(reader.data) - len(rest), len(reader.data), reader.ended))
    if one_picture:
        results.check(len(set(bodies)) == 1, "the slow reader's documents are one picture of the table")


def web_detail(status_line, body):
    if body is None:
        return "status %r, no body" % status_line
    return "status %r, %d body bytes, ends %r" % (status_line, len(body), body[-20:])
