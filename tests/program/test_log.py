#!/usr/bin/env python3
"""The operator's log seen from outside: the program started with a WSJT-X log
in a temporary HOME (XDG_DATA_HOME) and a LoTW export on its command line,
fed a Status and Decodes on 20 m, then the QSOs and a WSPR spot WSJT-X 2.6.1
sent itself.

Runs inside a network namespace of its own (tests/program/in_netns.sh), so the
program's fixed ports 2237 and 2280 are free. argv[1] is the kelvora binary.

- The log holds FN42 worked on 20 m, JO65 on 40 m and a broken record; the
  export confirms FN42 on 20 m. /squares.geojson gives each square heard its
  workedBands and confirmedBands and each call its callsWorked ("band",
  "other", null) exactly, and log.skipped is 1.
- A Logged ADIF and a QSO Logged sent live mark their squares worked within
  a second (waited for on the log's counters).
- A WSPR spot from a file opened in WSJT-X (only the audio offset in its
  Frequency) is in /kml and in the GeoJSON on the band of its Status.
- A second run with a 1 GB file of junk on the command line (sparse, deleted
  after) serves /kml within a second of its start, reads the file to its end
  and stays under 10 MB (VmHWM).
"""
import os
import shutil
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import checks, counted, datagrams, program, recordings, web  # noqa: E402
from harness.checks import abbreviate  # noqa: E402

KELVORA = sys.argv[1]
results = checks.Checks()
check = results.check

MORE = os.path.join(os.path.dirname(recordings.project_folder()), "wsjtx-more")
# What an operator expects: within a second. A sanitizer's build runs several
# times slower, and its start-up with it, so it gets five.
WITHIN = 5.0 if program.sanitized(KELVORA) else 1.0


def capture(name):
    return recordings.read(os.path.join(MORE, name))


def field(name, value):
    return "<%s:%d>%s" % (name, len(value.encode("latin-1")), value)


WSJTX_LOG = ("ADIF Export\n<adif_ver:5>3.1.1\n<programid:6>WSJT-X\n<eoh>\n" +
             " ".join([field("call", "Q1AAA"), field("gridsquare", "FN42"), field("band", "20m")]) + " <eor>\n" +
             " ".join([field("call", "Q2BBB"), field("gridsquare", "JO65ab"), field("freq", "7.075500")]) + " <eor>\n" +
             "<call:5>Q9ZZZ <gridsquare:4>PM95 <band:x>20m <eor>\n")
LOTW_EXPORT = ("ARRL Logbook of the World Status Report\n<PROGRAMID:4>LoTW\n<eoh>\n" +
               "\n".join([field("CALL", "Q1AAA"), field("BAND", "20M"), field("GRIDSQUARE", "FN42"),
                          field("QSL_RCVD", "Y")]) + "\n<eor>\n")

DECODES = ["CQ Q1AAA FN42", "CQ Q2BBB JO65", "CQ Q3CCC FN42", "CQ Q4DDD PM95"]
# grid: (calls, callsWorked, workedBands, confirmedBands)
EXPECTED = {
    "FN42": (["Q1AAA", "Q3CCC"], ["band", None], ["20m"], ["20m"]),
    "JO65": (["Q2BBB"], ["other"], ["40m"], []),
    "PM95": (["Q4DDD"], [None], [], []),
}


def wait_for_document(condition, seconds=10.0):
    """The first /squares.geojson within `seconds` for which `condition`
    holds, or the last one fetched."""
    deadline = time.monotonic() + seconds
    document = None
    while True:
        document = web.geojson(check)
        if document is not None and condition(document):
            return document
        if time.monotonic() > deadline:
            return document
        time.sleep(0.05)


def log_of(document):
    return (document or {}).get("log", {})


def squares_of(document):
    out = {}
    for feature in (document or {}).get("features", []):
        p = feature.get("properties", {})
        out[p.get("grid")] = p
    return out


def send_and_count(datagram_list):
    """Sends the datagrams; /squares.geojson once the program has counted
    them all (counted.wait)."""
    before = counted.read()
    with datagrams.Sender() as udp:
        done = counted.wait(udp.send_all(datagram_list), since=before, sender=udp)
    check(done, "the program counts the %d datagrams" % len(datagram_list), str(done))
    return web.geojson(check)


def send(datagram_list):
    with datagrams.Sender() as udp:
        return udp.send_all(datagram_list)


