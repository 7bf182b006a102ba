#!/usr/bin/env python3
"""The map's Call button against the running program: POST /reply sends
WSJT-X's Reply (type 4) to the port the instance's datagrams came from, with
every field its Decode had; every request that is not the page's own is
refused and sends nothing.

Runs inside a network namespace of its own (tests/program/in_netns.sh), so the
program's fixed ports 2237 and 2280 are free. argv[1] is the kelvora binary.

- A fake WSJT-X (a UDP socket on a port of its own) sends a Status and the
  Decodes the real WSJT-X 2.6.1 sent before it accepted Replies
  (tests/data/wsjtx-more/reply_src_decode_*); a fake JTDX, from another port,
  sends JTDX's own Status (from ../shared/data/wsjtx, skipped when absent) and
  a Decode of a call the WSJT-X heard too. For each call a POST with the
  page's token makes a Reply arrive at its instance's port whose Time, snr,
  Delta time, Delta frequency, Mode, Message and Low confidence are the
  Decode's bytes, Modifiers 0, in the schema the instance last sent (a Decode
  of schema 3 moves it to 3 for good). /squares.geojson names the instances
  of each call in its "heard".
- The refusals, one line each: Host, Origin, token, Content-Type (403, the
  connection closed), size and a field line with a blank before its colon
  ("X-Kelvora-Token : ...": 400, from the HTTP layer), a body that is not the
  JSON (400), method (GET: 404), an unknown call (404), two instances and no
  Id, an instance that sent its Close (409). None of them
  sends anything: the next Reply at the fake is that of a later good request.
  The client that is not on the loopback cannot be tried here, since the
  server listens on 127.0.0.1 only; tests/routes_reply_route_test.cpp tries
  that check in-process.
"""
import json
import os
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import checks, counted, datagrams, program, recordings, reply, web  # noqa: E402
from harness.checks import abbreviate  # noqa: E402

KELVORA = sys.argv[1]
results = checks.Checks()
check = results.check

MORE = os.path.join(os.environ.get("KELVORA_TEST_DATA") or os.path.join(recordings.TESTS, "data"), "wsjtx-more")

# (capture, the call it is replied to for); the schema-3 one comes last.
CAPTURES = [
    ("reply_src_decode_cq_ja1zkm.bin", "JA1ZKM"),
    ("reply_src_decode_cq_w2kxy.bin", "W2KXY"),
    ("reply_src_decode_cq_g4ztt.bin", "G4ZTT"),
    ("reply_src_decode_cq_dx_g4zww.bin", "G4ZWW"),
    ("reply_src_decode_qrz_w2kdd.bin", "W2KDD"),
    ("reply_src_decode_w2kqr_g4zpq_not_cq.bin", "G4ZPQ"),
    ("reply_src_decode_cq_pota_w2kpa.bin", "W2KPA"),
    ("reply_src_decode_cq_ja1zwx.bin", "JA1ZWX"),
]
SCHEMA3 = ("reply_src_decode_cq_g4ztt_dt_negzero.bin", "G4ZTT")
JTDX_STATUS = "issue_jtdx1_0002_status.bin"

sent = 0  # datagrams sent to the program


def wait_counted(instance, seconds=10.0):
    """The GeoJSON once the program has counted every datagram sent
    (counted.wait, whose fence goes from `instance` and is counted in `sent`
    too), or None when it had not within `seconds`."""
    global sent
    done = counted.wait(sent, sender=instance, seconds=seconds)
    sent += 1  # the fence
    if not check(done, "the program counts every datagram sent", str(done)):
        return None
    answer = web.fetch("/squares.geojson")
    return json.loads(answer.body) if answer.status == 200 else None


def send(instance, datagram_list):
    global sent
    sent += instance.send_all(datagram_list)


