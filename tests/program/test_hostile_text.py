#!/usr/bin/env python3
"""Text from the network in the diagnostic lines, with standard output
redirected to a file: calls with escape sequences, CR, LF, other control bytes
and DEL sent in datagrams, and request targets and versions with such bytes
sent over HTTP, and C1 control characters (U+0080 to U+009F, in UTF-8 and as
lone bytes) in calls and in a version. Every line of the file is its specified
text with '?' for each control character of what came from the network, and no
byte below 0x20 but the line end, nor 0x7F, nor a C1 character in UTF-8, is in
the file at all.

Usage: test_hostile_text.py PATH_TO_KELVORA. Runs in a network namespace of
its own (tests/program/in_netns.sh), so the fixed ports are free for it.
"""
import os
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import checks, counted, datagrams, program, texts, web  # noqa: E402

KELVORA = sys.argv[1]

results = checks.Checks()


def masked(data):
    """`data` with each control byte written as '?', as every line shows
    text from the network."""
    return bytes(b if 0x20 <= b != 0x7F else 0x3F for b in data)


# Calls as a hostile sender puts them before the grid FN42.
CALLS = [
    b"\x1b[2J\x1b[HQ1AAA",        # clear the screen, cursor home
    b"\x1b]0;owned\x07Q2BBB",     # retitle the window
    b"\x1b[8mQ3CCC",              # hidden text
    b"Q9ZZZ\rQ4DDD",              # a CR that lets the end of the line overwrite its start
    b"Q5\nsq",                    # a LF that starts a forged line
    b"\x01\x02\x08\x0b\x0c\x1f\x7fQ6",
]

# Calls with C1 controls (U+009B, CSI, is ESC [ to some terminals), in UTF-8
# and as a lone byte, each with the text its line must show: one '?' for each
# control character; other text above ASCII kept.
C1_CALLS = [
    (b"\xc2\x9b2J\xc2\x9bHQ8GGG", b"?2J?HQ8GGG"),
    (b"Q8HHH\x9b" b"0m", b"Q8HHH?0m"),
    (b"\xc2\x80Q8J\xc3\xa9\xc2\x9f", b"?Q8J\xc3\xa9?"),
]

# Request lines (target and version) as a hostile client sends them; the
# target may hold any byte from 0x21 to 0x7F, the version anything but CR LF.
REQUESTS = [
    (b"/k\x7fml", b"HTTP/1.1"),
    (b"/kml", b"HTTP/1.1\x1b[2J\rforged\nX\t\x7f"),
    (b"/x", b"HTTP/1.0\r"),
]
C1_VERSION = (b"HTTP/1.1\xc2\x9b2J", b"HTTP/1.1?2J")


def read_all(f):
    f.seek(0)
    return f.read()


def main():
    out = tempfile.TemporaryFile()
    run = program.start(KELVORA, stdout=out, stderr=program.DEVNULL)
    expected = []
    try:
        if not results.check(program.wait_for_port(program=run), "the program serves the feed"):
            return
        with datagrams.Sender() as udp:
            sent = 0
            for call in CALLS:
                sent += udp.send(datagrams.decode(b"CQ " + call + b" FN42"))
                expected.append(texts.REPORT_LINE % (masked(call), b"FN42"))
            for call, shown in C1_CALLS:
                sent += udp.send(datagrams.decode(b"CQ " + call + b" FN42"))
                expected.append(texts.REPORT_LINE % (shown, b"FN42"))
            # A call held by the square comes back in the refresh line.
            sent += udp.send(datagrams.decode(b"Q7EEE Q5\nsq RR73"))
            expected.append(texts.REFRESH_LINE % (b"FN42", masked(b"Q5\nsq")))
            done = counted.wait(sent, sender=udp, program=run)
        results.check(done, "the program counts the %d datagrams" % sent, str(done))
        for url, version in REQUESTS:
            with web.connect(5) as c:
                c.sendall(b"GET " + url + b" " + version + b"\r\n\r\n")
                answer, _ = web.read_until_closed(c, time.monotonic() + 5)
            results.check(answer.startswith(version + b" "), "the answer to %r echoes its version" % url)
            expected.append(texts.REQUEST_LINE + masked(url) + b"," + masked(version) + b")")
        with web.connect(5) as c:
            c.sendall(b"GET /x " + C1_VERSION[0] + b"\r\n\r\n")
            web.read_until_closed(c, time.monotonic() + 5)
        expected.append(texts.REQUEST_LINE + b"/x," + C1_VERSION[1] + b")")
        results.check(counted.written(lambda: read_all(out)), "every line is written out")
        results.equal(run.stop(seconds=10), 0, "SIGTERM ends the program with exit code 0")
    finally:
        run.close()
    out.seek(0)
    text = out.read()
    results.check(text.endswith(b"\n"), "the output ends with a line end")
    stray = sorted({b for b in text if (b < 0x20 and b != 0x0A) or b == 0x7F})
    results.check(not stray, "no control byte but the line end in the output", "found %r" % stray)
    c1 = [text[i:i + 2] for i in range(len(text) - 1) if text[i] == 0xC2 and 0x80 <= text[i + 1] <= 0x9F]
    results.check(not c1, "no C1 control character in the output", "found %r" % c1)
    lines = counted.harness_lines(texts.without_log_lines(text).split(b"\n")[:-1])
    results.check(sorted(lines) == sorted(expected), "every line is its text with '?' for each control byte",
                  "lines\n%s\nexpected\n%s" % (b"\n".join(lines).decode("latin-1"),
                                                 b"\n".join(expected).decode("latin-1")))


if __name__ == "__main__":
    main()
    sys.exit(results.exit_code())
