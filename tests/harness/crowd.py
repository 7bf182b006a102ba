"""A crowd that would keep every slot of the server busy: connections that
pipeline many requests and read the answers slowly, or not at all, renewed
now and then; the ordinary clients that must be answered beside them within
a second; and the program's memory sampled meanwhile. Used by the
whole-program tests of the slots (tests/program/test_crowd_*.py) and the Wine
scenarios (tests/wine/e2e.py), which run the same checks on the same numbers.
"""
import socket
import threading
import time

from . import checks, counted, datagrams, fairness, program, texts, web

HOST_LINE = b"Host: %s:%d\r\n" % (texts.HOST.encode(), texts.HTTP_PORT)
SQUARES = 1000
CALLS = 12          # a feed of about 620 KB and a GeoJSON of about 900 KB
PIPELINED = 40      # requests each crowd connection sends at once
MEMORY_LIMIT_KB = 12000  # the program's peak resident memory stays below 12 MB
PATHS = ("/squares.geojson", "/kml")


def fill_table(squares=SQUARES, calls=CALLS, seconds=60, sender=None):
    """Fills the table with `squares` squares of `calls` calls each and waits
    until the program has counted every datagram sent (counted.wait). Returns
    the grids, or None when it had not within `seconds`."""
    if sender is None:
        with datagrams.Sender() as udp:
            return fill_table(squares, calls, seconds, udp)
    before = counted.read()
    sent = fairness.fill_table(squares, calls, sender)
    done = counted.wait(sent, since=before, sender=sender, seconds=seconds)
    return fairness.grids(squares) if done else None


def memory_of(run):
    """What a MemorySampler reads of `run` (a program.Program): its memory
    figures, or None for a sanitizer build, whose shadow memory and records
    say nothing of the program's own."""
    return None if program.sanitized(run.process.args[0]) else run.memory_kb


class MemorySampler:
    """Samples the program's resident memory (VmRSS) every 50 ms on a thread
    of its own until stop(); `peak_kb` is the highest sample, and stop()
    returns VmHWM, the highest the system saw. With `memory_kb` None (the
    program under Wine, whose loader's share no limit of ours describes)
    nothing is sampled."""

    def __init__(self, memory_kb):
        self.memory_kb = memory_kb  # field -> kB, or None once gone
        self.peak_kb = 0
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        if self.memory_kb is None:
            return
        while not self.stopping.wait(0.05):
            now = self.memory_kb("VmRSS")
            if now:
                self.peak_kb = max(self.peak_kb, now)

    def stop(self):
        self.stopping.set()
        self.thread.join(5)
        return self.memory_kb("VmHWM") or 0 if self.memory_kb else 0


class NonReaders:
    """`count` connections that each send `requests` pipelined requests and
    never read; every `renew` seconds all of them are closed and opened
    again, on a thread of its own, until close(). `rounds` counts the
    renewals done."""

    def __init__(self, count=texts.SLOTS, renew=5.5, requests=PIPELINED):
        self.count = count
        self.requests = requests
        self.rounds = 0
        self.sockets = []
        self.stopping = threading.Event()
        self._open()
        self.thread = threading.Thread(target=self._renew, args=(renew,), daemon=True)
        self.thread.start()

    def _open(self):
        for i in range(self.count):
            try:
                s = web.connect(5, receive_buffer=4096)
                path = PATHS[i % len(PATHS)]
                s.sendall(fairness.request(path) * self.requests)
                self.sockets.append(s)
            except OSError:
                pass  # refused or reset: the next round tries again

    def _renew(self, renew):
        while not self.stopping.wait(renew):
            for s in self.sockets:
                s.close()
            self.sockets = []
            self._open()
            self.rounds += 1

    def close(self):
        self.stopping.set()
        self.thread.join(10)
        for s in self.sockets:
            s.close()


def whole(answer):
    """Whether `answer` is a 200 with every body byte its Content-length announces."""
    if answer is None or answer.status != 200:
        return False
    length = None
    for line in answer.header.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":", 1)[1])
    return length is not None and len(answer.body) == length


def check_newcomers(results, what, rounds=3):
    """Google Earth's request (/kml) and a browser's (/squares.geojson), each
    on a connection of its own, `rounds` times: each gets its whole answer
    within a second."""
    for i in range(rounds):
        for path, client in (("/kml", "Google Earth's request"), ("/squares.geojson", "a browser's request")):
            taken, answer = fairness.timed_fetch(path, timeout=10)
            results.check(whole(answer) and taken < fairness.SERVED_WITHIN,
                          "%s (%d of %d) gets its whole answer within %.0f s %s (%.3f s)"
                          % (client, i + 1, rounds, fairness.SERVED_WITHIN, what, taken),
                          "no answer" if answer is None else "status %s, %d body bytes"
                          % (answer.status, len(answer.body)))