def check_reply(instance, decode, what, schema=None):
    """The next datagram at `instance` is the Reply to `decode`, field by field."""
    got = instance.receive()
    if not check(got is not None, what + ": a Reply arrives at the instance's port"):
        return
    try:
        fields = reply.parse_reply(got)
    except ValueError as e:
        check(False, what + ": the Reply is whole and well formed", str(e))
        return
    expected = reply.parse_decode(decode)
    same = all(fields[k] == expected[k] for k in ("id", "time", "snr", "dt", "df", "mode", "message",
                                                  "low_confidence"))
    check(same and fields["type"] == 4 and fields["modifiers"] == b"\x00" and
          fields["schema"] == (schema or expected["schema"]),
          what + ": type 4, every field the Decode's, Modifiers 0, schema %d" % (schema or expected["schema"]),
          abbreviate((fields, expected)))


kelvora = program.start(KELVORA)
wsjtx = reply.FakeInstance()
jtdx = reply.FakeInstance()
try:
    check(program.wait_for_port(program=kelvora), "the program serves the map")
    page = web.fetch("/")
    token = reply.page_token(page.body)
    check(token is not None and len(token) == 64, "the page carries a token of 64 small hex digits",
          abbreviate(page.body[:400]))
    headers = reply.page_headers(token or "")

    decodes = {call: recordings.read(os.path.join(MORE, name)) for name, call in CAPTURES}
    # G4ZPQ's square comes from an earlier report with its grid; the non-CQ
    # Decode then restamps it and is the one kept.
    send(wsjtx, [datagrams.status(), datagrams.decode("W2KAB G4ZPQ IO91", time_ms=61200000)])
    send(wsjtx, [decodes[call] for _, call in CAPTURES])
    document = wait_counted(wsjtx)
    check(document is not None and document.get("udpMessages") == sent,
          f"the program counted all {sent} datagrams, the wait's fence among them")

    for _, call in CAPTURES:
        status, _, _ = reply.post(headers, reply.body(call, "WSJT-X"))
        check(status == 204, f"POST /reply for {call}: 204", str(status))
        check_reply(wsjtx, decodes[call], call)
    status, _, _ = reply.post(headers, reply.body("W2KPA"))
    check(status == 204, "the id may be left out when one instance heard the call", str(status))
    check_reply(wsjtx, decodes["W2KPA"], "W2KPA without id")

    # JTDX beside it, from a port of its own, under its own Id.
    shared = recordings.shared_folder()
    jtdx_id = None
    if shared is None:
        results.skip("../shared/data/wsjtx is absent: the JTDX instance was not tried")
    else:
        jtdx_status = recordings.read(os.path.join(shared, JTDX_STATUS))
        jtdx_id = reply.sender_id(jtdx_status).decode()
        jtdx_decode = datagrams.decode("CQ JA1ZKM PM95", time_ms=61230000, snr=-3, dt=-0.5, df=1020,
                                       low_confidence=True, sender=jtdx_id)
        send(jtdx, [jtdx_status, jtdx_decode])
        document = wait_counted(jtdx)
        features = {f["properties"]["grid"]: f["properties"] for f in (document or {}).get("features", [])}
        pm95 = features.get("PM95", {})
        heard = {entry[0]: entry for entry in (document or {}).get("heard", [])}
        check("JA1ZKM" in pm95.get("calls", []) and sorted(heard.get("JA1ZKM", [None] * 9)[8] or [])
              == sorted(["WSJT-X", jtdx_id]), "\"heard\" names both instances for JA1ZKM of PM95",
              abbreviate(document))
        status, _, _ = reply.post(headers, reply.body("JA1ZKM"))
        check(status == 409, "two instances heard JA1ZKM and no id: 409", str(status))
        status, _, _ = reply.post(headers, reply.body("JA1ZKM", jtdx_id))
        check(status == 204, "POST /reply for JA1ZKM of JTDX: 204", str(status))
        check_reply(jtdx, jtdx_decode, "JA1ZKM of JTDX")

    # A Decode of schema 3: the instance has moved to 3, and so do its Replies.
    negzero = recordings.read(os.path.join(MORE, SCHEMA3[0]))
    send(wsjtx, [negzero])
    wait_counted(wsjtx)
    status, _, _ = reply.post(headers, reply.body("G4ZTT", "WSJT-X"))
    check(status == 204, "POST /reply for G4ZTT heard again: 204", str(status))
    check_reply(wsjtx, negzero, "G4ZTT's last Decode, Delta time -0.0, schema 3")
    reply.post(headers, reply.body("W2KXY", "WSJT-X"))
    check_reply(wsjtx, decodes["W2KXY"], "W2KXY after the move", schema=3)

    # The refusals and the other answers, none of which sends anything. Each:
    # (what, header changes, method, body, status, closed).
    good = reply.body("W2KDD", "WSJT-X")
    refusals = [
        ("Host evil.test:2280", {"Host": "evil.test:2280"}, "POST", good, 403, True),
        ("another Origin", {"Origin": "http://evil.test"}, "POST", good, 403, True),
        ("no Origin", {"Origin": None}, "POST", good, 403, True),
        ("no token", {"X-Kelvora-Token": None}, "POST", good, 403, True),
        ("another token", {"X-Kelvora-Token": "0" * 64}, "POST", good, 403, True),
        ("a form's Content-Type", {"Content-Type": "application/x-www-form-urlencoded"}, "POST", good, 403, True),
        ("text/plain", {"Content-Type": "text/plain"}, "POST", good, 403, True),
        # A blank before the colon makes the line no header field (RFC 9112,
        # section 5.1): the HTTP layer answers 400 before any route sees it.
        ("the token with a space before its colon",
         {"X-Kelvora-Token": None, "X-Kelvora-Token ": headers["X-Kelvora-Token"]}, "POST", good, 400, True),
        ("the Host with a tab before its colon",
         {"Host": None, "Host\t": headers["Host"]}, "POST", good, 400, True),
        # Past the route's limit the HTTP layer answers before it reads a byte of the body.
        ("a body over 1 KiB", {}, "POST", good + b" " * 1024, 400, True),
        ("a body that is not the JSON", {}, "POST", b"call=W2KDD", 400, False),
        ("GET, which only the POST route's target knows", {}, "GET", None, 404, True),
        ("an unknown call", {}, "POST", reply.body("Q9NONE"), 404, False),
        ("an unknown instance", {}, "POST", reply.body("W2KDD", "WSJT-X - other"), 409, False),
    ]
    for what, changes, method, payload, expected, closed in refusals:
        changed = dict(headers)
        changed.update(changes)
        status, head, was_closed = reply.post(changed, payload, method)
        check(status == expected and (closed is None or was_closed == closed),
              f"{what}: {expected}" + (", the connection closed" if closed else ""),
              abbreviate((head, was_closed)))
    if jtdx_id is not None:
        send(jtdx, [datagrams.close(sender=jtdx_id)])
        wait_counted(jtdx)
        status, _, _ = reply.post(headers, reply.body("JA1ZKM", jtdx_id))
        check(status == 409, "the instance that sent its Close: 409", str(status))
        check(jtdx.receive(0.5) is None, "nothing reached the closed instance")
    # Nothing was sent for any of them: the next Reply is the one asked now.
    status, _, _ = reply.post(headers, reply.body("G4ZWW", "WSJT-X"))
    check(status == 204, "a good request after them: 204", str(status))
    check_reply(wsjtx, decodes["G4ZWW"], "the next Reply at the fake is the good request's", schema=3)

    check(kelvora.stop() == 0, "SIGTERM ends the program with 0")
    output = kelvora.stdout.data()
    check(b"reply to W2KPA sent to WSJT-X\n" in output, "a line names the call and the instance of each Reply sent")
    check(output.count(b"reply refused: ") == 7 and b"reply refused: Origin\n" in output,
          "one line for each refusal", abbreviate([l for l in output.split(b"\n") if b"reply" in l]))
finally:
    wsjtx.close()
    jtdx.close()
    kelvora.close()
sys.exit(results.exit_code())
