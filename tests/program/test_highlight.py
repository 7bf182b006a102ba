#!/usr/bin/env python3
"""The colours of the needed calls in WSJT-X against the running program, no
page open: a fake WSJT-X (a UDP socket on a port of its own) receives the
Highlight Callsign datagrams (type 13) at the port its datagrams come from.

Runs inside a network namespace of its own (tests/program/in_netns.sh), so the
program's fixed ports 2237 and 2280 are free. argv[1] is the kelvora binary.

- The program starts with an empty log on its command line (so every
  entity is new) and a settings folder of its own (XDG_CONFIG_HOME).
- Off, the first run's choice: a Decode "CQ G4ZPQ IO91" is looked at by the
  colouring (its pass counter moves) and nothing is sent.
- POST /settings {"highlightCalls":true} with the page's token: within a
  second the fake receives G4ZPQ in the "new DXCC" colours (background
  d6001c, white text); the settings file says
  highlightCalls=on. A request without the token changes nothing (403).
- The QSO Logged WSJT-X 2.6.1 sent for G4ZPQ (tests/data/wsjtx-more): within
  a second the clear (both colours invalid).
- Restarted with the same folder: the choice is still on, and a Decode of a
  new call is coloured with no request at all.
"""
import http.client
import json
import os
import shutil
import struct
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import checks, counted, datagrams, program, recordings, reply, texts, web  # noqa: E402
from harness.checks import abbreviate  # noqa: E402

KELVORA = sys.argv[1]
results = checks.Checks()
check = results.check

MORE = os.path.join(os.environ.get("KELVORA_TEST_DATA") or os.path.join(recordings.TESTS, "data"), "wsjtx-more")
# What an operator expects: within a second. A sanitizer's build runs several
# times slower, so it gets five.
WITHIN = 5.0 if program.sanitized(KELVORA) else 1.0

sent = 0  # datagrams sent to the program


def settings(headers, body):
    """POST /settings: (status, the JSON answer or None)."""
    connection = http.client.HTTPConnection(texts.HOST, texts.HTTP_PORT, timeout=10)
    try:
        connection.request("POST", "/settings", body=json.dumps(body).encode(), headers=headers)
        answer = connection.getresponse()
        data = answer.read()
        return answer.status, (json.loads(data) if answer.status == 200 else None)
    finally:
        connection.close()


def send_counted(instance, datagram_list):
    global sent
    sent += instance.send_all(datagram_list)
    done = counted.wait(sent, sender=instance)
    sent += 1  # the fence
    check(done, "the program counts every datagram sent", str(done))


def wait_for_pass(headers, after, seconds=10.0):
    """The /settings answer once the colouring has looked at a change after
    the pass count `after`, or the last one read."""
    deadline = time.monotonic() + seconds
    while True:
        _, answer = settings(headers, {})
        if answer is None or answer["highlightPasses"] > after or time.monotonic() > deadline:
            return answer
        time.sleep(0.05)


def highlight(datagram):
    """A Highlight Callsign's fields, or None when it is not a whole one."""
    if datagram is None:
        return None
    try:
        r = reply.Reader(datagram)
        magic, schema, kind = struct.unpack(">III", r.take(12))
        fields = {"magic": magic, "schema": schema, "type": kind, "id": r.text(), "call": r.text()}
        for name in ("background", "foreground"):
            model = r.take(1)[0]
            alpha, red, green, blue, pad = struct.unpack(">5H", r.take(10))
            fields[name] = "invalid" if model == 0 else "%02x%02x%02x/%d/%04x/%d" % (
                red >> 8, green >> 8, blue >> 8, model, alpha, pad)
        fields["last"] = r.take(1)[0]
        if r.at != len(datagram):
            return None
        return fields
    except ValueError:
        return None


def expect_highlight(instance, call, background, foreground, what):
    got = highlight(instance.receive(WITHIN))
    check(got is not None and got["magic"] == 0xADBCCBDA and got["type"] == 13 and got["id"] == b"WSJT-X" and
          got["call"] == call.encode() and got["background"] == background and
          got["foreground"] == foreground and got["last"] == 0,
          what, abbreviate(got))


