#!/usr/bin/env python3
"""Soak of the running POSIX program under load and faults.

    python3 scripts/soak.py PROGRAM [SECONDS]        (scripts/soak.sh sets it up)

Run it inside a network namespace of its own (scripts/soak.sh does): the
program binds its fixed ports 2237 and 2280 there, every byte of traffic goes
to 127.0.0.1, and the kernel's UDP counters in /proc/net/snmp are the
namespace's own, so they count exactly the datagrams the program's socket had
to drop.

The program runs with standard input on a pseudo-terminal, where its status
view draws and takes the keys (r Reset, q Quit), and standard output on a pipe,
whose diagnostic lines are counted as they come. At the same time, for SECONDS
(default 180):
  - two sender processes flood port 2237 at full rate with real datagrams,
    well-formed Decodes with and without a grid, Heartbeats, random bodies,
    wrong magic numbers and schemas, empty, short and oversized datagrams;
  - wrk fetches /kml on 11 connections in runs of a few seconds, checking in
    Lua that every body is as long as its Content-length and a whole
    document, and keeping samples for xmllint (11: with the four fault
    clients and the soak's own fetch, no more than the 16 slots, so that no
    wrk connection is closed to make room for another);
  - fault clients connect without pause: garbage, a request stalled half-way,
    a close in mid-response, an abortive close, a header block larger than
    the slot buffer, bare line feeds, pipelined requests, a slow reader, a
    reader that stops reading, a connection idle for a few seconds before it
    asks, a request sent a byte at a time, and one never finished (closed
    10 s after its first byte);
  - between wrk runs, one after the other: all 16 slots held by idle and
    slow-request connections (each further client must be served within
    1 s all the same), Reset (the feed must empty), a slow reader of eight
    large documents (others served within 1 s beside it), a call flood (new
    calls for one square at 500 a second: ordinary decodes reach the table
    within 1 s, the square's placemark stays bounded), and standard output
    not read for a while (/kml answers within 1 s meanwhile; read again, the
    dropped lines are counted); and the soak's own fetches (every body
    through xmllint).
Then a paced, counted phase checks every counter exactly, and the program is
told to quit while under load again, a reader that stopped reading among it
and its standard output not read.

Checks: the program never dies; every /kml answer is complete and
well-formed; the counters agree with what was sent (the status text and the
diagnostic lines against the senders' counts, the soak's own datagrams and
the kernel's drop count); no client, sender or reader keeps the others
waiting; resident memory stays flat; shut-down completes within two seconds
of Quit.
A short report tells what was tried and what held; the exit code is 1 when
any check failed. KELVORA_SOAK_QUIT=term quits with SIGTERM instead of q.
"""

import collections
import multiprocessing
import os
import random
import re
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests"))
from harness import counted, datagrams, fairness, netns, program, recordings, status, texts, web  # noqa: E402
from harness.datagrams import MAGIC, MAX_UDP_PAYLOAD, header  # noqa: E402
from harness.texts import HOST, HTTP_PORT, KML_PREFIX, KML_SUFFIX, SLOTS  # noqa: E402
from harness.web import connect, read_until_closed, split_responses  # noqa: E402

QUIT_LIMIT_S = 2.0
WRK_CONNECTIONS = SLOTS - 5  # the four fault clients and the soak's own fetch take the rest

# ---- Datagrams ----------------------------------------------------------------
#
# Kinds, with what each must do to the program's counters when it arrives:
#   valid header: counted in udpMessageCount (WSJT-X magic, schema 2 or 3)
#     report     Decode whose last two words are a call and a grid: also
#                decodeCount and gridReportCount, and one "from" line
#     refresh    Decode without a grid: also decodeCount
#     heartbeat  a valid header of another message type
#     real       the real datagrams of tests/data/wsjtx and ../shared/data/wsjtx
#     random     a Decode header with a random body (it may be dropped by the
#                Decode reader, with a "Decode dropped" line, or analysed)
#     oversized  a Decode report whose text fills the largest UDP payload
#   turned away, each with one line:
#     magic      a wrong magic number ("invalid magic: ")
#     schema     a schema other than 2 or 3 ("invalid protocol: ")
#     short      0 to 11 bytes, empty ones among them ("got only ")
#     junk       a wrong magic number in the largest UDP payload

VALID = ("report", "refresh", "heartbeat", "real", "random", "oversized")
TURNED_AWAY = ("magic", "schema", "short", "junk")
KINDS = VALID + TURNED_AWAY
FLOOD_WEIGHTS = {"report": 340, "refresh": 250, "heartbeat": 40, "real": 150, "random": 80,
                 "oversized": 1, "magic": 60, "schema": 30, "short": 50, "junk": 1}
# The counted phase uses only kinds whose every effect is known in advance.
COUNTED_MIX = {"report": 1500, "refresh": 1000, "heartbeat": 300, "oversized": 20,
               "magic": 300, "schema": 200, "short": 300, "junk": 10}


def decode(message, schema=2, mode=b"~"):
    """A Decode heard at 12:30:15, snr -9, dt 0.2 s, 1200 Hz."""
    return datagrams.decode(message, mode=mode, time_ms=45015000, snr=-9, df=1200, schema=schema)


class Traffic:
    """The squares and calls of the flood: 800 squares, a few calls each, as
    on a busy band, so that the table and its calls texts stay bounded."""

    def __init__(self, seed):
        rng = random.Random(seed)
        grids = set()
        while len(grids) < 800:
            grids.add("%c%c%d%d" % (rng.randrange(65, 83), rng.randrange(65, 83), rng.randrange(10), rng.randrange(10)))
        self.grids = sorted(grids)
        self.calls = {g: ["%s%d%s" % (rng.choice(["K", "W", "N", "DL", "JA", "VK", "G", "F"]), rng.randrange(10),
                                      "".join(chr(rng.randrange(65, 91)) for _ in range(rng.randrange(1, 4))))
                          for _ in range(rng.randrange(1, 6))] for g in self.grids}
        self.rng = rng

    def report(self):
        g = self.rng.choice(self.grids)
        call = self.rng.choice(self.calls[g])
        text = self.rng.choice(["CQ %s %s", "CQ DX %s %s", "W9XYZ %s %s", "CQ POTA %s %s"]) % (call, g)
        return decode(text.encode(), schema=self.rng.choice((2, 2, 3)))

    def refresh(self):
        g = self.rng.choice(self.grids)
        call = self.rng.choice(self.calls[g])
        text = self.rng.choice(["W9XYZ %s -11", "K1ABC %s R-09", "%s K1ABC RR73", "%s W9XYZ 73"]) % call
        return decode(text.encode(), schema=self.rng.choice((2, 3)), mode=self.rng.choice((b"~", b"+", b"FT8")))

    def heartbeat(self):
        return datagrams.heartbeat()

    def random(self):
        return header(2, self.rng.choice((2, 3))) + os.urandom(self.rng.randrange(0, 300))

    def oversized(self):
        g = self.rng.choice(self.grids)
        tail = (" %s %s" % (self.rng.choice(self.calls[g]), g)).encode()
        head_room = MAX_UDP_PAYLOAD - len(decode(b"")) - len(tail)
        return decode((b"TNX FOR QSO " * 6000)[:head_room] + tail)

    def magic(self):
        m = self.rng.getrandbits(32)
        while m == MAGIC:
            m = self.rng.getrandbits(32)
        return struct.pack(">I", m) + os.urandom(self.rng.randrange(8, 400))

    def schema(self):
        s = self.rng.getrandbits(32)
        while s in (2, 3):
            s = self.rng.getrandbits(32)
        return header(2, s) + os.urandom(self.rng.randrange(0, 200))

    def short(self):
        return os.urandom(self.rng.choice((0, 0, 1, 4, 8, 11, self.rng.randrange(12))))

    def junk(self):
        return b"\x00" + os.urandom(MAX_UDP_PAYLOAD - 1)


