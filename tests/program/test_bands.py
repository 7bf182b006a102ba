#!/usr/bin/env python3
"""Two WSJT-X instances on two bands feeding one running program, seen from
outside: what /squares.geojson says of the bands and the instances, and that
/kml stays as it would be without any Status.

Runs inside a network namespace of its own (tests/program/in_netns.sh), so the
program's fixed ports 2237 and 2280 are free. argv[1] is the kelvora binary.

- Two instances, "WSJT-X - 20" with a 20 m dial and "WSJT-X - 40" with a 40 m
  one (the newer Status), each send a Status and then Decodes, and a third Id
  sends Decodes without any Status. Each square of /squares.geojson lists the
  bands it was heard on, in band order, and beside its calls the band each
  was heard on (null where none is known); the instances come newest first
  with their Id, band, mode, own call and grid, DX call and grid, and not
  silent.
- A Close forgets its instance: it leaves the instances, and its later
  Decodes are on no band.
- The program then ends, and a second run takes the same Decodes without any
  Status or Close: its /kml is byte for byte that of the first run, and so are
  the lines the Decodes gave.
"""
import os
import sys
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import checks, counted, datagrams, program, recordings, web  # noqa: E402
from harness.checks import abbreviate  # noqa: E402

KELVORA = sys.argv[1]
results = checks.Checks()
check = results.check

ON_20 = "WSJT-X - 20"
ON_40 = "WSJT-X - 40"
NO_STATUS = "WSJT-X"

STATUSES = [
    datagrams.status(dial_hz=14074000, mode="FT8", de_call="K1ABC", de_grid="FN42", sender=ON_20),
    datagrams.status(dial_hz=7074000, mode="FT4", de_call="K1ABC", de_grid="FN42ab", dx_call="JA1ZKM",
                     dx_grid="PM95", sender=ON_40),
]
# (Id, text): the Decodes before the Close of the 40 m instance.
BEFORE_CLOSE = [
    (ON_20, "CQ Q1AAA FN42"),
    (ON_40, "CQ Q2BBB FN42"),
    (ON_20, "CQ Q3CCC JO65"),
    (ON_40, "CQ Q4DDD PM95"),
    (NO_STATUS, "CQ Q5EEE KP20"),
    (ON_40, "Q9ZZZ Q3CCC RR73"),  # Q3CCC heard again, now on 40 m
]
AFTER_CLOSE = [(ON_40, "CQ Q6FFF PM95")]

# What the squares say once every Decode is in: bands, calls, their bands
# (no list of bands where none of a square's calls has one).
EXPECTED = {
    "FN42": (["40m", "20m"], ["Q1AAA", "Q2BBB"], ["20m", "40m"]),
    "JO65": (["40m", "20m"], ["Q3CCC"], ["40m"]),
    "PM95": (["40m"], ["Q4DDD", "Q6FFF"], ["40m", None]),
    "KP20": ([], ["Q5EEE"], None),
}
# The 40 m instance is set to work JA1ZKM (its DX call and grid); both heard
# a moment ago, so neither is silent.
INSTANCES_BEFORE_CLOSE = [
    {"id": ON_40, "band": "40m", "mode": "FT4", "call": "K1ABC", "grid": "FN42ab", "dxCall": "JA1ZKM",
     "dxGrid": "PM95", "silent": False},
    {"id": ON_20, "band": "20m", "mode": "FT8", "call": "K1ABC", "grid": "FN42", "dxCall": "", "dxGrid": "",
     "silent": False},
]


def decode(sender, text):
    return datagrams.decode(text, sender=sender)


def squares_of(document):
    out = {}
    for feature in (document or {}).get("features", []):
        p = feature.get("properties", {})
        out[p.get("grid")] = (p.get("bands"), p.get("calls"), p.get("callBands"))
    return out