NEW_DXCC = ("d6001c/1/ffff/0", "ffffff/1/ffff/0")
CLEAR = ("invalid", "invalid")

folder = tempfile.mkdtemp(prefix="kelvora-highlight-")
try:
    home = os.path.join(folder, "home")
    config = os.path.join(folder, "config")
    os.makedirs(home)
    log = os.path.join(folder, "empty.adi")
    with open(log, "w") as f:
        f.write("Nothing worked yet\n<adif_ver:5>3.1.0\n<eoh>\n")
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"), XDG_CONFIG_HOME=config)
    settings_file = os.path.join(config, "kelvora", "settings.txt")

    kelvora = program.start([KELVORA, log], env=env)
    wsjtx = reply.FakeInstance()
    try:
        check(program.wait_for_port(program=kelvora), "the program serves the map")
        headers = reply.page_headers(reply.page_token(web.fetch("/").body) or "")
        deadline = time.monotonic() + 10
        while (web.geojson(check) or {}).get("log", {}).get("files") != 1 and time.monotonic() < deadline:
            time.sleep(0.05)
        status, answer = settings(headers, {})
        check(status == 200 and answer["highlightCalls"] is False, "off until chosen", abbreviate(answer))

        # Off: the Decode is looked at, and nothing goes out.
        before = answer["highlightPasses"]
        send_counted(wsjtx, [datagrams.status(), datagrams.decode("CQ G4ZPQ IO91")])
        answer = wait_for_pass(headers, before)
        check(answer is not None and answer["highlightPasses"] > before and answer["highlightsSent"] == 0,
              "off: the colouring looked at the Decode and sent nothing", abbreviate(answer))

        # A request that is not the page's changes nothing.
        stranger = dict(headers, **{"X-Kelvora-Token": "0" * 64})
        status, _ = settings(stranger, {"highlightCalls": True})
        check(status == 403, "without the page's token: 403", str(status))

        status, answer = settings(headers, {"highlightCalls": True})
        check(status == 200 and answer["highlightCalls"] is True, "turned on: 200 and on", abbreviate(answer))
        expect_highlight(wsjtx, "G4ZPQ", *NEW_DXCC,
                         "on: G4ZPQ white on the new DXCC's red at the instance's port within a second")
        with open(settings_file) as f:
            check("\nhighlightCalls=on\n" in f.read(), "the settings file keeps the choice")

        send_counted(wsjtx, [recordings.read(os.path.join(MORE, "qso1_g4zpq_20m_qsologged.bin"))])
        expect_highlight(wsjtx, "G4ZPQ", *CLEAR, "logged: G4ZPQ's colour taken off within a second")
        _, answer = settings(headers, {})
        check(answer is not None and answer["highlightsSent"] == 2, "two datagrams in all: the colour, the clear",
              abbreviate(answer))

        check(kelvora.stop() == 0, "SIGTERM ends the program with 0")
        output = kelvora.stdout.data()
        check(b"settings: colours in WSJT-X on\n" in output and b"settings refused: token\n" in output,
              "a line for the choice and one for the refusal",
              abbreviate([line for line in output.split(b"\n") if b"settings" in line]))
    finally:
        wsjtx.close()
        kelvora.close()

    # The next start: still on, with no page and no request.
    kelvora = program.start([KELVORA, log], env=env)
    wsjtx = reply.FakeInstance()
    try:
        check(program.wait_for_port(program=kelvora), "the program serves the map again")
        deadline = time.monotonic() + 10
        while (web.geojson(check) or {}).get("log", {}).get("files") != 1 and time.monotonic() < deadline:
            time.sleep(0.05)
        sent = 0
        send_counted(wsjtx, [datagrams.status(), datagrams.decode("CQ JA1ABC PM95")])
        expect_highlight(wsjtx, "JA1ABC", *NEW_DXCC, "after a restart the choice is on: JA1ABC in the new DXCC's colours")
        check(kelvora.stop() == 0, "SIGTERM ends the second run with 0")
    finally:
        wsjtx.close()
        kelvora.close()
finally:
    shutil.rmtree(folder, ignore_errors=True)
sys.exit(results.exit_code())
