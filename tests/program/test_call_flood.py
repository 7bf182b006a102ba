#!/usr/bin/env python3
"""A flood of new calls for one square: a sender of 500 datagrams a second,
each with a call the square has not heard, for about 10 s, while ordinary
decodes of other squares come in. Each ordinary decode reaches the table
(the /kml document) within 1 s, the program's peak memory does not grow with
the flood, and SIGTERM ends it within 2 s.

Usage: test_call_flood.py PATH_TO_KELVORA. Runs in a network namespace of its
own (tests/program/in_netns.sh), so the fixed ports are free for it.
"""
import os
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import checks, counted, datagrams, fairness, program, texts, web  # noqa: E402

KELVORA = sys.argv[1]
FLOOD_RATE = 500       # datagrams a second
FLOOD_SECONDS = 10
# The queue of diagnostic lines (256 KiB) takes its pages as the flood fills
# it, and nothing else grows; with the calls text unbounded, this flood grew
# the peak by more than 1 MB.
PEAK_GROWTH_KB = 1024
PEAK_KB = 8 * 1024

results = checks.Checks()


def main():
    out = tempfile.TemporaryFile()
    run = program.start(KELVORA, stdout=out, stderr=program.DEVNULL)
    try:
        if not results.check(program.wait_for_port(program=run), "the program serves the feed"):
            return
        # The square fills first, then the flood goes on against a full square.
        with datagrams.Sender() as udp:
            sent = udp.send_all([datagrams.decode(b"CQ P%dRE FN42" % i) for i in range(200)])
            done = counted.wait(sent, sender=udp, program=run)
        results.check(done, "the program counts the %d decodes that fill the square" % sent, str(done))
        # The baseline: the full square and a feed built from it.
        web.fetch("/kml")
        before = run.memory_kb("VmHWM")

        flood = fairness.CallFlood("FN42", rate=FLOOD_RATE)
        late = []
        grids = [a + b + "05" for a in "ABCDEFGH" for b in "JKLM"]
        end = time.monotonic() + FLOOD_SECONDS
        with datagrams.Sender() as udp:
            for i, grid in enumerate(grids):
                if time.monotonic() > end:
                    break
                if fairness.time_to_table("K%dABC" % i, grid, sender=udp) is None:
                    late.append(grid)
                time.sleep(0.3)  # ordinary decodes spread over the flood
        flood.stop()
        results.check(not late, "every ordinary decode reaches the table within 1 s during the flood",
                      "late: %s" % late)

        results.check(b"<name>FN42</name>" in web.fetch("/kml").body, "the flooded square is still in the table")
        after = run.memory_kb("VmHWM")
        results.note("peak memory before the flood %d kB, after %d kB; %d datagrams sent"
                     % (before, after, flood.sent))
        if program.sanitized(KELVORA):
            results.skip("sanitizer build: peak memory not judged")
        else:
            results.check(after - before < PEAK_GROWTH_KB, "peak memory grows by less than %d kB during the flood "
                          "(%d to %d kB)" % (PEAK_GROWTH_KB, before, after))
            results.check(after < PEAK_KB, "peak memory stays under 8 MB (%d kB)" % after)

        code = run.stop(seconds=10)
        results.check(code == 0 and run.stop_seconds < 2.0 and not run.killed,
                      "SIGTERM ends the program within 2 s with exit code 0 (%.2f s, code %s)"
                      % (run.stop_seconds, code))

        out.seek(0)
        full_of_fn42 = (texts.CALLS_FULL_LINE % (b"FN42", b"")).split(b":")[0]
        full = [line for line in out.read().split(b"\n") if line.startswith(full_of_fn42)]
        results.equal(full, [texts.CALLS_FULL_LINE % (b"FN42", b"P100RE")],
                      "the full square gives one line, for its first call not added")
    finally:
        run.close()


if __name__ == "__main__":
    main()
    sys.exit(results.exit_code())