def check_memory(results, sampler, what):
    """The program's peak resident memory stayed under MEMORY_LIMIT_KB."""
    if sampler.memory_kb is None:
        sampler.stop()
        results.skip("memory not judged %s: a sanitizer build, or the program under Wine" % what)
        return
    peak = max(sampler.stop(), sampler.peak_kb)
    results.check(0 < peak < MEMORY_LIMIT_KB, "memory stays under %d kB %s (peak %d kB, sampled %d kB)"
                  % (MEMORY_LIMIT_KB, what, peak, sampler.peak_kb))


def check_slow_pipeliners(results, memory_kb, rate, flood_sender=None):
    """Sixteen connections, half asking for the GeoJSON and half for the feed,
    each pipelining PIPELINED requests and reading at `rate` bytes per
    second, while the table keeps changing (a call flood on one square):
    newcomers are answered within a second, the crowd gets answers too, and
    memory stays bounded."""
    sampler = MemorySampler(memory_kb)
    flood = fairness.CallFlood(grid=fairness.grid(0), rate=20, length=8, sender=flood_sender)
    readers = [fairness.SlowReader(PIPELINED, rate, PATHS[i % len(PATHS)]) for i in range(texts.SLOTS)]
    try:
        results.check(all(r.first_byte.wait(10) for r in readers), "every slow reader's first answer begins")
        check_newcomers(results, "beside sixteen readers pipelining at %d KiB/s" % (rate >> 10))
        # A whole answer takes a slow reader a few seconds.
        deadline = time.monotonic() + 20
        answered = 0
        while answered == 0 and time.monotonic() < deadline:
            answered = sum(len(web.split_responses(r.data)[0]) for r in readers)
            time.sleep(0.1)
        results.check(answered > 0, "the slow readers are answered too (%d whole answers)" % answered)
    finally:
        flood.stop()
        for r in readers:
            r.close()
    check_memory(results, sampler, "with sixteen readers pipelining at %d KiB/s" % (rate >> 10))


def check_renewed_non_readers(results, memory_kb, renew=5.5, seconds=12.0):
    """Sixteen connections that pipeline requests and never read, all renewed
    every `renew` seconds: for `seconds` newcomers are answered within a
    second each, and memory stays bounded."""
    sampler = MemorySampler(memory_kb)
    crowd = NonReaders(renew=renew)
    try:
        started = time.monotonic()
        rounds = 0
        while time.monotonic() - started < seconds:
            rounds += 1
            check_newcomers(results, "beside sixteen renewed non-readers (round %d)" % rounds, rounds=1)
            time.sleep(0.25)
        results.check(crowd.rounds >= 1, "the non-readers were renewed (%d times)" % crowd.rounds)
    finally:
        crowd.close()
    check_memory(results, sampler, "with sixteen renewed non-readers")


def run_case(binary, case, fill=True):
    """Starts `binary`, fills its table when `fill`, runs case(results, run)
    and returns the exit code of the checks."""
    results = checks.Checks()
    run = program.start(binary)
    try:
        if not results.check(program.wait_for_port(program=run), "the program serves the feed"):
            return results.exit_code()
        if fill and not results.check(fill_table() is not None,
                                      "the program counts every datagram of %d squares of %d calls"
                                      % (SQUARES, CALLS)):
            return results.exit_code()
        case(results, run)
        results.check(program.wait_for_port(program=run, seconds=5), "the program still serves afterwards")
    finally:
        run.close()
        if results.failures and run.stdout is not None:
            print("---- program output (end)\n" + run.stdout.data()[-3000:].decode(errors="replace"))
    return results.exit_code()


def pipelining_main(argv, rate):
    """The whole-program test of sixteen slow pipelining readers at `rate`
    bytes per second (tests/program/test_crowd_pipelining_*.py, one rate a
    file so that ctest runs them side by side): argv[1] is the kelvora
    binary; returns the exit code."""
    return run_case(argv[1], lambda results, run: check_slow_pipeliners(results, memory_of(run), rate))


def exchange(data, seconds=5.0):
    """Sends `data` on a connection of its own and reads until the server
    closes it (or `seconds` pass): (the whole responses, the bytes left over,
    how it ended)."""
    s = web.connect(seconds)
    try:
        s.sendall(data)
        got, ended = web.read_until_closed(s, time.monotonic() + seconds)
    finally:
        s.close()
    responses, rest = web.split_responses(got)
    return responses, rest, ended