def real_datagrams():
    files = []
    for folder in (recordings.project_folder(), recordings.shared_folder()):
        if folder and os.path.isdir(folder):
            files += [os.path.join(folder, n) for n in sorted(os.listdir(folder)) if n.endswith(".bin")]
    out = []
    for path in files:
        data = recordings.read(path)
        magic, schema, kind_type = struct.unpack(">III", data[:12])
        if magic == MAGIC and schema in (2, 3):  # every file is; the check keeps the accounting exact
            out.append((data, kind_type == 2))
    return out


def sender(index, go, idle, stop, counts, decodes_sent, real):
    """One flooding process: sends while `go` is set, counts what it sent per
    kind (counts[kind index]) and the Decodes among the valid ones."""
    traffic = Traffic(1000 + index)
    rng = random.Random(index)
    pools = {k: [getattr(traffic, k)() for _ in range(64 if k in ("oversized", "junk") else 1500)]
             for k in KINDS if k != "real"}
    pools["real"] = [d for d, _ in real] or [traffic.heartbeat()]
    real_is_decode = [is_decode for _, is_decode in real] or [False]
    schedule = [k for k, w in FLOOD_WEIGHTS.items() for _ in range(w)]
    rng.shuffle(schedule)
    schedule = [KINDS.index(k) for k in schedule]
    decode_kinds = {KINDS.index(k) for k in ("report", "refresh", "random", "oversized")}
    real_kind = KINDS.index("real")
    send = datagrams.Sender(send_buffer=4 << 20).send
    local = [0] * len(KINDS)
    local_decodes = 0
    position = {k: 0 for k in range(len(KINDS))}
    pool_list = [pools[k] for k in KINDS]
    i = 0
    while not stop.is_set():
        if not go.is_set():
            for k in range(len(KINDS)):
                counts[k] = local[k]
            decodes_sent.value = local_decodes
            idle.set()
            go.wait(0.2)
            continue
        idle.clear()
        for _ in range(512):
            k = schedule[i % len(schedule)]
            i += 1
            pool = pool_list[k]
            p = position[k]
            position[k] = p + 1 if p + 1 < len(pool) else 0
            try:
                send(pool[p])
            except OSError:
                continue  # not sent, not counted (the socket buffer was full)
            local[k] += 1
            if k in decode_kinds or (k == real_kind and real_is_decode[p]):
                local_decodes += 1
        if i % 65536 < 512:
            # Fresh random bodies now and then.
            for k in ("random", "magic", "schema", "short"):
                pools[k][rng.randrange(len(pools[k]))] = getattr(traffic, k)()
    for k in range(len(KINDS)):
        counts[k] = local[k]
    decodes_sent.value = local_decodes
    idle.set()


# ---- The program and its output ------------------------------------------------


