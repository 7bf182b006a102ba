#!/usr/bin/env python3
"""The running program's map data, /squares.geojson, read as its readers read
it, beside the KML feed of the same moment.

Runs inside a network namespace of its own (tests/program/in_netns.sh), so the
program's fixed ports 2237 and 2280 are free. argv[1] is the kelvora binary.

- Python's json takes the document as strict UTF-8 JSON: an RFC 7946
  FeatureCollection with the three counters, the number of squares and the
  colour table beside one Polygon feature per square, each ring closed and
  counter-clockwise, with grid, calls, age, colour and width.
- It shows the squares and calls that /kml shows at the same moment (fetched
  between two GeoJSON documents that are the same): the same grids, corners,
  colours, widths and ages; the same calls in the same order, as each
  document writes them (the KML's HTML escapes and '?' for what XML cannot
  hold, the GeoJSON's JSON escapes and U+FFFD); the calls the KML cuts short
  are all in the GeoJSON.
- GDAL's ogrinfo reads it from a file and from the live address: one feature
  per square, the grids and the plain calls as Python read them.
The Decodes sent include hostile calls: markup, quotes and backslashes,
bytes that are not UTF-8, control bytes, and a square with more calls than
the KML's description can list.
"""
import html
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import checks, counted, datagrams, program, web  # noqa: E402
from harness.checks import abbreviate  # noqa: E402
from harness.texts import MAP_URL  # noqa: E402

results = checks.Checks()
check = results.check

# Square, calls (bytes, as a Decode carries them; words without spaces).
SQUARES = [
    (b"FN42", [b"K1ABC", b"W1AW"]),
    (b"JO65", [b"OZ1ABC"]),
    (b"PM95", [b"JA1XYZ", b"JA2XYZ", b"JA3XYZ"]),
    (b"IO91", [b'"><img/src=x/onerror=alert(1)>', b"A\\B\"C]]>", b"&amp;<b>"]),
    (b"KP20", [b"\xff\xfeOH2X", b"OH\xc3\xa9\xe2\x82\xac", b"OH\x01\x1f\x7f", b"\xed\xa0\x80OH"]),
    # 60 calls: all kept by the table (1024 bytes of calls), more than the
    # KML description lists.
    (b"AA00", [b"Q%03dLONGCALL" % i for i in range(60)]),
]


def decodes():
    return [datagrams.decode(b"CQ " + call + b" " + grid) for grid, calls in SQUARES for call in calls]


# ---------------------------------------------------------------- the two documents

def geojson_of(body, what):
    """The parsed document, or None (with a failed check) when it is no JSON."""
    try:
        return json.loads(body.decode("utf-8"))  # strict: every byte is UTF-8
    except (UnicodeDecodeError, ValueError) as e:
        check(False, "%s is UTF-8 JSON" % what, "%s: %s" % (e, abbreviate(body)))
        return None


def kml_squares(body):
    """{grid: (corners, line colour, width, age, calls, cut)} from the feed."""
    squares = {}
    root = ElementTree.fromstring(body)
    for placemark in root.iter("Placemark"):
        grid = placemark.findtext("name")
        line = placemark.find("Style/LineStyle")
        coordinates = placemark.findtext("Polygon/outerBoundaryIs/LinearRing/coordinates").split()
        corners = [tuple(float(v) for v in c.split(",")[:2]) for c in coordinates]
        description = placemark.findtext("description")
        m = re.fullmatch(r"(\S+) \((\d+) min ago\)</br>(.*)", description, re.S)
        calls_text = m.group(3)
        cut = calls_text.endswith(" ...")
        if cut:
            calls_text = calls_text[:-4]
        calls = [html.unescape(call) for call in calls_text.split(" ") if call]
        squares[grid] = (corners, line.findtext("color"), float(line.findtext("width")), int(m.group(2)), calls, cut)
    return squares