def the_log(folder):
    home = os.path.join(folder, "home")
    data = os.path.join(home, "data")
    os.makedirs(os.path.join(data, "WSJT-X"))
    with open(os.path.join(data, "WSJT-X", "wsjtx_log.adi"), "w", encoding="latin-1") as f:
        f.write(WSJTX_LOG)
    export = os.path.join(folder, "lotw.adi")
    with open(export, "w", encoding="latin-1") as f:
        f.write(LOTW_EXPORT)
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=data)
    kelvora = program.start([KELVORA, export], env=env)
    try:
        check(program.wait_for_port(program=kelvora), "the program serves the feed")
        document = wait_for_document(lambda d: log_of(d).get("files") == 2)
        check(log_of(document) == {"files": 2, "qsos": 3, "skipped": 1, "squaresWorked": 2, "squaresConfirmed": 1},
              "the log: two files, three QSOs, the broken record skipped, FN42 and JO65 worked, FN42 confirmed",
              abbreviate(log_of(document)))

        document = send_and_count([datagrams.status(dial_hz=14074000)] + [datagrams.decode(text) for text in DECODES])
        squares = squares_of(document)
        check(sorted(squares) == sorted(EXPECTED), "one feature per square heard", abbreviate(sorted(squares)))
        for grid, (calls, calls_worked, worked, confirmed) in EXPECTED.items():
            p = squares.get(grid, {})
            got = (p.get("calls"), p.get("callsWorked"), p.get("workedBands"), p.get("confirmedBands"))
            check(got == (calls, calls_worked, worked, confirmed),
                  f"{grid}: calls {calls} worked {calls_worked}, worked on {worked}, confirmed on {confirmed}",
                  abbreviate(got))

        # WSJT-X 2.6.1's own Logged ADIF of G4ZTT in IO83 on 30 m, then its
        # QSO Logged of G4ZPQ in IO91 on 20 m.
        for datagram, grid, band, total in [(capture("qso4_g4ztt_30m_loggedadif.bin"), "IO83", "30m", 3),
                                           (capture("qso1_g4zpq_20m_qsologged.bin"), "IO91", "20m", 4)]:
            sent = time.monotonic()
            send([datagram])
            document = wait_for_document(lambda d: log_of(d).get("squaresWorked") == total, seconds=WITHIN)
            took = time.monotonic() - sent
            check(log_of(document).get("squaresWorked") == total and took <= WITHIN,
                  f"a live QSO marks {grid} worked within {WITHIN:.0f} s ({took:.2f} s)", abbreviate(log_of(document)))
        document = send_and_count([datagrams.decode("CQ G4ZTT IO83")])
        p = squares_of(document).get("IO83", {})
        check((p.get("workedBands"), p.get("callsWorked")) == (["30m"], ["other"]),
              "IO83 heard on 20 m: worked on 30 m, its call logged on another band",
              abbreviate((p.get("workedBands"), p.get("callsWorked"))))
        check(log_of(document).get("qsos") == 5, "the log counts the two live QSOs", abbreviate(log_of(document)))

        # A WSPR spot from a file: Frequency 1440 Hz, the band is the Status's 14.0956 MHz.
        document = send_and_count([capture("wspr_status_decoding_true.bin"), capture("wspr_1800_1_w2kxy_fn31.bin")])
        p = squares_of(document).get("FN31", {})
        check((p.get("calls"), p.get("bands"), p.get("callBands")) == (["W2KXY"], ["20m"], ["20m"]),
              "the WSPR spot's square with its call on 20 m in the GeoJSON",
              abbreviate((p.get("calls"), p.get("bands"), p.get("callBands"))))
        check(document.get("gridReports") == len(DECODES) + 2, "the spot counts as a grid report")
        feed = web.fetch("/kml")
        check(feed.status == 200 and b"<name>FN31</name>" in feed.body and b"W2KXY" in feed.body,
              "the WSPR spot's square and call in /kml", abbreviate(feed.body[-400:]))
        check(kelvora.stop() == 0, "SIGTERM ends the program with 0")
        output = kelvora.stdout.data()
        for line in [b"logged G4ZTT on 30m in IO83\n", b"logged G4ZPQ on 20m in IO91\n", b"W2KXY from FN31\n",
                     b": record at byte 165 skipped: a field length that is not a number\n"]:
            check(line in output, f"the line {line!r}", abbreviate(output))
    finally:
        kelvora.close()


JUNK_BYTES = 1 << 30


def the_junk_file(folder):
    home = os.path.join(folder, "empty-home")
    os.makedirs(home)
    junk = os.path.join(folder, "junk.adi")
    # Sparse: a gigabyte of zeros costs no disk; the junk that is written
    # holds stray tags, a broken length and a length past the end.
    with open(junk, "wb") as f:
        f.truncate(JUNK_BYTES)
        for at, text in [(0, b"\xff\xfe<\x00<eoh"), (123456789, b"<call:5>Q1AAA<band:zz>20m<eor>"),
                         (JUNK_BYTES - 64, b"<call:5>Q2BBB<comment:60000>x")]:
            f.seek(at)
            f.write(text)
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"))
    started = time.monotonic()
    kelvora = program.start([KELVORA, junk], env=env)
    try:
        served = program.wait_for_port(seconds=WITHIN, program=kelvora)
        feed = web.fetch("/kml", timeout=WITHIN) if served else None
        took = time.monotonic() - started
        check(served and feed is not None and feed.status == 200 and took <= WITHIN,
              f"with a 1 GB file to read, /kml is served within {WITHIN:.0f} s of the start ({took:.2f} s)")
        document = wait_for_document(lambda d: log_of(d).get("files") == 1, seconds=60.0)
        check(log_of(document) == {"files": 1, "qsos": 0, "skipped": 2, "squaresWorked": 0, "squaresConfirmed": 0},
              "the junk file is read to its end: its two broken records skipped", abbreviate(log_of(document)))
        if program.sanitized(KELVORA):
            results.note("memory not judged: a sanitizer's own memory grows by itself")
        else:
            peak = kelvora.memory_kb("VmHWM")
            check(peak is not None and peak < 10 * 1024, f"the program's peak memory stays under 10 MB ({peak} kB)")
        check(kelvora.stop() == 0, "SIGTERM ends the program with 0")
        output = kelvora.stdout.data()
        check(b"junk.adi: 0 QSOs, 2 skipped\n" in output, "the junk file's line", abbreviate(output[-600:]))
    finally:
        kelvora.close()
        os.remove(junk)


folder = tempfile.mkdtemp(prefix="kelvora-log-")
try:
    the_log(folder)
    the_junk_file(folder)
finally:
    shutil.rmtree(folder, ignore_errors=True)
sys.exit(results.exit_code())