class Program:
    """The program with standard input on a pseudo-terminal and standard
    output on a pipe; readers count the diagnostic lines and keep the status
    texts the view draws."""

    LINES = {"from": texts.REPORT_MARK, "full": texts.FULL_LINE, "calls full": texts.CALLS_FULL_LINE.split(b"%s")[0],
             "magic": texts.MAGIC_LINE,
             "schema": texts.PROTOCOL_LINE, "short": texts.SHORT_LINE, "dropped": texts.DROPPED_LINE,
             "request": texts.REQUEST_LINE, "error": texts.ERROR_LINE}

    def __init__(self, path):
        self.lock = threading.Lock()
        self.counts = collections.Counter()
        self.stderr = b""
        self.statuses = []  # (time, udp, decodes, reports, squares)
        self.tty_bytes = 0
        self.rest = b""  # standard output after its last whole line
        self.dropped = 0  # diagnostic lines the program says it dropped
        self.window = b""  # the terminal's output since its last status text
        self.run = program.start(path, terminal=program.Terminal(60, 200, raw=True), stdout=program.PIPE,
                                 stderr=program.PIPE, on_stdout=self._stdout, on_stderr=self._stderr,
                                 on_screen=self._tty)
        self.started = self.run.started

    def _stdout(self, chunk):
        data = self.rest + chunk
        cut = data.rfind(b"\n") + 1
        whole, self.rest = data[:cut], data[cut:]
        if whole:
            found = {name: whole.count(text) for name, text in self.LINES.items()}
            dropped = sum(fairness.dropped_lines(whole))
            with self.lock:
                self.counts.update(found)
                self.dropped += dropped

    def _stderr(self, chunk):
        with self.lock:
            self.stderr += chunk[: max(0, 65536 - len(self.stderr))]

    def _tty(self, chunk):
        window = (self.window + chunk)[-(1 << 16):]
        now = time.monotonic()
        last = None
        for m in status.VIEW_COUNTERS.finditer(window):
            last = m
        with self.lock:
            self.tty_bytes += len(chunk)
            if last:
                self.statuses.append((now,) + tuple(int(x) for x in last.groups()))
                del self.statuses[:-50]
        self.window = window[last.end():] if last else window

    def alive(self):
        return self.run.running()

    def line_counts(self):
        with self.lock:
            return collections.Counter(self.counts)

    def dropped_count(self):
        with self.lock:
            return self.dropped

    def output_drained(self, seconds=5.0):
        """Whether standard output's pipe was found empty twice, 0.1 s apart,
        within `seconds`: every line written so far has been counted."""
        deadline = time.monotonic() + seconds
        empty = 0
        while time.monotonic() < deadline and empty < 2:
            empty = empty + 1 if self.run.stdout.waiting() == 0 else 0
            time.sleep(0.1)
        return empty >= 2

    def status_after(self, moment, timeout=4.0):
        """The first status text drawn after `moment` (monotonic), or None."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with self.lock:
                later = [s for s in self.statuses if s[0] > moment]
            if later:
                return later[0]
            time.sleep(0.05)
        return None

    def key(self, k):
        self.run.type(k)

    def rss_kb(self):
        return self.run.memory_kb("VmRSS")


# ---- HTTP ------------------------------------------------------------------------


def xml_well_formed(body):
    r = subprocess.run(["xmllint", "--noout", "-"], input=body, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE)
    return r.returncode == 0, r.stderr.decode(errors="replace")[:300]


class Findings:
    def __init__(self):
        self.lock = threading.Lock()
        self.problems = collections.defaultdict(list)
        self.tried = collections.Counter()
        self.started = time.monotonic()
        self.quitting = False  # after Quit, clients that lose the server are no finding

    def tried_one(self, what, n=1):
        with self.lock:
            self.tried[what] += n

    def problem(self, check, text):
        text = "at %.1f s: %s" % (time.monotonic() - self.started, text)
        with self.lock:
            if self.quitting and check == "answers":
                return
            if len(self.problems[check]) < 8:
                self.problems[check].append(text)
            else:
                self.problems[check][-1] = "... and more, the last: " + text


class FindingChecks:
    """The harness's checks (fairness.check_held_slots and the like) made
    into findings of one kind: each check that fails is a problem."""

    def __init__(self, findings, kind):
        self.findings = findings
        self.kind = kind

    def check(self, condition, what, detail=""):
        if not condition:
            self.findings.problem(self.kind, what + (": " + detail if detail else ""))
        return bool(condition)


def fetch_document(findings, timeout=20.0):
    """One GET /kml with HTTP/1.0, so the server closes after it: the body
    must be exactly Content-length long and a well-formed document. Returns
    the number of placemarks, or None."""
    try:
        s = connect(timeout)
    except OSError as e:
        findings.problem("answers", "own fetch could not connect: %s" % e)
        return None
    with s:
        s.sendall(b"GET /kml HTTP/1.0\r\nHost: 127.0.0.1:2280\r\n\r\n")
        data, how = read_until_closed(s, time.monotonic() + timeout)
    findings.tried_one("own /kml fetches")
    responses, rest = split_responses(data)
    if how != "closed" or len(responses) != 1 or rest or responses[0][1] is None:
        findings.problem("answers", "own fetch: %d responses, %d bytes left over, ended by %s, status %r"
                         % (len(responses), len(rest), how, responses[0][0] if responses else data[:80]))
        return None
    body = responses[0][1]
    ok, why = xml_well_formed(body)
    findings.tried_one("bodies through xmllint")
    if not ok or not body.startswith(KML_PREFIX) or not body.endswith(KML_SUFFIX):
        findings.problem("answers", "own fetch: not a well-formed document: %s" % why)
        return None
    return body.count(b"<Placemark>")


# ---- Fault clients -------------------------------------------------------------------

STOPPED_READER_S = 6.0  # longer than any send the server waits on
KEEP_ALIVE_KML = b"GET /kml HTTP/1.1\r\nHost: 127.0.0.1:2280\r\nConnection: keep-alive\r\n\r\n"


def stopped_reader(seconds):
    """A client that asks for /kml eight times at once and reads nothing:
    more than the server's send buffer can take, whatever size the system
    grants it. The server must give it up."""
    try:
        with connect(10) as s:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.sendall(KEEP_ALIVE_KML * 8)
            time.sleep(seconds)
    except OSError:
        pass


# Each fault client gets its connected socket `s`, a random source, the
# findings and the monotonic deadline by which it must be done; it checks
# what the server must do where that is known.

def garbage(s, rng, findings, deadline):
    """Random bytes, sometimes ended by a blank line: no answer, a 501, or
    whole responses."""
    junk = bytes(rng.getrandbits(8) for _ in range(rng.randrange(1, 3000)))
    if rng.random() < 0.5:
        junk += b"\r\n\r\n"
    s.sendall(junk)
    s.shutdown(socket.SHUT_WR)
    data, how = read_until_closed(s, deadline)
    if data and data != b"HTTP/1.1 501 Not Implemented\r\n\r\n":
        responses, rest = split_responses(data)
        if rest or not responses:
            findings.problem("answers", "garbage got a broken answer: %r" % data[:120])


def garbage_get(s, rng, findings, deadline):
    """A GET of a random path: at most one whole response, in time."""
    url = bytes(rng.choice(b"/kml\x01\x7f\x80\xff%?#")
                for _ in range(rng.randrange(0, 40)))
    s.sendall(b"GET /" + url + b" HTTP/1.1\r\nConnection: keep-alive\r\n\r\n")
    s.shutdown(socket.SHUT_WR)
    data, how = read_until_closed(s, deadline)
    responses, rest = split_responses(data)
    if rest or len(responses) > 1 or how == "timeout":
        findings.problem("answers", "GET with odd URL %r: %r (%s)" % (url, data[:120], how))


def stall(s, rng):
    s.sendall(b"GET /kml HTTP/1.1\r\nHost: 127.0.0.1:2280\r\nUser-Ag")
    time.sleep(rng.uniform(0.5, 2.5))


def stall_then_close(s, rng, findings, deadline):
    """Half a request, a pause, then the close."""
    stall(s, rng)


def one_document(s, findings, deadline, what):
    """The answer to the one request sent: one whole document, then the close."""
    data, how = read_until_closed(s, deadline)
    responses, rest = split_responses(data)
    if how != "closed" or len(responses) != 1 or rest or responses[0][1] is None:
        findings.problem("answers", "%s: %d responses, %d bytes over, %s" % (what, len(responses), len(rest), how))
    elif not responses[0][1].endswith(KML_SUFFIX):
        findings.problem("answers", "%s: no whole document" % what)


def stall_then_finish(s, rng, findings, deadline):
    """Half a request, a pause, then the rest: one whole document."""
    stall(s, rng)
    s.sendall(b"ent: soak\r\n\r\n")
    one_document(s, findings, deadline, "stalled request")


def idle_then_ask(s, rng, findings, deadline):
    """A connection that sends nothing for a few seconds, then asks: one
    whole document."""
    time.sleep(rng.uniform(1.0, 4.0))
    s.sendall(b"GET /kml HTTP/1.1\r\nHost: 127.0.0.1:2280\r\n\r\n")
    one_document(s, findings, deadline, "idle, then a request")


def slow_request(s, rng, findings, deadline):
    """A request a byte at a time, some 1 to 5 s in all: one whole document."""
    gap = rng.uniform(0.02, 0.08)
    for byte in b"GET /kml HTTP/1.1\r\nHost: 127.0.0.1:2280\r\nUser-Agent: soak\r\n\r\n":
        s.sendall(bytes([byte]))
        time.sleep(gap)
    one_document(s, findings, deadline, "slow request")


REQUEST_LIMIT_S = 10.0  # a request not complete this long after its first byte is closed


def unfinished_request(s, rng, findings, deadline):
    """A request a byte every half second, never finished: closed without an
    answer once 10 s have passed since its first byte (within the server's
    one-second pass, and a second for a loaded machine)."""
    first = time.monotonic()
    for byte in b"GET /kml HTTP/1.1\r\nHost: 127.0.0.1:2280\r\nUser-Agent: " + b"u" * 60:
        s.sendall(bytes([byte]))
        s.settimeout(0.5)
        try:
            data = s.recv(4096)
        except socket.timeout:
            continue
        except OSError:
            data = b""  # reset: closed all the same
        taken = time.monotonic() - first
        if data:
            findings.problem("slots", "an unfinished request was answered: %r" % data[:80])
        elif not REQUEST_LIMIT_S - 0.5 <= taken <= REQUEST_LIMIT_S + 2.5:
            findings.problem("slots", "an unfinished request was closed %.1f s after its first byte" % taken)
        return
    findings.problem("slots", "an unfinished request still open %.1f s after its first byte"
                     % (time.monotonic() - first))


def read_a_little(s, rng):
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.sendall(b"GET /kml HTTP/1.1\r\nConnection: keep-alive\r\n\r\n")
    s.recv(rng.randrange(1, 2000))


def close_mid_response(s, rng, findings, deadline):
    """A kept connection closed after a little of the answer."""
    read_a_little(s, rng)


def abortive_close(s, rng, findings, deadline):
    """The same, ended by a reset (SO_LINGER with no time)."""
    read_a_little(s, rng)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))


def overlong_header(s, rng, findings, deadline):
    """A header larger than the slot buffer: closed without an answer."""
    s.sendall(b"GET /kml HTTP/1.1\r\n" + b"X-Padding: " + b"x" * 9000)
    data, how = read_until_closed(s, deadline)
    if data or how not in ("closed", "reset"):
        findings.problem("answers", "9000-byte header: %r, %s" % (data[:80], how))


def bare_line_feeds(s, rng, findings, deadline):
    """A request whose lines end in LF alone."""
    s.sendall(b"GET /kml HTTP/1.1\nHost: 127.0.0.1\n\n")
    time.sleep(0.5)


def pipelined(s, rng, findings, deadline):
    """Three requests at once, the last without keep-alive: three whole
    documents, then the close."""
    keep = b"GET /kml HTTP/1.1\r\nHost: 127.0.0.1:2280\r\nConnection: keep-alive\r\n\r\n"
    s.sendall(keep + keep + b"GET /kml HTTP/1.1\r\nHost: 127.0.0.1:2280\r\n\r\n")
    data, how = read_until_closed(s, deadline)
    responses, rest = split_responses(data)
    if how != "closed" or len(responses) != 3 or rest or any(
            b is None or not b.endswith(KML_SUFFIX) for _, b in responses):
        findings.problem("answers", "three pipelined requests: %d whole responses, %d bytes over, %s"
                         % (len(responses), len(rest), how))


def slow_reader(s, rng, findings, deadline):
    """A small receive buffer read a little at a time: still one whole answer."""
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8192)
    s.sendall(b"GET /kml HTTP/1.0\r\n\r\n")
    data = b""
    while time.monotonic() < deadline:
        chunk = s.recv(16384)
        if not chunk:
            break
        data += chunk
        time.sleep(0.002)
    responses, rest = split_responses(data)
    if len(responses) != 1 or rest or responses[0][1] is None:
        findings.problem("answers", "slow reader: %d responses, %d bytes over" % (len(responses), len(rest)))


def not_found(s, rng, findings, deadline):
    """A target the program does not serve: exactly the 404 response."""
    s.sendall(b"GET /no-such-target HTTP/1.1\r\nConnection: keep-alive\r\n\r\n")
    data, how = read_until_closed(s, deadline)
    if data != b"HTTP/1.1 404 Not found\r\n\r\n":
        findings.problem("answers", "404: %r (%s)" % (data[:80], how))


def stopped_reader_client(s, rng, findings, deadline):
    """Eight requests at once and nothing read (see stopped_reader)."""
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.sendall(KEEP_ALIVE_KML * 8)
    time.sleep(STOPPED_READER_S)


# The fault clients by the name the report gives them, in the order the
# workers take them.
FAULTS = {
    "garbage": garbage,
    "garbage GET": garbage_get,
    "stall then close": stall_then_close,
    "stall then finish": stall_then_finish,
    "close mid-response": close_mid_response,
    "abortive close": abortive_close,
    "overlong header": overlong_header,
    "bare line feeds": bare_line_feeds,
    "pipelined": pipelined,
    "slow reader": slow_reader,
    "404": not_found,
    "stopped reader": stopped_reader_client,
    "idle, then a request": idle_then_ask,
    "slow request": slow_request,
    "unfinished request": unfinished_request,
}
FAULT_NAMES = list(FAULTS)


def fault_once(kind, rng, findings):
    """One faulty client. Each ends within its own time limits."""
    deadline = time.monotonic() + 25.0
    try:
        s = connect(25.0)
    except OSError as e:
        findings.problem("answers", "%s: could not connect: %s" % (kind, e))
        return
    findings.tried_one("fault: " + kind)
    with s:
        try:
            FAULTS[kind](s, rng, findings, deadline)
        except OSError:
            pass  # a reset or time-out on the client's side of a faulty exchange


class Busy:
    """How many fault clients are in the middle of an exchange."""

    def __init__(self):
        self.lock = threading.Lock()
        self.count = 0

    def add(self, n):
        with self.lock:
            self.count += n


def fault_worker(index, go, stop, findings, busy):
    rng = random.Random(77 + index)
    n = index
    while not stop.is_set():
        if not go.wait(0.2):
            continue
        busy.add(1)
        try:
            if go.is_set():
                fault_once(FAULT_NAMES[n % len(FAULT_NAMES)], rng, findings)
        finally:
            busy.add(-1)
        n += 1


# ---- wrk ------------------------------------------------------------------------------

WRK_SCRIPT = r"""
local threads = {}
local counter = 0
function setup(thread)
  counter = counter + 1
  thread:set("id", counter)
  table.insert(threads, thread)