def as_kml_writes(call):
    """A call as the KML's description writes it, from the call as the
    GeoJSON carries it: U+FFFD (a byte that was no UTF-8) and what XML 1.0
    cannot hold each become '?'."""
    out = []
    for c in call:
        code = ord(c)
        if c == "\ufffd" or (code < 0x20 and c not in "\t\n\r") or code in (0xFFFE, 0xFFFF):
            out.append("?")
        else:
            out.append(c)
    return "".join(out)


def kml_colour(colour):
    """'#rrggbb' as the KML's opaque line colour, alpha blue green red."""
    return "FF" + (colour[5:7] + colour[3:5] + colour[1:3]).upper()


def ring_area(ring):
    """Twice the signed area (shoelace): positive for a counter-clockwise ring."""
    return sum(x0 * y1 - x1 * y0 for (x0, y0), (x1, y1) in zip(ring, ring[1:]))


def check_shape(document, sent):
    check(document.get("type") == "FeatureCollection", "a FeatureCollection")
    check(document.get("udpMessages") == sent + 1,
          "udpMessages counts the %d Decodes sent and the wait's fence (%r)" % (sent, document.get("udpMessages")))
    for name in ("decodes", "gridReports"):
        check(document.get(name) == sent, "%s counts the %d Decodes sent (%r)" % (name, sent, document.get(name)))
    features = document.get("features", [])
    check(document.get("squares") == len(features) == len(SQUARES),
          "squares gives the number of features, one per square (%r, %d)" % (document.get("squares"), len(features)))
    check(isinstance(document.get("ageColours"), list) and len(document["ageColours"]) == 10
          and all(re.fullmatch(r"#[0-9a-f]{6}", c) for c in document["ageColours"]), "ten colours by age")
    for feature in features:
        p = feature.get("properties", {})
        geometry = feature.get("geometry", {})
        ring = geometry.get("coordinates", [[]])[0]
        what = "feature %s" % p.get("grid")
        check(feature.get("type") == "Feature" and geometry.get("type") == "Polygon", what + ": a Polygon Feature")
        check(len(ring) == 5 and ring[0] == ring[-1] and ring_area(ring) > 0,
              what + ": a closed counter-clockwise ring of its four corners", repr(ring))
        check(isinstance(p.get("calls"), list) and all(isinstance(c, str) for c in p["calls"])
              and isinstance(p.get("age"), int) and p.get("width") in (1, 1.5, 3)
              and re.fullmatch(r"#[0-9a-f]{6}", p.get("colour", "")), what + ": its properties' types", repr(p))


def check_against_kml(document, kml):
    features = {f["properties"]["grid"]: f for f in document["features"]}
    check(sorted(features) == sorted(kml), "the same squares as the feed", "%s / %s" % (sorted(features), sorted(kml)))
    for grid, feature in sorted(features.items()):
        if grid not in kml:
            continue
        corners, line_colour, width, age, kml_calls, cut = kml[grid]
        p = feature["properties"]
        ring = [tuple(position) for position in feature["geometry"]["coordinates"][0]]
        check(sorted(set(ring)) == sorted(set(corners)), "%s: the same corners" % grid, "%s / %s" % (ring, corners))
        check(kml_colour(p["colour"]) == line_colour and p["width"] == width and p["age"] == age,
              "%s: the same colour, width and age" % grid,
              "%s %s %s / %s %s %s" % (p["colour"], p["width"], p["age"], line_colour, width, age))
        written = [as_kml_writes(call) for call in p["calls"]]
        if cut:
            check(len(kml_calls) < len(written) and written[:len(kml_calls)] == kml_calls,
                  "%s: the calls the feed lists before it cuts them short come first, in order, and the GeoJSON "
                  "has all %d" % (grid, len(written)))
        else:
            check(written == kml_calls, "%s: the same calls in the same order" % grid,
                  "%s / %s" % (abbreviate(written), abbreviate(kml_calls)))


