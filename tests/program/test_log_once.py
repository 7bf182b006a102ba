#!/usr/bin/env python3
"""A QSO counted once, seen from outside: the program started with a WSJT-X
log in a temporary HOME (XDG_DATA_HOME) that holds one QSO, then WSJT-X
2.6.1's own QSO Logged and Logged ADIF of another QSO sent to it, then that
QSO's record (as WSJT-X wrote it) appended to the watched wsjtx_log.adi.

Runs inside a network namespace of its own (tests/program/in_netns.sh), so the
program's fixed ports 2237 and 2280 are free. argv[1] is the kelvora binary.

- The two messages of the QSO make log.qsos grow by one and give one
  "logged ..." line; the record appended to the file, once read, adds
  nothing: log.qsos has grown by one in all.
- A new start, which reads only the file, shows the same log counters as
  the evening before it.
"""
import os
import shutil
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import checks, counted, datagrams, program, recordings, web  # noqa: E402
from harness.checks import abbreviate  # noqa: E402

KELVORA = sys.argv[1]
results = checks.Checks()
check = results.check

MORE = os.path.join(os.path.dirname(recordings.project_folder()), "wsjtx-more")
LOGGED_LINE = b"logged G4ZPQ on 20m in IO91\n"


def capture(name):
    return recordings.read(os.path.join(MORE, name))


def log_lines():
    """WSJT-X's own wsjtx_log.adi of five QSOs, as lines: its header is the
    first six, G4ZPQ's record the seventh, JA1ZKM's the eighth."""
    with open(os.path.join(MORE, "wsjtx_log.adi"), "rb") as f:
        return f.read().splitlines(keepends=True)


def log_of(document):
    return (document or {}).get("log", {})


def start(env):
    kelvora = program.start([KELVORA], env=env)
    check(program.wait_for_port(program=kelvora), "the program serves the feed")
    return kelvora


def read_log(kelvora, records):
    """/squares.geojson's log counters once the program has read its one
    log file of `records` QSOs (its "log ...: N QSOs" line written)."""
    line = b"wsjtx_log.adi: %d QSOs, 0 skipped\n" % records
    read = kelvora.stdout.wait_for(lambda out: line in out, 30.0)
    check(read, "the log file is read", abbreviate(kelvora.stdout.data()[-400:]))
    return log_of(web.geojson(check))


def main(folder):
    lines = log_lines()
    home = os.path.join(folder, "home")
    data = os.path.join(home, "data")
    os.makedirs(os.path.join(data, "WSJT-X"))
    path = os.path.join(data, "WSJT-X", "wsjtx_log.adi")
    with open(path, "wb") as f:
        f.write(b"".join(lines[:6]) + lines[7])
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=data)

    kelvora = start(env)
    try:
        before = read_log(kelvora, 1)
        check(before.get("qsos") == 1, "the log holds one QSO", abbreviate(before))

        # WSJT-X 2.6.1 logs G4ZPQ: its QSO Logged, then its Logged ADIF.
        since = counted.read()
        with datagrams.Sender() as udp:
            sent = udp.send_all([capture("qso1_g4zpq_20m_qsologged.bin"), capture("qso1_g4zpq_20m_loggedadif.bin")])
            done = counted.wait(sent, since=since, sender=udp)
        check(done, "the program counts both messages", str(done))
        live = log_of(web.geojson(check))
        check(live.get("qsos") == 2, "the QSO's two messages count one QSO", abbreviate(live))
        check(counted.written(kelvora.stdout.data), "the lines written")
        said = kelvora.stdout.data().count(LOGGED_LINE)
        check(said == 1, f"one line {LOGGED_LINE!r} ({said})", abbreviate(kelvora.stdout.data()[-400:]))

        # WSJT-X writes the QSO into its log file: read again (the program
        # looks every 10 s), it is the same QSO.
        with open(path, "ab") as f:
            f.write(lines[6])
        grown = kelvora.stdout.wait_for(lambda out: b"wsjtx_log.adi: 1 QSOs added, 0 skipped\n" in out, 30.0)
        check(grown, "the file's new end is read", abbreviate(kelvora.stdout.data()[-400:]))
        evening = log_of(web.geojson(check))
        check(evening.get("qsos") == before.get("qsos", 0) + 1,
              "log.qsos has grown by one in all: the QSO Logged, its Logged ADIF and the file's record are one QSO",
              abbreviate(evening))
        check(kelvora.stop() == 0, "SIGTERM ends the program with 0")
    finally:
        kelvora.close()

    kelvora = start(env)
    try:
        restarted = read_log(kelvora, 2)
        check(restarted == evening, "after a new start, which reads only the file, the log's counters are the same",
              abbreviate((restarted, evening)))
        check(kelvora.stop() == 0, "SIGTERM ends the program with 0")
    finally:
        kelvora.close()


folder = tempfile.mkdtemp(prefix="kelvora-log-once-")
try:
    main(folder)
finally:
    shutil.rmtree(folder, ignore_errors=True)
sys.exit(results.exit_code())