def send(kelvora, datagram_list, what):
    """Sends the datagrams and waits until the program has counted them all;
    returns /squares.geojson then."""
    before = counted.read()
    with datagrams.Sender() as udp:
        done = counted.wait(udp.send_all(datagram_list), since=before, sender=udp, program=kelvora)
    check(done, "the program counts %s" % what, str(done))
    return web.geojson(check)


def run(with_status):
    """One run of the program fed the Decodes, with the Statuses and the
    Close or without; returns (last GeoJSON document, /kml body, the lines)."""
    kelvora = program.start(KELVORA)
    try:
        check(program.wait_for_port(program=kelvora), "the program serves the feed")
        if with_status:
            # The 40 m Status a little later, so that it is the newer on any
            # tick the program counts in.
            send(kelvora, STATUSES[:1], "the 20 m Status")
            time.sleep(0.2)
            # The Statuses are in before the first Decode: the instances show.
            document = send(kelvora, STATUSES[1:], "the 40 m Status")
            check(document is not None and document.get("instances") == INSTANCES_BEFORE_CLOSE,
                  "the instances, the newest Status first, with Id, band, mode, own call and grid, DX call and grid",
                  abbreviate(document and document.get("instances")))
        send(kelvora, [decode(sender, text) for sender, text in BEFORE_CLOSE], "the Decodes before the Close")
        if with_status:
            document = send(kelvora, [datagrams.close(sender=ON_40)], "the Close")
            check(document is not None and document.get("instances") == INSTANCES_BEFORE_CLOSE[1:],
                  "a Close forgets its instance, and only it", abbreviate(document and document.get("instances")))
        document = send(kelvora, [decode(sender, text) for sender, text in AFTER_CLOSE], "the Decodes after the Close")
        total = len(BEFORE_CLOSE) + len(AFTER_CLOSE)
        check(document is not None and document.get("decodes") == total, f"all {total} Decodes are in")
        feed = web.fetch("/kml")
        check(feed.status == 200, "/kml answers 200")
        check(kelvora.stop() == 0, "SIGTERM ends the program with 0")
        return document, feed.body, kelvora.stdout.data()
    finally:
        kelvora.close()


def report_lines(output):
    """The lines the Decodes gave: reports and refreshes, in order."""
    return [line for line in output.split(b"\n") if b" from " in line or line.startswith(b"refresh ")]


# The Status and Close this test sends are those WSJT-X 2.6.1 sent itself.
def recorded(name):
    return recordings.read(os.path.join(recordings.project_folder(), name))


check(datagrams.status(schema=3) == recorded("wsjtx261xvfb_0061_status.bin") and
      datagrams.close(schema=3) == recorded("wsjtx261xvfb_0076_close.bin"),
      "the harness writes Status and Close as WSJT-X 2.6.1 does")

document, kml_with, lines_with = run(with_status=True)
squares = squares_of(document)
check(sorted(squares) == sorted(EXPECTED), "one feature per square heard", abbreviate(sorted(squares)))
for grid, (bands, calls, call_bands) in EXPECTED.items():
    got = squares.get(grid)
    check(got == (bands, calls, call_bands),
          f"{grid}: bands {bands}, calls {calls} heard on {call_bands}", abbreviate(got))
check(document is not None and document.get("instances") == INSTANCES_BEFORE_CLOSE[1:],
      "the instances after the Close", abbreviate(document and document.get("instances")))

_, kml_without, lines_without = run(with_status=False)
check(kml_with == kml_without, "/kml is byte for byte what the same Decodes give without any Status",
      f"with {abbreviate(kml_with)}\nwithout {abbreviate(kml_without)}")
check(b"<Placemark>" in kml_with and b"Q4DDD Q6FFF" in kml_with, "the feed holds the squares and their calls")
check(report_lines(lines_with) == report_lines(lines_without) and len(report_lines(lines_with)) == 7,
      "the Decodes gave the same lines with and without the Statuses",
      abbreviate(report_lines(lines_with)))
sys.exit(results.exit_code())