def check_calls_sent(document):
    """Every call sent is in the GeoJSON whole, valid UTF-8 as it was, each
    byte that was not UTF-8 as U+FFFD."""
    features = {f["properties"]["grid"]: f["properties"]["calls"] for f in document["features"]}
    for grid, calls in SQUARES:
        expected = [call.decode("utf-8", errors="replace") for call in calls]
        got = features.get(grid.decode())
        check(got == expected, "%s: the calls as sent, in order, none cut" % grid.decode(),
              "%s / %s" % (abbreviate(got), abbreviate(expected)))


# ---------------------------------------------------------------- GDAL

def ogrinfo_features(target):
    """ogrinfo's reading of `target`: (exit code, output, [(grid, calls text)])."""
    run = subprocess.run(["ogrinfo", "-ro", "-al", "-geom=NO", target], capture_output=True, timeout=60)
    out = run.stdout.decode("utf-8", errors="replace")
    grids = re.findall(r"^  grid \(String\) = (.*)$", out, re.M)
    calls = re.findall(r"^  calls \(StringList\) = (.*)$", out, re.M)
    return run.returncode, out + run.stderr.decode(errors="replace"), list(zip(grids, calls))


def with_ogrinfo(body, document):
    if not shutil.which("ogrinfo"):
        results.skip("ogrinfo (gdal-bin) is not installed")
        return
    features = {f["properties"]["grid"]: f["properties"]["calls"] for f in document["features"]}
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "squares.geojson")
        with open(path, "wb") as f:
            f.write(body)
        for target, what in ((path, "a file"), (MAP_URL + "squares.geojson", "the live address")):
            code, out, read = ogrinfo_features(target)
            if not check(code == 0 and "using driver `GeoJSON'" in out, "ogrinfo reads %s with its GeoJSON driver"
                         % what, out[-2000:]):
                continue
            check(re.search(r"Feature Count: %d\b" % len(features), out) is not None or len(read) == len(features),
                  "ogrinfo: one feature per square in %s" % what)
            check(sorted(g for g, _ in read) == sorted(features), "ogrinfo: the grids of %s" % what,
                  repr(sorted(g for g, _ in read)))
            for grid, calls in read:
                plain = features.get(grid, [])
                if all(re.fullmatch(r"[A-Z0-9/]+", c) for c in plain):
                    check(calls == "(%d:%s)" % (len(plain), ",".join(plain)),
                          "ogrinfo: %s's calls in %s" % (grid, what), calls)


# ---------------------------------------------------------------- run

def main():
    run = program.start(sys.argv[1])
    try:
        if not check(program.wait_for_port(program=run), "the program serves 127.0.0.1:2280"):
            return results.exit_code()
        sent = decodes()
        with datagrams.Sender() as udp:
            done = counted.wait(udp.send_all(sent), sender=udp, program=run)
        check(done, "the program counts every Decode sent", str(done))

        # One moment: the feed between two GeoJSON documents that are the same.
        for _ in range(5):
            first = web.fetch("/squares.geojson")
            feed = web.fetch("/kml")
            second = web.fetch("/squares.geojson")
            if first.body == second.body:
                break
        check(first.status == 200 and re.search(rb"\r\nContent-Type: application/geo\+json\r\n", first.header),
              "200 with the GeoJSON media type", abbreviate(first.header))
        check(first.body == second.body, "two GeoJSON documents around one feed are the same")
        document = geojson_of(first.body, "the GeoJSON document")
        if document is None:
            return results.exit_code()
        check_shape(document, len(sent))
        check_calls_sent(document)
        check_against_kml(document, kml_squares(feed.body))
        with_ogrinfo(first.body, document)
    finally:
        code = run.stop(seconds=10)
        check(code == 0, "SIGTERM ends the program with exit code 0 (got %s)" % code)
    return results.exit_code()


if __name__ == "__main__":
    sys.exit(main())
