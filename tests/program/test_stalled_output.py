#!/usr/bin/env python3
"""Standard output a pipe that nobody reads (`kelvora | less` left paused, a
stuck log collector): /kml still answers within 1 s, a decode still reaches
the table within 1 s, and SIGTERM still ends the program within 2 s; once the
pipe is read again, the line that counts the dropped lines follows.

Usage: test_stalled_output.py PATH_TO_KELVORA. Runs in a network namespace of
its own (tests/program/in_netns.sh), so the fixed ports are free for it.
"""
import os
import re
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import checks, counted, datagrams, fairness, program, texts  # noqa: E402

KELVORA = sys.argv[1]
SQUARES = 300
GRID = rb"[A-Z]{2}\d\d"

results = checks.Checks()


def line_pattern(form, *parts):
    """A line of `form` (one of texts' %-formats) with `parts` (regular
    expressions) in its places."""
    return re.escape(form).replace(b"%d", b"%s") % parts


# Every line the program may write in these runs.
EXPECTED_LINE = re.compile(b"^(" + b"|".join([
    line_pattern(texts.REPORT_LINE, b"Q1STALL", GRID),
    line_pattern(texts.REFRESH_LINE, GRID, b"Q1STALL"),
    line_pattern(texts.REPORT_LINE, b"K1NEW", b"EM10"),
    line_pattern(texts.REPORT_LINE, b"K2LAST", b"EN37"),
    line_pattern(texts.LINES_DROPPED_LINE, rb"\d+"),
    re.escape(texts.REQUEST_LINE) + rb"/kml,HTTP/1\.[01]\)",
]) + b")$")


def grid(i):
    return b"%c%c%d%d" % (65 + i // 100 % 18, 65 + i // 10 % 10, i % 10, 0)


def start_stalled():
    """The program with its standard output a pipe nobody reads, filled far
    past what the pipe and the program's queue of lines hold: 300 squares
    hold one call, and each refresh of that call writes 300 lines. None when
    it did not start."""
    run = program.start(KELVORA, stderr=program.DEVNULL)
    run.stdout.pause()
    if not results.check(program.wait_for_port(program=run), "the program serves the feed"):
        run.close()
        return None
    with datagrams.Sender() as udp:
        sent = udp.send_all([datagrams.decode(b"CQ Q1STALL " + grid(i)) for i in range(SQUARES)])
        sent += udp.send_all([datagrams.decode(b"Q9ZZZ Q1STALL RR73")] * 200, every=1, pause=0.005)
        done = counted.wait(sent, sender=udp, program=run)
    results.check(done, "the program counts the %d decodes" % sent, str(done))
    waiting = run.stdout.waiting()
    results.check(waiting >= 40000, "standard output stalls: the pipe holds %d bytes unread" % waiting)
    return run


def answers_while_stalled(what):
    taken, answer = fairness.timed_fetch(timeout=5)
    results.check(answer is not None and answer.status == 200 and taken < fairness.SERVED_WITHIN,
                  "%s: /kml answers within 1 s (%.2f s)" % (what, taken))
    results.check(fairness.time_to_table("K1NEW", "EM10") is not None,
                  "%s: a decode reaches the table within 1 s" % what)


def terminate(run, what):
    code = run.stop(seconds=10)
    results.check(code == 0 and run.stop_seconds < 2.0 and not run.killed,
                  "%s: SIGTERM ends the program within 2 s with exit code 0 (%.2f s, code %s)"
                  % (what, run.stop_seconds, code))


def test_quit_while_stalled():
    run = start_stalled()
    if run is None:
        return
    try:
        answers_while_stalled("stalled")
        terminate(run, "stalled")
    finally:
        run.stdout.stop()
        run.close()


def test_reading_again_tells_what_was_dropped():
    run = start_stalled()
    if run is None:
        return
    try:
        answers_while_stalled("before reading")
        run.stdout.resume()
        run.stdout.wait_for(fairness.dropped_lines, 5)
        dropped = fairness.dropped_lines(run.stdout.data())
        results.check(dropped and dropped[0] > 0, "read again, a line counts the dropped lines (%r)" % dropped[:3])
        last = texts.REPORT_LINE % (b"K2LAST", b"EN37") + b"\n"
        datagrams.send(datagrams.decode(b"CQ K2LAST EN37"))
        results.check(run.stdout.wait_for(lambda data: last in data, 5), "a line written after the stall arrives")
        terminate(run, "reading again")
        lines = texts.without_log_lines(run.stdout.data()).split(b"\n")
        results.check(lines[-1] == b"", "the output ends with a whole line")
        bad = [line for line in lines[:-1] if not EXPECTED_LINE.match(line)]
        results.check(not bad, "every line is whole and one the program writes", checks.abbreviate(bad[:3]))
    finally:
        run.close()


if __name__ == "__main__":
    test_quit_while_stalled()
    test_reading_again_tells_what_was_dropped()
    sys.exit(results.exit_code())
