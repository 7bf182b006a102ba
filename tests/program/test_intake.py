#!/usr/bin/env python3
"""The intake of the whole program: datagrams sent to UDP 2237 of a running
Kelvora and the lines it writes to standard output, and the start with port
2237 held by another program.

Usage: test_intake.py PATH_TO_KELVORA. Runs in a network namespace of its own
(tests/program/in_netns.sh), so the fixed ports are free for it.
"""
import os
import re
import socket
import struct
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import checks, counted, datagrams, program, recordings, texts  # noqa: E402

KELVORA = sys.argv[1]
DATA = recordings.project_folder()

# The lines of the receiver and the Decode reader; anything else on standard
# output (the square table's, the feed's) is not looked at.
INTAKE_LINE = re.compile(r"^(%s-?\d+ bytes|%s[0-9A-F]{8}|%s[0-9A-F]{8}|%s|%s.*|\S*%s[A-Z]{2}[0-9]{2})$" % (
    re.escape(texts.SHORT_LINE.decode()), re.escape(texts.MAGIC_LINE.decode()),
    re.escape(texts.PROTOCOL_LINE.decode()), re.escape(texts.RECEIVE_ERROR), re.escape(texts.DROPPED_LINE.decode()),
    re.escape(texts.REPORT_MARK.decode())))

results = checks.Checks()
check = results.check


def decode(text, mode=b"~"):
    """A Decode whose fixed fields (New, Time, snr, dt, df) are all zero."""
    return datagrams.decode(text, mode=mode, new=False, time_ms=0, snr=0, dt=0.0, df=0)


def by_the_rule(text):
    """The line a Decode text gives, or None: the analysis rule written out on
    its own (annotation tail dropped, split at single spaces, last word a grid
    with fields A to R, the word before it the call, or the word before a
    contest reply's single "R")."""
    match = re.search(rb"( {2,})([^ ]{1,2}(?: [^ ]{1,2})*)$", text)
    if match and len(match.group(2)) <= 5:
        text = text[:match.start()]
    if len(text) < 2:
        return None
    words = (text[:1] + text[1:].replace(b" ", b"\0")).split(b"\0")
    if len(words) < 3:
        return None
    call, last = words[-2], words[-1]
    if call == b"R" and words[-3]:
        call = words[-3]  # a contest reply: "Q1AAA Q2BBB R EN37"
    if call.startswith(b"<"):
        return None
    if re.fullmatch(rb"[A-R]{2}[0-9]{2}", last) and last != b"RR73":
        return call.decode("latin-1") + " from " + last.decode("latin-1")
    return None


def intake_lines(run):
    lines = run.stdout.data().decode("latin-1").split("\n")
    return [line for line in lines if INTAKE_LINE.match(line)]


def sent_and_written(run, messages):
    """Sends each datagram, a little apart so the receive queue stays short,
    then waits until the program has counted every one with a valid header
    and written their lines; returns the intake's lines."""
    with datagrams.Sender() as sender:
        sender.send_all(messages, every=1, pause=0.002)
        done = counted.wait(counted.udp_messages_in(messages), sender=sender, program=run)
    check(done, "the program counts the datagrams with a valid header", str(done))
    check(counted.written(run.stdout.data), "and writes their lines")
    return intake_lines(run)


def started():
    """The program, standard input not a terminal, once it serves: the HTTP
    server starts after the intake socket is bound, so datagrams to 2237 are
    then queued for the receiver. None when it never served."""
    run = program.start(KELVORA)
    if program.wait_for_port(seconds=20, program=run):
        return run
    run.stop()
    return None


def test_bad_datagrams():
    run = started()
    if not check(run is not None, "bad datagrams: the program starts"):
        return
    sent = [datagrams.header(0)[:11], b"", struct.pack(">III", 0xDACBBCAD, 2, 2), datagrams.header(2, schema=4),
            datagrams.header(2), datagrams.header(1, schema=3),
            decode(b"CQ Q1AAA FN42")]  # the loop lives on after all of them
    expected = ["got only 11 bytes", "got only 0 bytes", "invalid magic: DACBBCAD",
                "invalid protocol: 00000004", "Decode dropped: body of 0 bytes too short for its Id",
                "Q1AAA from FN42"]
    lines = sent_and_written(run, sent)
    code = run.stop()
    check(lines == expected, "bad datagrams: one line each, the loop living on",
          "lines %r, expected %r" % (lines, expected))
    check(code == 0, "bad datagrams: exit code 0 after SIGTERM", "got %r" % code)


def test_real_decodes():
    rows = recordings.manifest(DATA)
    expected = [line for _, kind, text in rows if kind == 2 for line in [by_the_rule(text)] if line]
    check(len(expected) > 20, "real decodes: more than 20 reports in the manifest", "only %d" % len(expected))
    run = started()
    if not check(run is not None, "real decodes: the program starts"):
        return
    lines = sent_and_written(run, [recordings.read(os.path.join(DATA, name)) for name, _, _ in rows])
    code = run.stop()
    check(lines == expected, "real decodes: the %d report lines, in order" % len(expected),
          "lines\n%s\nexpected\n%s" % ("\n".join(lines), "\n".join(expected)))
    check(code == 0, "real decodes: exit code 0 after SIGTERM", "got %r" % code)


def test_port_held():
    holder = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)  # no address reuse
    holder.bind(("0.0.0.0", texts.UDP_PORT))
    try:
        run = program.start(KELVORA)
        code = run.wait(20)
        run.stop()
        check(code == 0, "port held: exit code 0", "got %r" % code)
        # The specified line, then the reason on a line of its own.
        check(re.fullmatch(re.escape(texts.BIND_LINE.encode()) + rb"\nbind 0\.0\.0\.0:2237: [^\n]+\n",
                           run.stdout.data()) is not None,
              "port held: the bind line, then the system's reason, on stdout", "stdout %r" % run.stdout.data())
        check(run.stderr.data() == b"", "port held: nothing on stderr", "stderr %r" % run.stderr.data())
        # The holder is left as it was: it still gets what is sent to 2237.
        datagrams.send(b"still mine")
        holder.settimeout(2)
        check(holder.recv(64) == b"still mine", "port held: the holder still gets its datagrams")
        # Nothing was left listening.
        with socket.socket() as probe:
            check(probe.connect_ex((texts.HOST, texts.HTTP_PORT)) != 0, "port held: nothing listens on 2280")
    finally:
        holder.close()


def main():
    if not os.access(KELVORA, os.X_OK):
        print("no program at", KELVORA)
        return 1
    test_bad_datagrams()
    test_real_decodes()
    test_port_held()
    return results.exit_code()


if __name__ == "__main__":
    sys.exit(main())