end
function init(args)
  checked, bad, saved = 0, 0, 0
  dir = os.getenv("SOAK_SAMPLES")
end
function response(status, headers, body)
  checked = checked + 1
  local length = tonumber(headers["Content-length"] or headers["Content-Length"] or -1)
  if status ~= 200 or length ~= #body or body:sub(1, 53) ~= '<?xml version="1.0" encoding="UTF-8"?><kml><Document>'
     or body:sub(-17) ~= "</Document></kml>" then
    bad = bad + 1
  end
  if dir and checked % 3000 == 1 and saved < 3 then
    saved = saved + 1
    local f = io.open(string.format("%s/wrk-%d-%d-%d.kml", dir, os.time(), id, checked), "wb")
    if f then f:write(body) f:close() end
  end
end
function done(summary, latency, requests)
  local c, b = 0, 0
  for _, t in ipairs(threads) do
    c = c + t:get("checked")
    b = b + t:get("bad")
  end
  io.write(string.format("SOAK checked=%d bad=%d\n", c, b))
end
"""


def run_wrk(seconds, script, samples, findings, final=False):
    env = dict(os.environ, SOAK_SAMPLES=samples)
    r = subprocess.run(["wrk", "-t2", "-c%d" % WRK_CONNECTIONS, "-d%ds" % seconds, "--timeout", "5s", "-H", "Connection: keep-alive",
                        "-s", script, "http://%s:%d/kml" % (HOST, HTTP_PORT)],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, timeout=seconds + 30)
    out = r.stdout.decode(errors="replace")
    m = re.search(r"SOAK checked=(\d+) bad=(\d+)", out)
    checked, bad = (int(m.group(1)), int(m.group(2))) if m else (0, 0)
    errors = web.WRK_SOCKET_ERRORS.search(out)
    connect_e, read_e, write_e, timeout_e = (int(x) for x in errors.groups()) if errors else (0, 0, 0, 0)
    findings.tried_one("wrk runs")
    findings.tried_one("wrk responses checked", checked)
    findings.tried_one("wrk time-outs", timeout_e)
    if final:
        return checked
    if not m:
        findings.problem("answers", "wrk gave no summary: %s" % out[-300:])
    if bad:
        findings.problem("answers", "wrk: %d of %d responses not whole documents" % (bad, checked))
    if connect_e or read_e or write_e:
        findings.problem("answers", "wrk socket errors: connect %d, read %d, write %d" % (connect_e, read_e, write_e))
    if checked == 0:
        findings.problem("answers", "wrk got no response in %d s" % seconds)
    return checked


# ---- The soak --------------------------------------------------------------------------


class Soak:
    def __init__(self, program_path, seconds):
        self.seconds = seconds
        self.findings = Findings()
        self.tmp = tempfile.mkdtemp(prefix="kelvora-soak-")
        self.samples = os.path.join(self.tmp, "samples")
        os.mkdir(self.samples)
        self.wrk_script = os.path.join(self.tmp, "check.lua")
        with open(self.wrk_script, "w") as f:
            f.write(WRK_SCRIPT)
        self.real = real_datagrams()
        # The senders are forked before any thread of this process exists.
        self.udp_go = multiprocessing.Event()
        self.udp_stop = multiprocessing.Event()
        self.senders = []
        for i in range(2):
            idle = multiprocessing.Event()
            counts = multiprocessing.Array("Q", len(KINDS), lock=False)
            decodes = multiprocessing.Value("Q", 0, lock=False)
            p = multiprocessing.Process(target=sender, daemon=True,
                                        args=(i, self.udp_go, idle, self.udp_stop, counts, decodes, self.real))
            p.start()
            self.senders.append((p, idle, counts, decodes))
        self.program = Program(program_path)
        self.fault_go = threading.Event()
        self.stop = threading.Event()
        self.rss = []
        self.notes = []  # what the counter checks compared
        # The soak's own datagrams, beside the senders': reports of the call
        # flood and of the decodes timed on their way to the table.
        self.own_reports = 0
        self.unlined_reports = 0  # of them, those sent while standard output was not read
        self.flooded = set()  # the squares a call flood filled
        self.death = None
        self.watcher = threading.Thread(target=self.watch, daemon=True)
        self.watcher.start()
        self.busy = Busy()
        self.faults = [threading.Thread(target=fault_worker, args=(i, self.fault_go, self.stop, self.findings, self.busy),
                                        daemon=True) for i in range(4)]
        for t in self.faults:
            t.start()

    def alive(self):
        return self.program.alive()

    def watch(self):
        while not self.stop.is_set():
            kb = self.program.rss_kb()
            if kb is not None:
                self.rss.append((time.monotonic() - self.program.started, kb))
            if not self.alive() and self.death is None:
                self.death = (time.monotonic() - self.program.started, self.program.run.returncode)
            time.sleep(1.0)

    # -- traffic control

    def faults_pause(self):
        """Stops new fault clients and waits until those under way are done,
        for the checks that need the server to themselves."""
        self.fault_go.clear()
        deadline = time.monotonic() + 40
        while self.busy.count > 0 and time.monotonic() < deadline:
            time.sleep(0.05)
        if self.busy.count > 0:
            self.findings.problem("soak", "fault clients still busy after 40 s")

    def udp_pause(self):
        self.udp_go.clear()
        for _, idle, _, _ in self.senders:
            if not idle.wait(10):
                self.findings.problem("soak", "a sender did not pause")
        # The receiver has read everything the kernel kept for it.
        deadline = time.monotonic() + 10
        while netns.udp_queued() and time.monotonic() < deadline:
            time.sleep(0.02)
        if netns.udp_queued():
            self.findings.problem("soak", "the program's UDP socket still holds datagrams 10 s after the senders paused")

    def udp_resume(self):
        for _, idle, _, _ in self.senders:
            idle.clear()
        self.udp_go.set()

    def sent(self):
        """Datagrams sent per kind, and the Decodes among them (senders paused)."""
        total = collections.Counter()
        decodes = 0
        for _, _, counts, d in self.senders:
            for k, name in enumerate(KINDS):
                total[name] += counts[k]
            decodes += d.value
        total["report"] += self.own_reports
        return total, decodes + self.own_reports

    def squares_now(self):
        """The squares of the table as the feed shows them now, sorted. The
        senders' traffic has more squares than the table holds, so the soak's
        own decodes go to squares the table has."""
        try:
            return sorted(fairness.squares_in(web.fetch("/kml", timeout=10).body))
        except OSError:
            return []

    def timed_decode(self, check, what, grid):
        """A decode of a call new to `grid` (a square of the table), timed on
        its way to the table: a finding of `check` when it takes more than a
        second."""
        n = self.own_reports
        taken = fairness.time_to_table("S%dOAK" % n, grid)
        self.own_reports += 1
        if taken is None:
            self.findings.problem(check, "%s: a decode did not reach the table within 1 s" % what)
        return taken

    def snapshot(self):
        """Everything counted at a quiet point: what was sent, what the kernel
        dropped, the diagnostic lines and the status text of a tick after the
        quiet began (None when the view shows none)."""
        moment = time.monotonic()
        sent, decodes = self.sent()
        status = self.program.status_after(moment)
        if status is None:
            time.sleep(2.2)  # two ticks, each of which flushes standard output
        else:
            # The tick that drew the status flushed the lines before it.
            self.program.status_after(status[0])
        return {"sent": sent, "decodes": decodes, "drops": netns.udp_in_errors(),
                "lines": self.program.line_counts(), "status": status}

    # -- the checks between wrk runs

    def hold_all_slots(self):
        """Every slot held by connections that ask nothing or ask a byte at a
        time: each of three further clients must be served within 1 s."""
        self.faults_pause()
        try:
            fairness.check_held_slots(FindingChecks(self.findings, "slots"))
        except OSError as e:
            self.findings.problem("slots", "holding the slots: %s" % e)
        self.findings.tried_one("all 16 slots held")
        self.fault_go.set()

    def slow_reader_of_large_documents(self):
        """A client owed eight documents, read at 1 MiB/s: three others must be
        served within 1 s beside it, and it must get every byte. The senders
        and the fault clients pause (the slow reader's documents and the
        others' are then of about one table), but the squares still age
        meanwhile, so its documents need not all be the same."""
        self.faults_pause()
        self.udp_pause()
        try:
            grids = fairness.squares_in(web.fetch("/kml", timeout=10).body)
            fairness.check_slow_reader(FindingChecks(self.findings, "slow"), grids, one_picture=False)
        except OSError as e:
            self.findings.problem("slow", "the slow reader's check: %s" % e)
        self.findings.tried_one("slow reader of large documents")
        self.udp_resume()
        self.fault_go.set()

    def call_flood(self):
        """New calls for a square of the table that no flood filled before,
        500 a second for some 3 s, the senders paused: four ordinary decodes
        (new calls for other squares) must each reach the table within 1 s,
        and the square must fill with exactly one line that says so."""
        self.udp_pause()
        squares = self.squares_now()
        fresh = [g for g in squares if g not in self.flooded]
        if len(fresh) < 5:
            self.findings.problem("soak", "no squares in the table for a call flood")
            self.udp_resume()
            return
        grid = fresh[0]
        self.flooded.add(grid)
        before = self.program.line_counts()["calls full"]
        flood = fairness.CallFlood(grid, rate=500)
        try:
            for other in fresh[1:5]:
                time.sleep(0.7)
                self.timed_decode("flood", "during a call flood", other)
        finally:
            flood.stop()
            self.own_reports += flood.sent
        self.udp_resume()
        if not self.program.output_drained():
            self.findings.problem("soak", "standard output still full 5 s after a call flood")
        full = self.program.line_counts()["calls full"] - before
        if full != 1:
            self.findings.problem("flood", "a flooded square gave %d lines that its calls are full" % full)
        self.findings.tried_one("call floods")
        self.findings.tried_one("call flood datagrams", flood.sent)

    def stalled_output(self):
        """Standard output not read while requests with long targets each
        write a line of some 6 KB, far more than the pipe and the program's
        queue of lines hold, the senders and the fault clients paused: /kml
        must answer within 1 s and a decode reach the table within 1 s
        meanwhile; read again, the lines dropped must be counted."""
        self.faults_pause()
        self.udp_pause()
        if not self.program.output_drained():
            self.findings.problem("soak", "standard output still full 5 s after the senders paused")
        dropped = self.program.dropped_count()
        pump = self.program.run.stdout
        pump.pause()
        try:
            for _ in range(100):  # each answered by a 404 and the close
                with connect(10) as s:
                    s.sendall(b"GET /" + b"s" * 6000 + b" HTTP/1.0\r\n\r\n")
                    read_until_closed(s, time.monotonic() + 10)
            waiting = pump.waiting()
            if waiting < 32768:
                self.findings.problem("soak", "standard output did not stall: %d bytes unread" % waiting)
            taken, answer = fairness.timed_fetch(timeout=10)
            if answer is None or answer.status != 200 or taken > fairness.SERVED_WITHIN:
                self.findings.problem("stalled", "with standard output not read, /kml took %.2f s (status %s)"
                                      % (taken, answer and answer.status))
            squares = self.squares_now()
            if squares:
                self.timed_decode("stalled", "with standard output not read", squares[len(squares) // 2])
                self.unlined_reports += 1  # its line may have been dropped
            else:
                self.findings.problem("stalled", "with standard output not read, the feed showed no square")
            time.sleep(1.0)
        except OSError as e:
            self.findings.problem("stalled", "with standard output not read: %s" % e)
        finally:
            pump.resume()
        deadline = time.monotonic() + 5
        while self.program.dropped_count() == dropped and time.monotonic() < deadline:
            time.sleep(0.05)
        if self.program.dropped_count() == dropped:
            self.findings.problem("stalled", "read again, no line counted the dropped lines within 5 s")
        self.findings.tried_one("stalled standard output")
        self.udp_resume()
        self.fault_go.set()

    def press_reset(self):
        """Reset with the datagrams and the fault clients paused: the feed must
        empty."""
        self.faults_pause()
        self.udp_pause()
        self.program.key(b"r")
        pressed = time.monotonic()
        emptied = None
        while time.monotonic() - pressed < 3.0:
            n = fetch_document(self.findings, timeout=10)
            if n == 0:
                emptied = time.monotonic() - pressed
                break
            time.sleep(0.1)
        self.findings.tried_one("Reset presses")
        if emptied is None:
            self.findings.problem("reset", "the feed still had squares 3 s after Reset was pressed")
        self.udp_resume()
        self.fault_go.set()

    # -- the counted phase

    def counted_phase(self):
        """A paced, known mix: every counter must move by exactly what was sent."""
        traffic = Traffic(1000)  # the squares and calls of the flood
        self.udp_pause()
        self.faults_pause()
        before = self.snapshot()
        mix = [k for k, n in COUNTED_MIX.items() for _ in range(n)]
        random.Random(5).shuffle(mix)
        valid = sum(1 for k in mix if k in VALID)
        base = counted.read()
        with datagrams.Sender() as sender:
            sent = sender.send_all((getattr(traffic, k)() for k in mix), every=25, pause=0.002)
            done = counted.wait(valid, since=base, sender=sender, seconds=60)
        if not done:
            self.findings.problem("counters", "paced phase: the program did not count the %d valid datagrams of %d: %s"
                                  % (valid, sent, done))
        after = self.snapshot()
        self.fault_go.set()
        self.udp_resume()
        self.findings.tried_one("counted datagrams", len(mix))
        lines = after["lines"] - before["lines"]
        c = COUNTED_MIX
        # A report to a full table is still counted, and its line says " from " too.
        lines["from"] -= lines["full"]
        want_lines = {"from": c["report"] + c["oversized"], "magic": c["magic"] + c["junk"],
                      "schema": c["schema"], "short": c["short"], "dropped": 0}
        if after["drops"] != before["drops"]:
            self.findings.problem("counters", "the kernel dropped %d datagrams of the paced phase"
                                  % (after["drops"] - before["drops"]))
            return
        for name, want in want_lines.items():
            if lines[name] != want:
                self.findings.problem("counters", "paced phase: %d %r lines for %d sent"
                                      % (lines[name], Program.LINES[name].decode(), want))
        if before["status"] and after["status"]:
            got = [a - b for a, b in zip(after["status"][1:4], before["status"][1:4])]
            # The wait's fence is one more valid datagram.
            want = [c["report"] + c["refresh"] + c["heartbeat"] + c["oversized"] + 1,
                    c["report"] + c["refresh"] + c["oversized"], c["report"] + c["oversized"]]
            self.notes.append("paced: %d datagrams, none dropped; the counters moved by %s for %s sent"
                              % (len(mix), "/".join(map(str, got)), "/".join(map(str, want))))
            if got != want:
                self.findings.problem("counters", "paced phase: the status counters moved by %s, %s were sent" % (got, want))
        else:
            self.findings.problem("counters", "the status view showed no counters to check")

    def check_flood(self, snap):
        """The whole run up to `snap`: the kernel's drop count is the only
        unknown. Every turned-away kind leaves one line per datagram, so the
        drops among them are known, and the rest of the drops were valid."""
        sent, decodes, lines, status = snap["sent"], snap["decodes"], snap["lines"], snap["status"]
        drops = snap["drops"]
        arrived_away = {"magic": lines["magic"], "schema": lines["schema"], "short": lines["short"]}
        sent_away = {"magic": sent["magic"] + sent["junk"], "schema": sent["schema"], "short": sent["short"]}
        lost_away = 0
        for k in arrived_away:
            if arrived_away[k] > sent_away[k]:
                self.findings.problem("counters", "%d %r lines for %d sent" % (arrived_away[k], k, sent_away[k]))
            lost_away += sent_away[k] - arrived_away[k]
        lost_valid = drops - lost_away
        if lost_valid < 0:
            self.findings.problem("counters", "more turned-away datagrams missing (%d) than the kernel dropped (%d)"
                                  % (lost_away, drops))
            return
        if lines["error"]:
            self.findings.problem("alive", "the program reported %d receive errors (ERR lines)" % lines["error"])
        if status is None:
            self.findings.problem("counters", "the status view showed no counters to check")
            return
        udp, decoded, reports = status[1:4]
        valid_sent = sum(sent[k] for k in VALID)
        if udp != valid_sent - lost_valid:
            self.findings.problem("counters", "udp messages %d, but %d valid were sent and %d of them dropped"
                                  % (udp, valid_sent, lost_valid))
        most = decodes - lines["dropped"]
        if not most - lost_valid <= decoded <= most:
            self.findings.problem("counters", "decodes %d, outside %d..%d (Decodes sent less those the reader "
                                  "dropped, less up to the %d valid datagrams lost)"
                                  % (decoded, most - lost_valid, most, lost_valid))
        from_lines = lines["from"] - lines["full"] - lines["error"]
        unlined = self.unlined_reports
        self.notes.append("flood: udp messages %d = %d valid sent - %d of them dropped; decodes %d within %d..%d; "
                          "grid reports %d, \"from\" lines %d" % (udp, valid_sent, lost_valid, decoded,
                                                               most - lost_valid, most, reports, from_lines))
        # A report sent while standard output was not read may have lost its line.
        if not reports - unlined <= from_lines <= reports:
            self.findings.problem("counters", "grid reports %d, but %d \"from\" lines (%d of them may have "
                                  "lost their line)" % (reports, from_lines, unlined))

    # -- the run

    def run(self):
        f = self.findings
        started = time.monotonic()
        end_of_load = started + max(20, self.seconds - 15)
        time.sleep(0.5)
        if not self.alive():
            f.problem("alive", "the program ended at start-up: %r" % self.program.stderr)
            return self.finish(None, None)
        self.udp_resume()
        self.fault_go.set()
        between = [self.hold_all_slots, self.call_flood, self.stalled_output, self.slow_reader_of_large_documents,
                   self.press_reset]
        cycle = 0
        while time.monotonic() < end_of_load and self.alive():
            run_wrk(int(min(8, max(1, end_of_load - time.monotonic()))), self.wrk_script, self.samples, f)
            if not self.alive():
                break
            fetch_document(f)
            between[cycle % len(between)]()
            cycle += 1
            fetch_document(f)
        if self.alive():
            self.udp_pause()
            self.faults_pause()
            self.check_flood(self.snapshot())
            self.counted_phase()
        quit_time = None
        if self.alive():
            # Load again, and Quit in the middle of it, while a client that
            # stopped reading holds the server's send (it comes first, so that
            # it has a slot before wrk takes them all) and nobody reads
            # standard output (what it left unread is not looked at).
            stopped = threading.Thread(target=stopped_reader, args=(STOPPED_READER_S,), daemon=True)
            stopped.start()
            time.sleep(0.5)
            self.udp_resume()
            self.fault_go.set()
            wrk = threading.Thread(target=run_wrk, args=(6, self.wrk_script, self.samples, f, True))
            wrk.start()
            time.sleep(0.5)
            self.program.run.stdout.pause()
            time.sleep(1.0)
            f.quitting = True
            if os.environ.get("KELVORA_SOAK_QUIT") == "term":
                self.program.run.send_signal(signal.SIGTERM)
            else:
                self.program.key(b"q")
            pressed = time.monotonic()
            if self.program.run.wait(15) is not None:
                quit_time = time.monotonic() - pressed
            else:
                f.problem("quit", "still running 15 s after Quit; ended with SIGKILL")
                self.program.run.kill()
            f.tried_one("Quit pressed under load")
            self.udp_go.clear()
            self.fault_go.clear()
            wrk.join()
        return self.finish(quit_time)

    def finish(self, quit_time):
        f = self.findings
        self.stop.set()
        self.udp_stop.set()
        self.udp_go.set()
        for p, _, _, _ in self.senders:
            p.join(10)
        self.program.run.kill()
        self.program.run.join_output(5)
        code = self.program.run.returncode
        if self.death and quit_time is None:
            f.problem("alive", "the program died after %.1f s with status %s" % self.death)
        elif quit_time is not None and code != 0:
            f.problem("alive", "the program ended with status %s after Quit" % code)
        if quit_time is not None and quit_time > QUIT_LIMIT_S:
            f.problem("quit", "shut-down took %.2f s after Quit, pressed while the server was sending to a "
                              "client that had stopped reading" % quit_time)
        stderr = self.program.stderr.decode(errors="replace")
        if stderr.strip():
            f.problem("alive", "standard error: %s" % stderr[-500:])
        for name in sorted(os.listdir(self.samples)):
            with open(os.path.join(self.samples, name), "rb") as fh:
                ok, why = xml_well_formed(fh.read())
            f.tried_one("bodies through xmllint")
            if not ok:
                f.problem("answers", "wrk sample %s: %s" % (name, why))
        self.check_memory()
        return self.report(quit_time)

    def check_memory(self):
        """Flat: after the first quarter of the run (the table fills, the
        allocator settles), the highest sample of the last third may exceed
        the highest of the middle part by at most 10 % or 4 MiB."""
        samples = [(t, kb) for t, kb in self.rss if t <= self.seconds]
        if len(samples) < 12:
            self.findings.problem("memory", "only %d memory samples" % len(samples))
            return
        span = samples[-1][0]
        middle = [kb for t, kb in samples if span / 4 <= t < span * 2 / 3]
        late = [kb for t, kb in samples if t >= span * 2 / 3]
        self.rss_summary = (samples[0][1], max(middle), max(late), max(kb for _, kb in samples))
        if max(late) > max(middle) + max(4096, max(middle) // 10):
            self.findings.problem("memory", "resident memory grew from %d kB to %d kB" % (max(middle), max(late)))

    def report(self, quit_time):
        f = self.findings
        sent, _ = self.sent()
        drops = netns.udp_in_errors()
        lines = self.program.line_counts()
        print("Kelvora soak: %d s, program pid %d, in its own network namespace" % (self.seconds, self.program.run.pid))
        print("Tried:")
        print("  datagrams at full rate from 2 senders: %d (%s)" % (
            sum(sent.values()), ", ".join("%s %d" % (k, sent[k]) for k in KINDS)))
        print("    the kernel dropped %d of them at the program's socket (it could not keep up)" % drops)
        print("  wrk, %d connections: %d runs, %d responses checked, %d time-outs; %d own /kml fetches"
              % (WRK_CONNECTIONS, f.tried["wrk runs"], f.tried["wrk responses checked"], f.tried["wrk time-outs"],
                 f.tried["own /kml fetches"]))
        print("  %d bodies through xmllint; %d requests answered in all (HandleRequest lines)"
              % (f.tried["bodies through xmllint"], lines["request"]))
        print("  fault clients: " + ", ".join("%s %d" % (k, f.tried["fault: " + k]) for k in FAULTS))
        print("  all 16 slots held %d times, by idle and slow-request connections; a slow reader of eight "
              "large documents %d times" % (f.tried["all 16 slots held"], f.tried["slow reader of large documents"]))
        print("  call floods %d (%d datagrams, new calls for one square at 500/s); standard output not read %d times"
              % (f.tried["call floods"], f.tried["call flood datagrams"], f.tried["stalled standard output"]))
        print("  Reset pressed %d times; %d counted datagrams; Quit pressed under load, standard output not read: %s"
              % (f.tried["Reset presses"], f.tried["counted datagrams"], "yes" if f.tried["Quit pressed under load"] else "no"))
        print("Held:")
        checks = [("alive", "the program never died"),
                  ("answers", "every /kml answer complete (Content-length = body) and well-formed"),
                  ("slots", "with every slot held by idle and slow-request connections, each further client is "
                            "served within 1 s; an unfinished request is closed 10 s after its first byte"),
                  ("slow", "beside a slow reader of large documents, others are served within 1 s, and it gets "
                           "every byte"),
                  ("flood", "during a call flood, ordinary decodes reach the table within 1 s, and the flooded "
                            "square fills with one line"),
                  ("stalled", "with standard output not read, /kml answers and a decode reaches the table within "
                              "1 s; read again, the dropped lines are counted"),
                  ("reset", "Reset empties the feed"),
                  ("counters", "the counters match what was sent"),
                  ("memory", "resident memory stays flat" + (
                      " (kB: start %d, middle peak %d, late peak %d, peak %d)" % self.rss_summary
                      if hasattr(self, "rss_summary") else "")),
                  ("quit", "shut-down within %.0f s of Quit%s" % (
                      QUIT_LIMIT_S, " (%.2f s)" % quit_time if quit_time is not None else "")),
                  ("soak", "the soak itself ran as planned")]
        failed = False
        for key, text in checks:
            problems = f.problems.get(key)
            print("  %s %s" % ("FAILED" if problems else "ok    ", text))
            if key == "counters":
                for note in self.notes:
                    print("           " + note)
            for p in problems or []:
                print("           - " + p)
            failed = failed or bool(problems)
        if quit_time is None and not f.problems.get("alive"):
            print("  FAILED Quit was never pressed")
            failed = True
        print("Result: %s" % ("FAILED" if failed else "every check held"))
        return 1 if failed else 0


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    program = sys.argv[1]
    seconds = int(sys.argv[2]) if len(sys.argv) > 2 else 180
    if seconds < 30:
        print("soak: at least 30 seconds", file=sys.stderr)
        return 2
    if netns.something_listens(HTTP_PORT):
        print("soak: something already listens on %s:%d; run inside a network namespace (scripts/soak.sh)"
              % (HOST, HTTP_PORT), file=sys.stderr)
        return 2
    return Soak(program, seconds).run()


if __name__ == "__main__":
    sys.exit(main())
