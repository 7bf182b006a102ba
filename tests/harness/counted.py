"""Waiting until the program has counted what a test sent: the one way a
whole-program test (or a Wine scenario, the browser tests' sender, the soak)
waits for datagrams to be taken in. Never a square appearing, a quiet period
or a sleep: every sender of the harness returns how many datagrams it sent,
and wait() polls the program's own counters until they reach that number.

    with datagrams.Sender() as udp:
        sent = udp.send_all(decodes)                  # how many went out
        done = counted.wait(sent, sender=udp)         # all counted, all handled
    results.check(done, "the %d datagrams are counted" % sent, str(done))
    body = web.fetch("/kml").body                     # holds every one of them

The counters (udpMessages, decodes, gridReports) start at 0 with the program
and only grow, so the numbers are totals since its start; a test that sent
things before passes since=counted.read(), read before it sends, or adds up.
udpMessages counts every datagram whose header is valid (magic, schema 2 or
3), whatever its type; udp_messages_in() says how many of a list those are,
for tests that also send broken ones. decodes= and grid_reports= wait for
those counters too.

The program counts a datagram as it begins to handle it, so the counters
alone leave the last one possibly still on its way into the table. wait()
therefore sends a fence after them: one datagram of a type no program uses
(counted in udpMessages alone, nothing else changes), and waits for it too.
The intake handles datagrams one after another, so once the fence is counted,
every datagram before it is in the table. A test that checks udpMessages
exactly adds the fences it sent (one a wait). The fence goes through
`sender` when given (the same socket as the datagrams, so it queues behind
them), else from a socket of its own to 127.0.0.1; fence=False leaves it out
where a datagram to 127.0.0.1 may go to another listener of the port.

read= takes the counters from elsewhere: any function that returns a Counts
or None, as from_status() makes one of a status text's values (the Windows
window, the terminal view).

The diagnostic lines of what was counted follow on standard output through
the program's queue of lines. written(output) waits for them: after wait(),
it asks for a target the program does not serve, whose own request line
queues behind every line before it, and waits for that line to be written.
Each read() and each written() leaves a request line of its own
(POLL_LINE, MARK_LINE); harness_lines() tells them apart.

    done = counted.wait(sent, sender=udp)
    counted.written(run.stdout.data)                  # every line of them is out
"""
import collections
import re
import struct
import sys
import time

from . import datagrams, texts, web

Counts = collections.namedtuple("Counts", "udp_messages decodes grid_reports")
NONE = Counts(0, 0, 0)
NAMES = {"udp_messages": "udpMessages", "decodes": "decodes", "grid_reports": "gridReports"}

# A message type that WSJT-X does not define and the program ignores.
FENCE_TYPE = 0x7FFFFFFF
FENCE = datagrams.header(FENCE_TYPE) + datagrams.utf8("kelvora-test-fence")

# The request lines that read() and written() leave on standard output.
POLL_TARGET = "/squares.geojson"
MARK_TARGET = "/kelvora-test-mark"
POLL_LINE = texts.REQUEST_LINE + POLL_TARGET.encode() + b",HTTP/1.1)"
MARK_LINE = texts.REQUEST_LINE + MARK_TARGET.encode() + b",HTTP/1.1)"

# The start of /squares.geojson: the three counters come first.
LEAD = re.compile(rb'\{"type":"FeatureCollection","udpMessages":(\d+),"decodes":(\d+),"gridReports":(\d+),')


def read(timeout=10.0):
    """The counters /squares.geojson shows now, or None when the program did
    not answer with them."""
    try:
        body = web.fetch(POLL_TARGET, timeout=timeout).body
    except OSError:
        return None
    m = LEAD.match(body)
    return Counts(*(int(v) for v in m.groups())) if m else None


def from_status(status):
    """The Counts of a status text's values (status.parse_status or
    status.lenient_status), or None for none."""
    return Counts(*status["counters"]) if status else None


def udp_messages_in(messages):
    """How many of `messages` (bytes each) the program counts in
    udpMessages: those of 12 bytes or more with WSJT-X's magic number and
    schema 2 or 3."""
    return sum(1 for m in messages if len(m) >= 12 and struct.unpack(">II", m[:8]) in
               ((datagrams.MAGIC, 2), (datagrams.MAGIC, 3)))


class Counted:
    """What wait() found: true when every counter reached its number; str()
    says what was read against what was wanted."""

    def __init__(self, done, counts, wanted):
        self.done, self.counts, self.wanted = done, counts, wanted

    def __bool__(self):
        return self.done

    def __str__(self):
        if self.counts is None:
            return "no counters read (the program did not answer)"
        return ", ".join("%s %d of %d" % (NAMES[name], getattr(self.counts, name), want)
                         for name, want in self.wanted._asdict().items() if want is not None)


def wait(udp_messages, decodes=None, grid_reports=None, since=None, seconds=30.0, program=None, fence=True,
         sender=None, read=read, poll=0.05):
    """Waits until the program has counted `udp_messages` datagrams (and, when
    given, `decodes` and `grid_reports`), more than the Counts `since` when
    given; with `fence`, also the fence sent here after them. Gives up after
    `seconds`, or at once when `program` (a program.Program) has ended.
    Returns a Counted: true when all were counted, with the counters last
    read."""
    base = since or NONE
    wanted = Counts(base.udp_messages + udp_messages + (1 if fence else 0),
                    None if decodes is None else base.decodes + decodes,
                    None if grid_reports is None else base.grid_reports + grid_reports)
    if fence:
        if sender is not None:
            sender.send(FENCE)
        else:
            datagrams.send(FENCE)
    deadline = time.monotonic() + seconds
    counts = None
    while True:
        counts = read() or counts
        if counts is not None and all(have >= want for have, want in zip(counts, wanted) if want is not None):
            return Counted(True, counts, wanted)
        if time.monotonic() >= deadline or (program is not None and not program.running()):
            return Counted(False, counts, wanted)
        time.sleep(poll)


def written(output, seconds=30.0, poll=0.05):
    """Whether every line the program had queued for standard output when
    this was called reached it within `seconds`; `output()` returns the bytes
    written so far (a Pump's data, a file read again)."""
    deadline = time.monotonic() + seconds
    before = output().count(MARK_LINE + b"\n")
    try:
        web.fetch(MARK_TARGET, timeout=seconds)
    except OSError:
        return False
    while output().count(MARK_LINE + b"\n") <= before:
        if time.monotonic() >= deadline:
            return False
        time.sleep(poll)
    return True


def harness_lines(lines):
    """`lines` (bytes each, no line end) without the request lines that
    read() and written() left."""
    return [line for line in lines if line not in (POLL_LINE, MARK_LINE)]


def main(argv):
    """The wait for scripts, with tests/ on PYTHONPATH:

        python3 -m harness.counted N [SECONDS]

    waits (and sends its fence) until the program on 127.0.0.1 has counted
    N datagrams since it started; exit code 0 when it did, 1 (saying what it
    read) when not within SECONDS (60)."""
    if len(argv) not in (2, 3) or not argv[1].isdigit():
        print("usage: python3 -m harness.counted N [SECONDS]", file=sys.stderr)
        return 2
    done = wait(int(argv[1]), seconds=float(argv[2]) if len(argv) == 3 else 60.0)
    if not done:
        print("not counted: %s" % done, file=sys.stderr)
    return 0 if done else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
