#!/usr/bin/env python3
"""Decodes WSJT-X no longer has are not replied to, against the running
program: after an instance's Clear of Band Activity, or once it has not been
heard for 45 s, POST /reply for its calls sends nothing; its squares stay.

Runs inside a network namespace of its own (tests/program/in_netns.sh), so the
program's fixed ports 2237 and 2280 are free. argv[1] is the kelvora binary.

- A fake WSJT-X (a UDP socket on a port of its own) sends a Status and two
  Decodes; a Reply for one goes to its port. Its Clear (WSJT-X's own, the Id
  alone) then drops both decodes: /reply answers 404 for each and sends
  nothing, the map's data names no instance for them, the squares and their
  calls are as before. A Clear of the Rx Frequency window alone (1) drops
  nothing. A Decode after the Clear is replied to again.
- A fake JTDX sends a Status and a Decode, then nothing: the wait is on the
  program's own data (its `silent` for that instance), at most 60 s, since
  the program's clock cannot be moved from outside. Then /reply for its call
  answers 409 with the body "silent" and sends nothing, though the map's
  data still names it and the square is there; its next Heartbeat ends the
  silence, and the next datagram at its port is the Reply of the request
  made then.
"""
import json
import os
import sys
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import checks, counted, datagrams, program, reply, web  # noqa: E402
from harness.checks import abbreviate  # noqa: E402

KELVORA = sys.argv[1]
results = checks.Checks()
check = results.check

WSJTX = "WSJT-X - IC7300"
JTDX = "JTDX"
sent = 0  # datagrams sent to the program, the waits' fences among them


def send_counted(instance, datagram_list):
    """Sends the datagrams from `instance`, then waits until the program has
    counted them (and its fence); returns the map's data then, or None."""
    global sent
    sent += instance.send_all(datagram_list)
    done = counted.wait(sent, sender=instance, seconds=10.0)
    sent += 1  # the fence
    if not check(done, "the program counts every datagram sent", str(done)):
        return None
    return web.geojson(check)


def calls_reply(document):
    """{call: the Ids a Reply can go to} for every call of every feature: the
    Ids of its entry in the document's "heard", [] for a call without one."""
    ids = {entry[0]: entry[8] for entry in (document or {}).get("heard", [])}
    holders = {}
    for feature in (document or {}).get("features", []):
        for call in feature["properties"].get("calls", []):
            holders[call] = ids.get(call, [])
    return holders


def squares(document):
    """{grid: its calls} over every feature."""
    return {f["properties"]["grid"]: f["properties"]["calls"] for f in (document or {}).get("features", [])}


def instance(document, instance_id):
    return next((i for i in (document or {}).get("instances", []) if i.get("id") == instance_id), None)


kelvora = program.start(KELVORA)
wsjtx = reply.FakeInstance()
jtdx = reply.FakeInstance()
try:
    check(program.wait_for_port(program=kelvora), "the program serves the map")
    token = reply.page_token(web.fetch("/").body)
    headers = reply.page_headers(token or "")

    # ---- Clear
    before = send_counted(wsjtx, [datagrams.status(sender=WSJTX), datagrams.decode("CQ Q1AAA FN42", sender=WSJTX),
                                  datagrams.decode("CQ Q2BBB JO65", sender=WSJTX)])
    check(calls_reply(before).get("Q1AAA") == [WSJTX], "the map's data names the fake for Q1AAA",
          abbreviate(before))
    status, _, _ = reply.post(headers, reply.body("Q1AAA", WSJTX))
    check(status == 204, "before the Clear, POST /reply for Q1AAA: 204", str(status))
    got = wsjtx.receive()
    check(got is not None and b"CQ Q1AAA FN42" in got, "its Reply arrives at the fake's port", abbreviate(got))

    rx_only = send_counted(wsjtx, [datagrams.clear(window=1, sender=WSJTX)])
    check(calls_reply(rx_only).get("Q1AAA") == [WSJTX], "a Clear of the Rx Frequency window drops nothing",
          abbreviate(rx_only))

    cleared = send_counted(wsjtx, [datagrams.clear(sender=WSJTX)])
    check(calls_reply(cleared) == {"Q1AAA": [], "Q2BBB": []}, "after the Clear no call is listed with the fake",
          abbreviate(cleared))
    check(squares(cleared) == squares(before) and cleared.get("squares") == before.get("squares"),
          "the squares and their calls are as before", abbreviate((squares(before), squares(cleared))))
    for call in ("Q1AAA", "Q2BBB"):
        status, _, _ = reply.post(headers, reply.body(call, WSJTX))
        check(status == 404, f"after the Clear, POST /reply for {call}: 404", str(status))
    check(instance(cleared, WSJTX) is not None and not instance(cleared, WSJTX).get("silent"),
          "the instance stays, heard", abbreviate(cleared))

    # Nothing was sent for either: the next datagram at the fake is the Reply
    # to a Decode heard after the Clear.
    send_counted(wsjtx, [datagrams.decode("CQ Q3CCC PM95", sender=WSJTX)])
    status, _, _ = reply.post(headers, reply.body("Q3CCC", WSJTX))
    check(status == 204, "a Decode after the Clear: POST /reply 204", str(status))
    got = wsjtx.receive()
    check(got is not None and b"CQ Q3CCC PM95" in got, "the next datagram at the fake is that Reply",
          abbreviate(got))

    # ---- Silence
    heard = send_counted(jtdx, [datagrams.status(sender=JTDX, tail=False),
                                datagrams.decode("CQ Q4DDD IO91", sender=JTDX)])
    check(instance(heard, JTDX) is not None and instance(heard, JTDX).get("silent") is False,
          "the fake JTDX is listed, not silent", abbreviate(heard))
    # The program's own data says when it falls silent: 45 s after its last
    # datagram by the program's clock, read at most every half second.
    deadline = time.monotonic() + 60
    silent = heard
    while time.monotonic() < deadline and not (instance(silent, JTDX) or {}).get("silent"):
        time.sleep(0.5)  # a pace between reads of the program's state, not a wait for work
        silent = web.geojson(check)
    check((instance(silent, JTDX) or {}).get("silent") is True, "45 s after its last datagram JTDX is silent",
          abbreviate(instance(silent, JTDX)))
    check(calls_reply(silent).get("Q4DDD") == [JTDX] and "IO91" in squares(silent),
          "its decode and its square are kept", abbreviate(silent))
    status, head, body = reply.post_closing(headers, reply.body("Q4DDD", JTDX))
    check(status == 409 and body == b"silent", "POST /reply for its call: 409, the body \"silent\"",
          abbreviate((head, body)))

    back = send_counted(jtdx, [datagrams.heartbeat(sender=JTDX)])
    check(instance(back, JTDX).get("silent") is False, "its next Heartbeat ends the silence",
          abbreviate(instance(back, JTDX)))
    status, _, _ = reply.post(headers, reply.body("Q4DDD", JTDX))
    check(status == 204, "heard again: POST /reply 204", str(status))
    got = jtdx.receive()
    check(got is not None and b"CQ Q4DDD IO91" in got,
          "the next datagram at the fake JTDX is the Reply asked after its Heartbeat", abbreviate(got))

    check(kelvora.stop() == 0, "SIGTERM ends the program with 0")
    output = kelvora.stdout.data()
    check(b"reply to Q4DDD not sent: JTDX is silent\n" in output, "a line says the Reply was not sent, and why",
          abbreviate([line for line in output.split(b"\n") if b"reply" in line]))
finally:
    wsjtx.close()
    jtdx.close()
    kelvora.close()
sys.exit(results.exit_code())
