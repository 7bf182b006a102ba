#!/usr/bin/env python3
"""Every hostile client, sender and reader at once, and the ordinary ones
served all the same:

- sixteen connections that take the slots, half asking nothing, half sending
  a request a byte at a time;
- a client owed twelve large documents (a table of 800 squares), reading them
  at about 1 MiB/s;
- a flood of new calls for one square, 500 datagrams a second;
- standard output a pipe that nobody reads.

Meanwhile, in each of three rounds, Google Earth's refresh of the feed and a
browser's (on a kept connection) are each answered with the whole document
within 1 s, and a real WSJT-X decode reaches the table within 1 s. The table
keeps every square it held, the program's peak resident memory stays under
8 MB, and SIGTERM, sent while all of it goes on, ends the program within 2 s.

Usage: test_all_at_once.py PATH_TO_KELVORA. Runs in a network namespace of
its own (tests/program/in_netns.sh), so the fixed ports are free for it.
"""
import os
import sys
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import checks, counted, datagrams, fairness, program, recordings, texts  # noqa: E402

KELVORA = sys.argv[1]
# 800 squares of 12 calls: a document of some 500 KB, so that the one the
# slow reader holds and the newest one fit the server's bound on the bodies
# it holds at once, and the slow reader is kept to the end.
SQUARES = 800
CALLS = 12
OWED = 12  # documents the slow reader asks for at once: some 6 s of reading
PEAK_KB = 8 * 1024
DEADLINE = fairness.SERVED_WITHIN

# The requests as the clients send them: Google Earth 7.3 refreshing a network
# link ("Keep-Alive" as it writes it, which the server does not take for the
# keep-alive line, so it answers and closes), and Firefox 115 asking for a
# kept connection.
GOOGLE_EARTH = (b"GET /kml HTTP/1.1\r\n"
                b"Accept: application/vnd.google-earth.kml+xml, application/vnd.google-earth.kmz, image/*, */*\r\n"
                b"Accept-Language: en-US, *\r\n"
                b"User-Agent: GoogleEarth/7.3.6.9345(Windows;Microsoft Windows (6.2.9200.0);en;kml:2.2;"
                b"client:Pro;type:default)\r\n"
                b"Host: 127.0.0.1:2280\r\nConnection: Keep-Alive\r\n\r\n")
BROWSER = (b"GET /kml HTTP/1.1\r\nHost: 127.0.0.1:2280\r\n"
           b"User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:109.0) Gecko/20100101 Firefox/115.0\r\n"
           b"Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
           b"Accept-Language: en-US,en;q=0.5\r\nAccept-Encoding: gzip, deflate, br\r\nConnection: keep-alive\r\n"
           b"Upgrade-Insecure-Requests: 1\r\n\r\n")

# Real decodes, one a round, each of a call from a square the table does not
# hold yet: (file of tests/data/wsjtx, call, grid).
REAL_DECODES = [("wsjtx261xvfb_0012_decode.bin", "W1AW", "FN31"),
                ("wsjtx261xvfb_0016_decode.bin", "KH6XYZ", "BL11"),
                ("wsjtx261xvfb_0066_decode.bin", "K9AN", "EN50")]
FLOODED = "FN42"
FLOOD_FILL = 250  # flood datagrams counted before the rounds: far more calls than a square keeps

results = checks.Checks()


def served(what, request, s=None):
    """One fetch as a client makes it: checked to be the whole document
    within the deadline. Returns the body and the connection, kept or not."""
    try:
        taken, status_line, body, s = fairness.kept_fetch(10, request, s)
    except OSError as e:
        results.check(False, "%s is answered" % what, "%s: %s" % (type(e).__name__, e))
        return None, None
    results.check(fairness.whole_document(status_line, body) and taken < DEADLINE,
                  "%s gets the whole document within %.0f s (%.3f s)" % (what, DEADLINE, taken),
                  fairness.web_detail(status_line, body))
    return body, s


def main():
    run = program.start(KELVORA)
    run.stdout.pause()  # nobody reads standard output, from the start
    hostile = []
    try:
        if not results.check(program.wait_for_port(program=run), "the program serves the feed"):
            return
        grids = fairness.fill_and_count(results, SQUARES, CALLS, program=run)
        if not grids:
            return

        reader = fairness.SlowReader(requests=OWED)
        hostile.append(reader)
        results.check(reader.first_byte.wait(10) and reader.data, "the slow reader's answer begins")
        hostile.append(fairness.SlotHolders())
        before = counted.read()
        hostile.append(fairness.CallFlood(FLOODED, rate=500))
        # The flood fills its square: the program has counted half a second of it.
        filled = counted.wait(FLOOD_FILL, since=before, fence=False, program=run)
        results.check(filled, "the program counts the flood's first %d datagrams" % FLOOD_FILL, str(filled))
        waiting = run.stdout.waiting()
        results.check(waiting >= 32768, "standard output is stalled (%d bytes unread in its pipe)" % waiting)

        browser = None
        with datagrams.Sender() as udp:
            for number, (name, call, grid) in enumerate(REAL_DECODES, 1):
                print("-- round %d" % number, flush=True)
                body, earth = served("Google Earth's refresh", GOOGLE_EARTH)
                if earth:
                    earth.close()
                if number == len(REAL_DECODES) and body is not None:
                    results.check(set(grids) <= fairness.squares_in(body),
                                  "the document still holds all %d squares of the table" % SQUARES)
                _, browser = served("the browser's request on its kept connection", BROWSER, browser)
                datagram = recordings.read(os.path.join(recordings.project_folder(), name))
                taken = fairness.time_to_table(call, grid, datagram, sender=udp)
                results.check(taken is not None, "the real decode %s (%s from %s) reaches the table within %.0f s%s"
                              % (name, call, grid, DEADLINE, " (%.3f s)" % taken if taken is not None else ""))
                time.sleep(0.5)  # the rounds spread over the slow reader's reading
        if browser:
            browser.close()

        results.check(not reader.done(), "the slow reader was still owed documents throughout")
        results.check(run.stdout.waiting() >= 32768, "standard output was still not read")
        peak = run.memory_kb("VmHWM")
        if program.sanitized(KELVORA):
            results.skip("sanitizer build: peak memory %s kB not judged" % peak)
        else:
            results.check(peak is not None and peak < PEAK_KB, "peak memory stays under 8 MB (%s kB)" % peak)

        code = run.stop(seconds=10)
        results.check(code == 0 and run.stop_seconds < 2.0 and not run.killed,
                      "SIGTERM, with all of it going on, ends the program within 2 s with exit code 0 "
                      "(%.2f s, code %s)" % (run.stop_seconds, code))
    finally:
        for one in hostile:
            if isinstance(one, fairness.SlowReader):
                one.join(1)
            elif isinstance(one, fairness.SlotHolders):
                one.close()
            else:
                one.stop()
        run.close()
        if results.failures and run.stderr is not None:
            print("---- standard error\n" + run.stderr.data()[-2000:].decode(errors="replace"))


if __name__ == "__main__":
    main()
    sys.exit(results.exit_code())
