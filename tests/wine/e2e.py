#!/usr/bin/env python3
"""Runs the Windows program under Wine on a virtual X display and uses it as a
person would, in fifteen scenarios:

  1 normal run       the dialog, real datagrams, /kml against the POSIX
                     program's answer, the status text, Escape, Reset, Alt+F4
  2 second instance  the error box, its dismissal, exit code 1, the first
                     instance still serving, closed by its close box
  3 network link     Open Google Earth writes the 260-byte kelvora.kml into
                     Wine's temporary folder, again over a longer old file;
                     with no program for .kml, the map's address goes to the
                     browser (a stand-in that Wine's winebrowser starts);
                     with one, it gets the file and no browser is started;
                     the Quit button
  4 UDP port taken   port 2237 held without address reuse: the bind line,
                     exit code 0, no window
  5 resources        dialog template 100, icon group 101, the manifest and
                     the version resource (the project's version, as wrestool
                     lists it too) as stored in the exe; ASLR and DEP on
  6 multicast        239.255.0.1 joined on the loopback and a veth interface;
                     Decodes sent to it counted alone and beside a second
                     listener that gets them too; unicast to one of the two
  7 every slot held 16 connections that ask nothing or ask slowly: three
                     more clients each answered within 1 s; Quit within 2 s
  8 slow reader      1000 squares over UDP, a client owed eight documents
                     reading at 1 MiB/s: three others each answered within
                     1 s, every byte and square kept; Quit within 2 s
  9 browser map      the map at http://127.0.0.1:2280/ in headless Chromium
                     on the Linux side: the browser tests' load-and-draw case
                     (tests/browser/load_and_draw.mjs); the 403 for a
                     foreign Host
 10 slow pipeliners  1000 squares counted, sixteen connections pipelining 40
                     requests each and reading at 256, then 64 KiB/s: Google
                     Earth's request and a browser's each answered whole
                     within 1 s, three times
 11 renewed non-readers  sixteen connections that pipeline and never read,
                     renewed every 5.5 s: for 12 s Google Earth's request and
                     a browser's each answered whole within 1 s
 12 call from map    POST /reply with the page's token: the Reply to a fake
                     WSJT-X's Decode arrives at its port with the Decode's
                     fields; a foreign Origin gets 403 and sends nothing; a
                     Reply to an instance that has quit fails no later one
 13 the log          a WSJT-X log in %LOCALAPPDATA%\WSJT-X of the prefix's
                     user is found and read with no setting
 14 open map         the Open map button gives the map's address to the
                     browser (a stand-in that Wine's winebrowser starts)
 15 command line     with UDP 2237 and TCP 2280 held: --version prints
                     "Kelvora V" (CMakeLists.txt's version) and exits 0,
                     --help the usage, --bogus the fault and the usage on
                     standard error with exit code 2, none opening a port
                     or a window; a plain run says it cannot bind
 17 other devices    --listen on a veth address of the namespace: the
                     dialog's line gives the address with its key, a client
                     from that address gets 403 without the key and the map's
                     data and the cookie with it, settings.txt keeps both

One Wine prefix is made per run; every scenario that runs the program gets its
own copy of it, its own network namespace (so the fixed ports 2237 and 2280
never meet anything else), its own Wine server started inside that namespace,
and its own X server. The POSIX program, given the same datagrams in a
namespace of its own, is the reference for the /kml document and the numbers
of the status text.

  e2e.py --exe kelvora.exe --posix kelvora --probe probe.exe --screenshot PNG \
         --node-modules build/debug/browser-driver/node_modules
"""

import argparse
import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.dirname(HERE))
import pe_resources  # noqa: E402
from harness import checks as checks_module, counted, crowd, datagrams, fairness, multicast, netns, program, recordings, texts, web, wine  # noqa: E402
from harness import reply  # noqa: E402
from harness.checks import abbreviate  # noqa: E402
from harness.status import format_status, lenient_status, parse_status, terminal_frames  # noqa: E402
from harness.texts import (BIND_LINE, DIALOG_CAPTION, DIALOG_ID, DIALOG_LOG_LINE, ERROR_CAPTION,  # noqa: E402
                           ICON_GROUP_ID, ID_LOG_LINE, ID_OPEN, ID_OPEN_MAP, ID_OTHER_DEVICES, ID_QUIT, ID_RESET, ID_STATUS, KML_PREFIX, KML_SUFFIX, NETWORK_LINK, SERVER_ERROR as ERROR_TEXT)

WINE_TOOLS = wine.TOOLS


# ---------------------------------------------------------------- reporting

def scenario_checks():
    """The checks of one scenario, printed under its title."""
    return checks_module.Checks(indent="  ")


# ---------------------------------------------------------------- status text

def check_status_text(checks, text, what):
    """Checks that a window text is one of the two forms, byte for byte."""
    status = parse_status(text)
    if not checks.check(status is not None, "%s has the status form" % what, abbreviate(text)):
        return None
    checks.equal(text, format_status(status), "%s, byte for byte" % what)
    if status["address"] is not None:
        checks.check(re.fullmatch(r"\S+", status["address"]) is not None,
                     "%s ends with the web address and nothing after it" % what, repr(status["address"]))
    return status


# ---------------------------------------------------------------- network

def fetch(path):
    """One GET to the feed server: (header bytes, body bytes)."""
    answer = web.fetch(path)
    return answer.header, answer.body


def wait_for_server(timeout):
    return program.wait_for_port(seconds=timeout)


def send_and_count(paths, program=None):
    """Sends each file as one datagram to UDP 2237, a little apart, so the
    receive queue never overflows while the receiver is slow, and waits until
    the program has counted and handled them all: a counted.Counted."""
    messages = [recordings.read(path) for path in paths]
    with datagrams.Sender() as sender:
        sender.send_all(messages, every=8, pause=0.004)
        return counted.wait(counted.udp_messages_in(messages), sender=sender, seconds=60, program=program)


def normalise_kml(body):
    """The document with the age-dependent parts blanked: the minutes and the
    colour chosen by them."""
    body = re.sub(rb"\(\d+ min ago\)", b"(N min ago)", body)
    return re.sub(rb"<color>[0-9A-F]{8}</color>", b"<color>AGE</color>", body)


def normalise_header(header):
    return re.sub(rb"(?i)(content-length: *)\d+", rb"\1N", header)


def placemarks(body):
    return re.findall(rb"<Placemark>.*?</Placemark>", body, re.S)


# ---------------------------------------------------------------- processes

class WineSession:
    """One scenario's X display and Wine server, inside its namespace."""

    def __init__(self, config, name):
        self.config = config
        self.wine = wine.WineRun(config["prefix"], os.path.join(config["work"], name))
        self.prefix = self.wine.prefix
        self.display = self.wine.display
        self.env = self.wine.env

    def start_program(self, *arguments):
        """Starts kelvora.exe with `arguments`; its standard output goes to a file."""
        return self.wine.start_program(self.config["exe"], *arguments)

    def start_serving(self, checks, what="the program"):
        """Starts the program and waits for its dialog and its feed server;
        the program, or None (the failed check said which) when either did
        not come."""
        program = self.start_program()
        if not checks.check(self.dialog(wait_ms=30000) is not None, "%s opens its dialog" % what):
            return None
        if not checks.check(wait_for_server(10), "%s serves /kml" % what):
            return None
        return program

    def probe(self, *args, timeout=30):
        """Runs the probe: (exit code, {key: value}, [control dicts])."""
        try:
            r = subprocess.run(["wine", self.config["probe"]] + [str(a) for a in args], env=self.env,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=timeout)
        except subprocess.TimeoutExpired:
            return -1, {"error": "probe timed out"}, []
        values, controls = {}, []
        for line in r.stdout.decode("latin-1").splitlines():
            line = line.strip()
            if line.startswith("control="):
                controls.append(dict(item.split("=", 1) for item in line.split(" ")))
            elif "=" in line:
                key, value = line.split("=", 1)
                values[key] = value
        for c in controls:
            c["text"] = bytes.fromhex(c["text"]).decode("latin-1")
            c["id"] = int(c["id"])
            c["style"] = int(c["style"], 16)
            c["exstyle"] = int(c["exstyle"], 16)
            c["rect"] = tuple(int(v) for v in c["rect"].split(","))
        for key in ("caption", "text", "path"):
            if key in values:
                values[key] = bytes.fromhex(values[key]).decode("latin-1")
        return r.returncode, values, controls

    def dialog(self, caption=DIALOG_CAPTION, wait_ms=0):
        rc, values, controls = self.probe("dialog", caption, wait_ms)
        if rc != 0:
            return None
        values["controls"] = controls
        for key in ("rect", "client", "clientorigin", "closebox"):
            if values.get(key, "none") != "none":
                values[key] = tuple(int(v) for v in values[key].split(","))
        for key in ("style", "exstyle"):
            values[key] = int(values[key], 16)
        return values

    def status_text(self):
        rc, values, _ = self.probe("text", DIALOG_CAPTION, ID_STATUS)
        return values.get("text") if rc == 0 else None

    def log_line(self):
        """The dialog's line under the status text, or None."""
        rc, values, _ = self.probe("text", DIALOG_CAPTION, ID_LOG_LINE)
        return values.get("text") if rc == 0 else None

    def wait_status(self, condition, timeout):
        """Reads the status text until `condition(status)` holds; returns the
        last text read and whether it held."""
        deadline = time.monotonic() + timeout
        text = None
        while True:
            text = self.status_text()
            status = parse_status(text) if text is not None else None
            if status is not None and condition(status):
                return text, True
            if time.monotonic() >= deadline:
                return text, False
            time.sleep(0.2)

    def command(self, ident):
        rc, _, _ = self.probe("command", DIALOG_CAPTION, ident)
        return rc == 0

    def xdotool(self, *args):
        return subprocess.run(["xdotool"] + [str(a) for a in args], env=self.env, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, timeout=20)

    def x_window(self, caption):
        r = self.xdotool("search", "--name", "^%s$" % re.escape(caption))
        ids = r.stdout.decode().split()
        return ids[0] if ids else None

    def key(self, caption, keys):
        """Presses keys in the window, as a user would: focus it, then type."""
        window = self.x_window(caption)
        if window is None:
            return False
        self.xdotool("windowfocus", "--sync", window)
        return self.xdotool("key", "--clearmodifiers", keys).returncode == 0

    def click(self, x, y):
        return self.xdotool("mousemove", "--sync", x, y, "click", "1").returncode == 0

    def screenshot(self, path, rect):
        left, top, right, bottom = rect
        subprocess.run(["import", "-display", self.display, "-window", "root", "-crop",
                        "%dx%d+%d+%d" % (right - left, bottom - top, left, top), "+repage", path],
                       check=True, timeout=30, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def close(self):
        # Ask the program to go first, so that a scenario that failed half-way
        # still ends it the ordinary way; then end what is left of this
        # prefix's Wine processes (all started here) and our own processes.
        if any(p.running() for p in self.wine.programs):
            self.probe("command", DIALOG_CAPTION, ID_QUIT, timeout=10)
            for p in self.wine.programs:
                p.wait(3)
        self.wine.close()


read_output = wine.read_output


def control_center(control):
    left, top, right, bottom = control["rect"]
    return (left + right) // 2, (top + bottom) // 2


# ---------------------------------------------------------------- scenarios

def check_dialog(checks, dialog):
    """What the running dialog shows: window, icons, focus, controls, layout."""
    checks.equal(dialog["caption"], DIALOG_CAPTION, "caption")
    style = dialog["style"]
    required = 0x10000000 | 0x00C00000 | 0x00080000 | 0x00020000  # visible, caption, system menu, minimize
    checks.check(style & required == required, "window has caption, system menu and minimize box",
                 "style %08X" % style)
    checks.check(style & (0x00010000 | 0x00040000 | 0x80000000 | 0x40000000) == 0,
                 "no maximize box, no sizing border, neither popup nor child", "style %08X" % style)
    checks.check(dialog["exstyle"] & 0x40000, "WS_EX_APPWINDOW (a taskbar button)", "exstyle %08X" % dialog["exstyle"])
    checks.equal(dialog["focus"], str(ID_OPEN), "keyboard focus starts on Open Google Earth")

    expected = [(ID_OPEN, "button", "Open Google Earth", (69, 101, 78, 14)),
                (ID_OPEN_MAP, "button", "Open map", (151, 101, 50, 14)),
                (ID_STATUS, "static", None, (5, 5, 262, 78)),
                (ID_RESET, "button", "Reset", (4, 101, 50, 14)),
                (ID_QUIT, "button", "Quit", (217, 101, 50, 14)),
                (ID_LOG_LINE, "static", None, (5, 87, 262, 10)),
                (ID_OTHER_DEVICES, "static", "Map on other devices: off (kelvora --listen ADDRESS)",
                 (5, 119, 262, 16))]
    controls = dialog["controls"]
    checks.equal([(c["id"], c["class"].lower()) for c in controls],
                 [(e[0], e[1]) for e in expected], "controls in template order")
    # The dialog manager sizes the client area from the template's 271 x 139
    # dialog units; the controls must sit at the same scale.
    origin_x, origin_y = dialog["clientorigin"]
    _, _, width, height = dialog["client"]
    for control, (ident, _, text, (x, y, cx, cy)) in zip(controls, expected):
        if text is not None:
            checks.equal(control["text"], text, "control %d text" % ident)
        checks.check(control["style"] & 0x50000000 == 0x50000000 and control["visible"] == "1",
                     "control %d is a visible child" % ident, "style %08X" % control["style"])
        # Dialog units to pixels as the dialog manager maps them (MapDialogRect).
        want = (origin_x + x * width / 271, origin_y + y * height / 139,
                origin_x + (x + cx) * width / 271, origin_y + (y + cy) * height / 139)
        want = tuple(round(v) for v in want)
        checks.check(all(abs(a - b) <= 2 for a, b in zip(control["rect"], want)),
                     "control %d laid out at %d,%d %dx%d dialog units" % (ident, x, y, cx, cy),
                     "screen rect %s, expected %s" % (control["rect"], want))


def product_icons(exe):
    """The 32-bit images of icon group 101 as (width, height, ARGB pixels)."""
    try:
        resources = pe_resources.PeFile(open(exe, "rb").read()).resources()
        group = next(iter(resources[(pe_resources.RT_GROUP_ICON, ICON_GROUP_ID)].values()))
        images = []
        for image in pe_resources.parse_icon_group(group, resources):
            if image["bits"] == 32 and image["form"] == "bmp":
                data = next(iter(resources[(pe_resources.RT_ICON, image["id"])].values()))
                images.append(pe_resources.argb_pixels(data))
        return images
    except (KeyError, StopIteration, OSError, pe_resources.PeError, struct.error):
        return []


def check_window_icon(checks, session, exe):
    """Wine hands the icon a window was sent (WM_SETICON) to X as the
    _NET_WM_ICON property; a window sent none shows Wine's own. Another
    process cannot ask the window itself: Wine does not carry WM_GETICON
    across processes."""
    window = session.x_window(DIALOG_CAPTION)
    r = subprocess.run(["xprop", "-id", str(window), "-notype", "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON"],
                       env=session.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=20)
    numbers = [int(v) for v in re.findall(r"\d+", r.stdout.decode().partition("=")[2])]
    shown = []
    while len(numbers) >= 2 and len(numbers) >= 2 + numbers[0] * numbers[1]:
        w, h = numbers[0], numbers[1]
        shown.append((w, h, numbers[2:2 + w * h]))
        numbers = numbers[2 + w * h:]
    ours = product_icons(exe)
    matched = [(w, h) for w, h, p in shown if (w, h, p) in ours]
    checks.check(matched, "the window shows icon 101 (%s)" % ", ".join("%dx%d" % m for m in matched),
                 "window icons %s; the exe's 32-bit images %s" % ([(w, h) for w, h, _ in shown],
                                                                  [(w, h) for w, h, _ in ours]))


def scenario_normal(config, checks):
    reference = config["reference"]
    data = config["datagrams"]
    session = WineSession(config, "normal")
    try:
        program = session.start_program()
        dialog = session.dialog(wait_ms=30000)
        if not checks.check(dialog is not None and dialog["controls"], "the dialog opens"):
            return
        check_dialog(checks, dialog)
        check_window_icon(checks, session, config["exe"])
        checks.equal(session.log_line(), DIALOG_LOG_LINE % (0, 0),
                     "the line under the status: no log read, and the map's address")

        text = session.status_text()
        first = check_status_text(checks, text or "", "status text before data")
        if first:
            checks.equal(first["counters"] + (first["squares"],), (0, 0, 0, 0), "counters start at 0")
            checks.check(first["histogram"] is None, "waiting form before any report")
            posix = reference.get("status_waiting")
            if checks.check(posix is not None, "the POSIX view showed its waiting text", reference.get("frames_note", "")):
                checks.equal(first["address"], posix["address"], "web address as the POSIX program shows it")

        if not checks.check(wait_for_server(10), "the feed server accepts connections"):
            return
        header, body = fetch("/kml")
        checks.equal(body, KML_PREFIX + KML_SUFFIX, "/kml with no squares is the empty document")
        checks.check(b"\r\nContent-length: 70\r\n" in header, "empty document has Content-length: 70", abbreviate(header))
        checks.equal((header, body), tuple(s.encode("latin-1") for s in reference["kml_empty"]),
                     "empty /kml response equals the POSIX program's")

        if not data:
            checks.skip("no datagrams to send (neither tests/data/wsjtx nor the shared folder)")
            return
        done = send_and_count(data, program)
        checks.check(done, "the program counts the %d datagrams" % len(data), str(done))
        posix = reference.get("status_full")
        if posix is not None:
            text, done = session.wait_status(lambda s: s["counters"] == posix["counters"], 20)
            checks.check(done, "the status text counts the %d datagrams as the POSIX program counts them %s" % (
                len(data), posix["counters"]), abbreviate(text))

        header, body = fetch("/kml")
        posix_header, posix_body = (s.encode("latin-1") for s in reference["kml_full"])
        checks.equal(normalise_header(header), normalise_header(posix_header), "/kml header equals the POSIX program's")
        length = re.search(rb"Content-length: (\d+)", header)
        checks.check(length and int(length.group(1)) == len(body), "Content-length is the body's length")
        marks = placemarks(body)
        checks.check(marks, "/kml has placemarks after the datagrams")
        if normalise_kml(body) == normalise_kml(posix_body):
            checks.check(True, "/kml document equals the POSIX program's (%d squares), ages aside" % len(marks))
        else:
            ours, theirs = placemarks(normalise_kml(body)), placemarks(normalise_kml(posix_body))
            diff = next((i for i, (a, b) in enumerate(zip(ours, theirs)) if a != b), min(len(ours), len(theirs)))
            checks.check(False, "/kml document equals the POSIX program's, ages aside",
                         "%d vs %d placemarks; first difference at placemark %d: %s vs %s" % (
                             len(ours), len(theirs), diff, abbreviate(ours[diff:diff + 1]),
                             abbreviate(theirs[diff:diff + 1])))
        checks.check(all(b"(0 min ago)" in m and b"<color>FF0000FF</color>" in m for m in marks),
                     "every square just heard: 0 min ago, red")

        text, done = session.wait_status(lambda s: s["histogram"] is not None and s["histogram"][0] == len(marks), 5)
        full = check_status_text(checks, text or "", "status text after data and a feed request")
        if full:
            checks.equal(full["squares"], len(marks), "active squares = placemarks in /kml")
            checks.equal(full["histogram"], [len(marks)] + [0] * 15, "histogram: every square under a minute")
            posix = reference.get("status_full")
            if checks.check(posix is not None, "the POSIX view showed its status after data",
                            reference.get("frames_note", "")):
                checks.equal((full["counters"], full["squares"], full["histogram"]),
                             (posix["counters"], posix["squares"], posix["histogram"]),
                             "counters, squares and histogram as the POSIX program shows them")

        session.screenshot(config["screenshot"], dialog["rect"])
        colours = subprocess.run(["identify", "-format", "%k", config["screenshot"]], stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL).stdout.decode().strip()
        checks.check(colours.isdigit() and int(colours) > 8, "screenshot %s shows a drawn dialog" % config["screenshot"],
                     "%s colours" % colours)

        session.key(DIALOG_CAPTION, "Escape")
        time.sleep(0.7)
        checks.check(program.running() and session.dialog() is not None, "Escape leaves the dialog open")

        before = parse_status(session.status_text() or "")
        checks.check(session.command(ID_RESET), "Reset sent")
        text, done = session.wait_status(lambda s: s["squares"] == 0, 3)
        after = parse_status(text or "")
        checks.check(done, "the next tick after Reset shows 0 active squares", abbreviate(text))
        if before and after:
            checks.equal(after["counters"], before["counters"], "Reset keeps the message counters")
            checks.equal(after["histogram"], [0] * 16, "Reset empties the histogram")
        header, body = fetch("/kml")
        checks.equal(body, KML_PREFIX + KML_SUFFIX, "/kml after Reset is the empty document")

        window = session.x_window(DIALOG_CAPTION)
        if not checks.check(window is not None, "the dialog's X window"):
            return
        session.xdotool("windowfocus", "--sync", window)
        start = time.monotonic()
        if not checks.check(session.xdotool("key", "--clearmodifiers", "alt+F4").returncode == 0,
                            "Alt+F4 pressed in the dialog"):
            return
        code = program.wait(10)
        took = time.monotonic() - start
        checks.equal(code, 0, "exit code after Alt+F4")
        checks.check(code is not None and took <= 2.5, "shut-down within about two seconds (%.2f s)" % took)
    finally:
        session.close()


def scenario_second(config, checks):
    session = WineSession(config, "second")
    try:
        first = session.start_serving(checks, "the first instance")
        if not first:
            return
        second = session.start_program()
        box = session.dialog(ERROR_CAPTION, wait_ms=30000)
        if not checks.check(box is not None, "the second instance shows a box captioned %r" % ERROR_CAPTION):
            return
        texts = [c["text"] for c in box["controls"] if c["id"] == 0xFFFF]
        checks.equal(texts, [ERROR_TEXT], "the box's text")
        buttons = [(c["id"], c["text"]) for c in box["controls"] if c["class"].lower() == "button" and c["visible"] == "1"]
        checks.equal(buttons, [(1, "OK")], "the box has one button, OK")
        icons = [c for c in box["controls"] if c.get("icon", "0") != "0" and c["visible"] == "1"]
        checks.check(icons, "the box shows an icon")
        # MB_TOPMOST is not checked: Wine keeps the box out of the topmost
        # band whatever the flags say, so the test could not tell.
        checks.check(second.running(), "the second instance waits while the box is open")

        checks.check(session.key(ERROR_CAPTION, "Return"), "Return dismisses the box")
        checks.equal(second.wait(10), 1, "the second instance's exit code")

        checks.check(first.running() and session.dialog() is not None, "the first instance's dialog is still open")
        header, body = fetch("/kml")
        checks.check(header.startswith(b"HTTP/1.1 200 OK\r\n") and body.startswith(KML_PREFIX)
                     and body.endswith(KML_SUFFIX), "the first instance still answers /kml",
                     abbreviate(header + body))

        dialog = session.dialog()
        box_point = dialog.get("closebox") if dialog else None
        if checks.check(isinstance(box_point, tuple), "the dialog has a close box"):
            session.click(*box_point)
            checks.equal(first.wait(10), 0, "a click on the close box ends the first instance with 0")
    finally:
        session.close()


def stand_in(session, name):
    """A Linux program that writes its arguments to NAME.args in the
    scenario's folder, one a line: (its path, the file it writes)."""
    record = os.path.join(session.wine.logs, name + ".args")
    path = os.path.join(session.wine.logs, name)
    with open(path, "w") as f:
        f.write("#!/bin/sh\nprintf '%%s\\n' \"$@\" > '%s'\n" % record)
    os.chmod(path, 0o755)
    return path, record


def wait_for_file(path, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and not os.path.exists(path):
        time.sleep(0.1)
    time.sleep(0.2)
    return open(path).read() if os.path.exists(path) else None


def start_with_browser_stand_in(session, checks):
    """Starts the program with a stand-in browser that records the addresses
    it is given, and waits for the dialog: (the stand-in's record file, the
    program, the dialog or None, the check that it opened failed)."""
    # Wine's shell opens http addresses with winebrowser, which starts the
    # first program of this list: here the stand-in.
    browser, browsed = stand_in(session, "browser")
    subprocess.run(["wine", "reg", "add", "HKCU\\Software\\Wine\\WineBrowser", "/v", "Browsers", "/d", browser,
                    "/f"], env=session.env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=60)
    program = session.start_program()
    dialog = session.dialog(wait_ms=30000)
    if not checks.check(dialog is not None and len(dialog["controls"]) == 7, "the dialog opens"):
        dialog = None
    return browsed, program, dialog


def scenario_network_link(config, checks):
    session = WineSession(config, "network-link")
    try:
        browsed, program, dialog = start_with_browser_stand_in(session, checks)
        if not dialog:
            return
        rc, values, _ = session.probe("temppath")
        windows_path = values.get("path", "")
        if not checks.check(rc == 0 and re.match(r"[A-Za-z]:\\", windows_path), "Wine's temporary folder",
                            windows_path):
            return
        # C:\ is the prefix's drive_c.
        folder = os.path.join(session.prefix, "drive_c", *windows_path[3:].split("\\"))
        target = os.path.join(folder, "kelvora.kml")
        checks.check(not os.path.exists(target), "no kelvora.kml before the click")

        buttons = {c["id"]: c for c in dialog["controls"]}
        checks.check(session.click(*control_center(buttons[ID_OPEN])), "click on Open Google Earth")
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline and not (os.path.exists(target) and os.path.getsize(target) >= 260):
            time.sleep(0.1)
        time.sleep(0.2)
        content = open(target, "rb").read() if os.path.exists(target) else None
        checks.check(content is not None, "kelvora.kml appears in %s" % windows_path)
        if content is not None:
            checks.equal(len(content), 260, "kelvora.kml length")
            checks.equal(content, NETWORK_LINK, "kelvora.kml bytes")
            try:
                root = ElementTree.fromstring(content)
                ns = "{http://www.opengis.net/kml/2.2}"
                link = root.find(ns + "NetworkLink/" + ns + "Link")
                checks.check(root.tag == ns + "kml" and link is not None
                             and link.findtext(ns + "href") == "http://127.0.0.1:2280/kml"
                             and link.findtext(ns + "refreshInterval") == "10",
                             "kelvora.kml is a KML 2.2 network link to the feed, every 10 s")
            except ElementTree.ParseError as e:
                checks.check(False, "kelvora.kml is well-formed XML", str(e))

        with open(target, "wb") as f:
            f.write(b"<old>" + b"x" * 1000 + b"</old>")
        checks.check(session.command(ID_OPEN), "Open Google Earth sent again")
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline and os.path.getsize(target) != 260:
            time.sleep(0.1)
        checks.equal(open(target, "rb").read(), NETWORK_LINK, "a longer old file is rewritten to the same 260 bytes")

        checks.check(program.running() and session.status_text() is not None,
                     "the dialog still answers after the shell was asked to open the file")
        checks.equal(wait_for_file(browsed, 10), texts.MAP_URL + "\n",
                     "no program for .kml: the map's address goes to the browser")

        # With a program for .kml (as Google Earth installs one), it gets the
        # file and the browser is left alone.
        os.unlink(browsed)
        earth, opened = stand_in(session, "earth")
        for key, value in (("HKCR\\.kml", "KelvoraTest.kml"),
                           ("HKCR\\KelvoraTest.kml\\shell\\open\\command",
                            'C:\\windows\\system32\\start.exe /unix "%s" "%%1"' % earth)):
            subprocess.run(["wine", "reg", "add", key, "/ve", "/d", value, "/f"], env=session.env, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        checks.check(session.command(ID_OPEN), "Open Google Earth with a program for .kml")
        got = wait_for_file(opened, 10)
        checks.check(got is not None and got.strip().lower().endswith("kelvora.kml"),
                     "the program for .kml gets kelvora.kml", repr(got))
        time.sleep(1)
        checks.check(not os.path.exists(browsed), "and no browser is started")

        checks.check(session.click(*control_center(buttons[ID_QUIT])), "click on Quit")
        checks.equal(program.wait(10), 0, "exit code after Quit")
        checks.check(os.path.exists(target), "kelvora.kml stays after the program ends")
    finally:
        session.close()


def scenario_udp_taken(config, checks):
    holder = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    holder.bind(("0.0.0.0", 2237))  # no SO_REUSEADDR: nobody else may bind it
    session = WineSession(config, "udp-taken")
    try:
        program = session.start_program()
        # A window or a box would wait for a user; ending on its own shows
        # that neither was opened.
        code = program.wait(30)
        checks.check(code is not None, "the program ends by itself, without a window")
        checks.equal(code, 0, "exit code with port 2237 taken")
        lines = read_output(program).decode("latin-1").replace("\r\n", "\n").split("\n")
        checks.check(BIND_LINE in lines, "%r on standard output" % BIND_LINE, abbreviate(lines))
    finally:
        session.close()
        holder.close()


def project_version():
    with open(os.path.join(HERE, "..", "..", "CMakeLists.txt")) as f:
        return re.search(r"project\(kelvora VERSION ([0-9.]+)", f.read()).group(1)


def scenario_command_line(config, checks):
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind(("0.0.0.0", 2237))  # no SO_REUSEADDR: a program that bound it would say so
    tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    tcp.bind(("127.0.0.1", 2280))
    tcp.listen(1)
    session = WineSession(config, "command-line")

    def run(*arguments):
        # A window or a message box would wait for a user: the timeout shows one.
        r = subprocess.run(["wine", config["exe"]] + list(arguments), env=session.env, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=60)
        return r.returncode, r.stdout.decode("latin-1"), r.stderr.decode("latin-1")

    try:
        version = project_version()
        code, out, err = run("--version")
        checks.equal((code, out), (0, "Kelvora %s\n" % version), "--version: the version alone, exit code 0")
        checks.check(BIND_LINE not in out + err and ERROR_TEXT not in out + err, "--version opens no port",
                     abbreviate(out + err))
        code, usage, err = run("--help")
        checks.check(code == 0 and usage.startswith("Usage: kelvora [OPTION]... [ADIF_FILE]...\n")
                     and "http://127.0.0.1:2280/kml" in usage, "--help: the usage, exit code 0",
                     abbreviate((code, usage, err)))
        code, out, err = run("--bogus")
        checks.equal(code, 2, "--bogus: exit code 2")
        checks.check(out == "" and "kelvora: --bogus: unknown option\n" + usage in err,
                     "--bogus: the fault and the usage on standard error", abbreviate((out, err)))
        program = session.start_program()
        checks.equal(program.wait(30), 0, "a plain run with port 2237 held ends by itself with exit code 0")
        checks.check(BIND_LINE in read_output(program).decode("latin-1"), "and says it cannot bind, as the "
                     "runs above would have")
    finally:
        session.close()
        udp.close()
        tcp.close()


def scenario_resources(config, checks):
    try:
        pe = pe_resources.PeFile(open(config["exe"], "rb").read())
        resources = pe.resources()
    except (OSError, pe_resources.PeError) as e:
        checks.check(False, "the exe's resource section can be read", str(e))
        return
    checks.equal(pe.machine, 0x14C, "a 32-bit x86 program")
    checks.equal(pe.subsystem, 2, "a windowed (GUI) program")
    system = {"kernel32.dll", "user32.dll", "gdi32.dll", "shell32.dll", "ws2_32.dll", "msvcrt.dll", "advapi32.dll",
              "comctl32.dll", "ole32.dll", "shlwapi.dll", "ucrtbase.dll", "wsock32.dll", "bcrypt.dll"}
    dlls = [d.lower() for d in pe.imported_dlls()]
    checks.check(all(d in system or d.startswith("api-ms-win-") for d in dlls),
                 "needs only system DLLs (%s)" % ", ".join(dlls), str(dlls))

    def one(kind, name, what):
        languages = resources.get((kind, name))
        if not checks.check(languages, "%s is present" % what, "types and names: %s" % sorted(map(str, resources))):
            return None
        return next(iter(languages.values()))

    data = one(pe_resources.RT_DIALOG, DIALOG_ID, "dialog template 100")
    if data is not None:
        try:
            dialog = pe_resources.parse_dialog(data)
        except pe_resources.PeError as e:
            checks.check(False, "dialog 100 is a classic template", str(e))
            dialog = None
        if dialog:
            checks.check(True, "dialog 100 is a classic template")
            checks.equal("%08X" % dialog["style"], "10CA08CC", "dialog style")
            checks.equal("%08X" % dialog["exstyle"], "00040000", "dialog extended style")
            checks.equal(dialog["rect"], (0, 0, 271, 139), "dialog position and size")
            checks.equal((dialog["menu"], dialog["class"]), (None, None), "no menu, the default dialog class")
            checks.equal(dialog["caption"], "Kelvora", "dialog caption")
            checks.equal(dialog["font"], (8, "Ms Shell Dlg"), "dialog font")
            expected = [(40003, 0x80, "Open Google Earth", (69, 101, 78, 14), 0x50010000),
                        (40004, 0x80, "Open map", (151, 101, 50, 14), 0x50010000),
                        (40002, 0x82, "Status...", (5, 5, 262, 78), 0x50020000),
                        (40000, 0x80, "Reset", (4, 101, 50, 14), 0x50010000),
                        (40001, 0x80, "Quit", (217, 101, 50, 14), 0x50010001),
                        (40005, 0x82, "Log...", (5, 87, 262, 10), 0x50020000),
                        (40006, 0x82, None, (5, 119, 262, 16), 0x50020080)]
            names = {0x80: "button", 0x82: "static"}
            actual = []
            for c in dialog["controls"]:
                kind = c["class"]
                # The dialog manager takes the predefined class by ordinal or name alike.
                if isinstance(kind, str) and kind.lower() in names.values():
                    kind = {v: k for k, v in names.items()}[kind.lower()]
                actual.append((c["id"], kind, c["text"], c["rect"], c["style"]))
            checks.equal(actual, expected, "the seven controls: ids, kinds, texts, places, sizes, styles, in order")
            checks.equal([c["exstyle"] for c in dialog["controls"]], [0] * len(dialog["controls"]),
                         "no control has an extended style")

    group = one(pe_resources.RT_GROUP_ICON, ICON_GROUP_ID, "icon group 101")
    if group is not None:
        try:
            images = pe_resources.parse_icon_group(group, resources)
        except (pe_resources.PeError, struct.error, ValueError) as e:
            checks.check(False, "icon group 101 and its images can be read", str(e))
            images = []
        if images:
            found = sorted((i["size"], i["bits"], i["form"]) for i in images)
            want = sorted([((32, 32), 4, "bmp"), ((16, 16), 4, "bmp"), ((48, 48), 8, "bmp"), ((32, 32), 8, "bmp"),
                           ((16, 16), 8, "bmp"), ((256, 256), 32, "png"), ((48, 48), 32, "bmp"),
                           ((32, 32), 32, "bmp"), ((16, 16), 32, "bmp")])
            checks.equal(found, want, "nine images: sizes, colour depths, the 256 one PNG")
            mismatched, flat = [], []
            for i in images:
                width, height, colours, planes, bits, size = i["entry"]
                label = "%dx%d %d-bit" % (i["size"] + (i["bits"],))
                if not ((width, height) == i["size"] and bits == i["bits"] and size == i["bytes"]
                        and colours == (16 if i["bits"] == 4 else 0)):
                    mismatched.append("%s: entry %s" % (label, i["entry"]))
                if len(set(i["detail"]["pixels"])) <= 1:
                    flat.append(label)
            checks.check(not mismatched, "each group entry (size, colours, bits, bytes) matches its image",
                         "; ".join(mismatched))
            checks.check(not flat, "each image is drawn, not one flat colour", ", ".join(flat))

    check_version_resource(checks, config, one(pe_resources.RT_VERSION, 1, "version resource (type 16, id 1)"))
    # IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE and NX_COMPAT of the optional header.
    characteristics = pe.dll_characteristics()
    checks.check(characteristics & 0x0040 and characteristics & 0x0100, "ASLR and DEP on (DllCharacteristics %04X)"
                 % characteristics)

    manifest = one(pe_resources.RT_MANIFEST, 1, "manifest (type 24, id 1)")
    if manifest is not None:
        try:
            root = ElementTree.fromstring(manifest)
        except ElementTree.ParseError as e:
            checks.check(False, "the manifest is well-formed XML", str(e))
            return
        ns = "{urn:schemas-microsoft-com:asm.v1}"
        identities = [a.attrib for a in root.iter(ns + "assemblyIdentity")
                      if a.attrib.get("name") == "Microsoft.Windows.Common-Controls"]
        want = {"type": "win32", "name": "Microsoft.Windows.Common-Controls", "version": "6.0.0.0",
                "processorArchitecture": "x86", "publicKeyToken": "6595b64144ccf1df", "language": "*"}
        checks.equal([{k: a.get(k) for k in want} for a in identities], [want],
                     "dependency on Common-Controls 6.0.0.0 for x86")
        checks.check(root.find(ns + "dependency/" + ns + "dependentAssembly/" + ns + "assemblyIdentity") is not None,
                     "the dependency sits in dependency/dependentAssembly")
        own = [a.attrib.get("version") for a in root.findall(ns + "assemblyIdentity")]
        checks.equal(own, [version_quad(project_version())], "the manifest names the project's version")


def version_quad(version):
    numbers = [int(n) for n in version.split(".")]
    return ".".join(str(n) for n in (numbers + [0, 0, 0, 0])[:4])


def check_version_resource(checks, config, data):
    """The version resource: the project's version in its four numbers and
    its texts, the names Explorer's Details tab shows; and wrestool (icoutils)
    lists it, as a Windows tool would find it."""
    if data is None:
        return
    version = project_version()
    try:
        info = pe_resources.parse_version(data)
    except (pe_resources.PeError, struct.error, UnicodeDecodeError) as e:
        checks.check(False, "the version resource can be read", str(e))
        return
    quad = tuple(int(n) for n in version_quad(version).split("."))
    checks.equal(info["fixed"], (quad, quad), "file and product version numbers")
    with open(os.path.join(HERE, "..", "..", "LICENSE")) as f:
        copyright = next(line.strip() for line in f if line.startswith("Copyright "))
    want = {"FileVersion": version, "ProductVersion": version, "ProductName": "Kelvora",
            "OriginalFilename": "kelvora.exe", "LegalCopyright": copyright}
    checks.equal({k: info["strings"].get(k) for k in want}, want, "the version texts")
    checks.check(info["strings"].get("FileDescription", "").startswith("Kelvora"), "a file description",
                 "%r" % info["strings"].get("FileDescription"))
    if not shutil.which("wrestool"):
        checks.check(False, "wrestool is installed (icoutils, scripts/packages/windows.txt)")
        return
    listed = subprocess.run(["wrestool", "-l", config["exe"]], capture_output=True, text=True).stdout
    raw = subprocess.run(["wrestool", "-x", "--raw", "--type=16", config["exe"]], capture_output=True).stdout
    checks.check("--type=16 --name=1" in listed and version.encode("utf-16-le")
                 in raw, "wrestool finds the version resource naming %s" % version, listed)


# ---------------------------------------------------------------- the POSIX reference

def posix_reference(config):
    """Runs the POSIX program in a pseudo-terminal, feeds it the same
    datagrams and records its /kml answers and the status it draws."""
    result = {}
    env = dict(os.environ, TERM="xterm")
    run = program.start(config["posix"], env=env, terminal=program.Terminal(40, 120))

    def frames():
        return terminal_frames(run.screen.data())

    def wait_frame(condition, timeout, after=0):
        """The first complete frame (one followed by another) past `after`
        frames whose values satisfy `condition`."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            texts, count = frames()
            for frame in texts[after:-1]:
                status = lenient_status(frame)
                if status is not None and condition(status):
                    return status
            time.sleep(0.1)
        return None

    try:
        if not wait_for_server(10):
            result["error"] = "the POSIX program's server did not come up"
            return result
        result["status_waiting"] = wait_frame(lambda s: True, 5)
        header, body = fetch("/kml")
        result["kml_empty"] = (header.decode("latin-1"), body.decode("latin-1"))
        data = config["datagrams"]
        if data:
            done = send_and_count(data, run)
            if not done:
                result["error"] = "the POSIX program did not count the datagrams: %s" % done
                return result
            header, body = fetch("/kml")
            result["kml_full"] = (header.decode("latin-1"), body.decode("latin-1"))
            # The view draws the counters once a second: the first frame
            # that shows them all.
            result["status_full"] = wait_frame(lambda s: s["counters"] == tuple(done.counts), 5)
        if result.get("status_waiting") is None or (data and result.get("status_full") is None):
            _, count = frames()
            tail = run.screen.data()[-300:]
            result["frames_note"] = "%d frames on its terminal; last output %r" % (count, tail)
    finally:
        try:
            run.type(b"q")
        except OSError:
            pass
        if run.wait(5) is None:
            run.stop(seconds=5)
        run.close()
    return result


def check_quit_while_held(session, run, checks):
    """Quit, with every slot held and a client that reads nothing, ends the
    program within 2 s of the command, with exit code 0."""
    holders = fairness.SlotHolders(count=15)
    stalled = fairness.SlowReader(rate=1)
    stalled.first_byte.wait(5)
    try:
        sent = session.command(ID_QUIT)
        started = time.monotonic()
        code = run.wait(5)
        taken = time.monotonic() - started
        checks.check(sent and code == 0 and taken < 2.0,
                     "Quit ends the program within 2 s with exit code 0 while every slot is held "
                     "(%.2f s, code %s)" % (taken, code))
    finally:
        holders.close()
        stalled.join(1)


def scenario_held_slots(config, checks):
    session = WineSession(config, "held-slots")
    try:
        run = session.start_serving(checks)
        if not run:
            return
        fairness.check_held_slots(checks)
        check_quit_while_held(session, run, checks)
    finally:
        session.close()


def scenario_slow_reader(config, checks):
    session = WineSession(config, "slow-reader")
    try:
        run = session.start_serving(checks)
        if not run:
            return
        grids = fairness.fill_and_count(checks, SLOW_READER_SQUARES, SLOW_READER_CALLS, program=run)
        if grids:
            fairness.check_slow_reader(checks, grids)
        check_quit_while_held(session, run, checks)
    finally:
        session.close()


def serving_a_full_table(session, checks):
    """Starts the program serving and fills its table (crowd.fill_table):
    the program, or None when either failed its check."""
    run = session.start_serving(checks)
    if not run:
        return None
    if not checks.check(crowd.fill_table() is not None, "the program counts every datagram of %d squares of %d "
                        "calls" % (crowd.SQUARES, crowd.CALLS)):
        return None
    return run


def scenario_slow_pipeliners(config, checks):
    session = WineSession(config, "slow-pipeliners")
    try:
        run = serving_a_full_table(session, checks)
        if not run:
            return
        # The Wine loader's memory is no part of what the limit describes:
        # the program's own is sampled by tests/program/test_crowd_*.py.
        for rate in (256 << 10, 64 << 10):
            crowd.check_slow_pipeliners(checks, None, rate)
        checks.check(session.command(ID_QUIT) and run.wait(10) == 0, "Quit ends the program with exit code 0")
    finally:
        session.close()


def scenario_renewed_non_readers(config, checks):
    session = WineSession(config, "renewed-non-readers")
    try:
        run = serving_a_full_table(session, checks)
        if not run:
            return
        crowd.check_renewed_non_readers(checks, None)
        checks.check(session.command(ID_QUIT) and run.wait(10) == 0, "Quit ends the program with exit code 0")
    finally:
        session.close()


# The table of the slow-reader scenario: as in tests/program/test_fairness.py.
SLOW_READER_SQUARES = 1000
SLOW_READER_CALLS = 12


# ---------------------------------------------------------------- driver

# ---------------------------------------------------------------- multicast
# WSJT-X set to the group 239.255.0.1 feeds the Windows program and a second
# listener joined beside it, every datagram reaching both; unicast beside that
# listener gives each datagram to one of the two.

MULTICAST_GROUP = "239.255.0.1"


def multicast_decode(call):
    """A Decode of "CQ call FN42": counted once in each of the three counters."""
    return datagrams.decode("CQ %s FN42" % call)


def multicast_joined(group):
    """The devices on which the namespace is a member of `group`."""
    return [device for device, joined in multicast.memberships() if joined == group]


def scenario_multicast(config, checks):
    # An interface besides the loopback, up and able to take multicast: the
    # program joins there too, from the list Windows Sockets gives it.
    for args in (["link", "add", "v0", "type", "veth", "peer", "name", "v1"],
                 ["addr", "add", "10.9.0.1/24", "dev", "v0"], ["link", "set", "v0", "up"],
                 ["link", "set", "v1", "up"]):
        subprocess.run(["ip"] + args, check=True)
    session = WineSession(config, "multicast")
    other = None
    try:
        program = session.start_serving(checks)
        if not program:
            return
        checks.equal(sorted(multicast_joined(MULTICAST_GROUP)), ["lo", "v0"],
                     "%s joined on the loopback and on v0" % MULTICAST_GROUP)
        count = 40

        def counters_reach(total, what):
            text, done = session.wait_status(lambda s: s["counters"] == (total, total, total), 15)
            checks.check(done, what, abbreviate(text))
            return parse_status(text or "")

        # Alone: only the program's own join brings what is sent to the group.
        multicast.send(MULTICAST_GROUP, [multicast_decode("Q%dA" % i) for i in range(count)])
        counters_reach(count, "alone: all %d datagrams to %s counted" % (count, MULTICAST_GROUP))

        other = multicast.listener(MULTICAST_GROUP)
        beside = [multicast_decode("Q%dB" % i) for i in range(count)]
        multicast.send(MULTICAST_GROUP, beside)
        counters_reach(2 * count, "beside a second listener: all %d counted again" % count)
        checks.equal(multicast.drain(other), beside, "the second listener got every datagram too")

        # Each datagram reaches one of the two: the two together are waited for.
        before = counted.read()
        sent = multicast.send("127.0.0.1", [multicast_decode("Q%dU" % i) for i in range(count)])
        heard, taken = 0, -1
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            heard += len(multicast.drain(other))
            now = counted.read()
            taken = now.udp_messages - before.udp_messages if now and before else -1
            if taken + heard >= sent:
                break
            time.sleep(0.05)
        checks.check(taken >= 0 and taken + heard == sent,
                     "unicast beside it: each of %d datagrams reached one of the two" % sent,
                     "the program %d, the other listener %d" % (taken, heard))

        checks.check(session.command(ID_QUIT), "Quit sent")
        checks.equal(program.wait(10), 0, "exit code after Quit")
        lines = read_output(program).decode("latin-1").replace("\r\n", "\n").split("\n")
        refused = [line for line in lines if line.startswith("multicast")]
        checks.equal(refused, [], "no join was refused")
    finally:
        if other:
            other.close()
        session.close()


LOAD_AND_DRAW = os.path.join(os.path.dirname(HERE), "browser", "load_and_draw.mjs")


def scenario_map(config, checks):
    session = WineSession(config, "map")
    try:
        run = session.start_serving(checks)
        if not run:
            return
        if not config.get("node_modules") or shutil.which("node") is None:
            checks.check(False, "node and playwright-core are there (--node-modules)")
            return
        env = dict(os.environ, KELVORA_NODE_MODULES=config["node_modules"])
        try:
            r = subprocess.run(["node", LOAD_AND_DRAW, "http://%s:%d" % (texts.HOST, texts.HTTP_PORT)], env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=90)
            output, code = r.stdout.decode(errors="replace").strip(), r.returncode
        except subprocess.TimeoutExpired:
            output, code = "no end within 90 s", None
        checks.check(code == 0, "the browser tests' load-and-draw case holds for the Windows program", output)
        answer = web.fetch_with_host("/squares.geojson", "rebind.example:2280")
        checks.equal(answer.header + answer.body, b"HTTP/1.1 403 Forbidden\r\nContent-length: 0\r\n"
                     b"Content-Security-Policy: default-src 'self'; frame-ancestors 'none'\r\n"
                     b"X-Frame-Options: DENY\r\nX-Content-Type-Options: nosniff\r\n\r\n",
                     "the map's data for a foreign Host")
        sent = session.command(ID_QUIT)
        checks.check(sent and run.wait(10) == 0, "Quit ends the program with exit code 0")
    finally:
        session.close()


def scenario_open_map(config, checks):
    session = WineSession(config, "open-map")
    try:
        browsed, program, dialog = start_with_browser_stand_in(session, checks)
        if not dialog:
            return
        buttons = {c["id"]: c for c in dialog["controls"]}
        checks.equal(buttons[ID_OPEN_MAP]["text"], "Open map", "the Open map button")
        checks.check(not os.path.exists(browsed), "no browser before the click")
        checks.check(session.click(*control_center(buttons[ID_OPEN_MAP])), "click on Open map")
        checks.equal(wait_for_file(browsed, 10), texts.MAP_URL + "\n", "the map's address goes to the browser")
        checks.check(program.running() and session.status_text() is not None,
                     "the dialog still answers after the browser was started")
        checks.check(session.click(*control_center(buttons[ID_QUIT])), "click on Quit")
        checks.equal(program.wait(10), 0, "exit code after Quit")
    finally:
        session.close()


# ---------------------------------------------------------------- the log
# The WSJT-X log where the Windows program looks for it with no setting:
# %LOCALAPPDATA%\WSJT-X\wsjtx_log.adi in the prefix's user folder.

WINE_LOG = ("ADIF Export\n<adif_ver:5>3.1.1\n<programid:6>WSJT-X\n<eoh>\n"
            "<call:5>Q1AAA <gridsquare:4>FN42 <band:3>20m <lotw_qsl_rcvd:1>Y <eor>\n"
            "<call:5>Q2BBB <gridsquare:4>JO65 <band:3>40m <eor>\n")


def local_app_data(prefix):
    """The prefix's %LOCALAPPDATA% on the Linux side, or None."""
    users = os.path.join(prefix, "drive_c", "users")
    for user in sorted(os.listdir(users)) if os.path.isdir(users) else []:
        folder = os.path.join(users, user, "AppData", "Local")
        if user != "Public" and os.path.isdir(folder):
            return user, folder
    return None, None


def scenario_log(config, checks):
    session = WineSession(config, "log")
    try:
        user, folder = local_app_data(session.prefix)
        if not checks.check(folder is not None, "the prefix has a user's AppData\\Local"):
            return
        os.makedirs(os.path.join(folder, "WSJT-X"), exist_ok=True)
        with open(os.path.join(folder, "WSJT-X", "wsjtx_log.adi"), "w") as f:
            f.write(WINE_LOG)
        run = session.start_serving(checks)
        if not run:
            return
        deadline = time.monotonic() + 20
        log = {}
        while time.monotonic() < deadline:
            answer = web.fetch("/squares.geojson")
            try:
                log = json.loads(answer.body.decode("utf-8")).get("log", {})
            except (UnicodeDecodeError, ValueError):
                log = {}
            if log.get("files") == 1:
                break
            time.sleep(0.2)
        checks.equal(log, {"files": 1, "qsos": 2, "skipped": 0, "squaresWorked": 2, "squaresConfirmed": 1},
                     "the log under %LOCALAPPDATA%\\WSJT-X is found and read")
        # The dialog shows the counts from its next tick on (once a second).
        want = DIALOG_LOG_LINE % (2, 2)
        shown = session.log_line()
        while shown != want and time.monotonic() < deadline + 5:
            time.sleep(0.2)
            shown = session.log_line()
        checks.equal(shown, want, "the dialog's line under the status: the log's counts and the map's address")
        sent = session.command(ID_QUIT)
        checks.check(sent and run.wait(10) == 0, "Quit ends the program with exit code 0")
        lines = read_output(run).decode("latin-1").replace("\r\n", "\n").split("\n")
        line = "log C:\\users\\%s\\AppData\\Local\\WSJT-X\\wsjtx_log.adi: 2 QSOs, 0 skipped" % user
        checks.check(any(l.lower() == line.lower() for l in lines), "the line %r" % line, abbreviate(lines))
    finally:
        session.close()


REPLY_DATA = os.path.join(os.path.dirname(HERE), "data", "wsjtx-more")


def scenario_reply(config, checks):
    session = WineSession(config, "reply")
    wsjtx = reply.FakeInstance()
    gone = reply.FakeInstance()
    try:
        run = session.start_serving(checks)
        if not run:
            return
        decode = recordings.read(os.path.join(REPLY_DATA, "reply_src_decode_cq_ja1zkm.bin"))
        other = recordings.read(os.path.join(REPLY_DATA, "reply_src_decode_cq_w2kxy.bin"))
        sent = wsjtx.send_all([datagrams.status(), decode, other])
        sent += gone.send_all([datagrams.decode("CQ Q1GONE FN42", sender="WSJT-X - gone")])
        done = counted.wait(sent, sender=gone, seconds=20, program=run)
        checks.check(done, "the program counts the %d datagrams" % sent, str(done))
        token = reply.page_token(web.fetch("/").body)
        checks.check(token is not None and len(token) == 64, "the page carries this run's token")
        headers = reply.page_headers(token or "")
        foreign = dict(headers, Origin="http://evil.test")
        status, _, closed = reply.post(foreign, reply.body("W2KXY", "WSJT-X"))
        checks.check(status == 403 and closed, "a foreign Origin: 403, the connection closed", str(status))
        # The instance that has quit: the system answers the Reply with
        # "port unreachable", which must fail no later send.
        gone.close()
        status, _, _ = reply.post(headers, reply.body("Q1GONE"))
        checks.check(status in (204, 503), "a Reply to an instance that has quit is answered", str(status))
        status, _, _ = reply.post(headers, reply.body("JA1ZKM", "WSJT-X"))
        checks.check(status == 204, "POST /reply for JA1ZKM: 204", str(status))
        got = wsjtx.receive(10)
        expected = reply.parse_decode(decode)
        try:
            fields = reply.parse_reply(got) if got else None
        except ValueError:
            fields = None
        same = fields is not None and all(fields[k] == expected[k] for k in (
            "schema", "id", "time", "snr", "dt", "df", "mode", "message", "low_confidence"))
        checks.check(same and fields["modifiers"] == b"\x00",
                     "the next datagram at the fake is the Reply to its Decode, every field the Decode's",
                     abbreviate((got, expected)))
        sent = session.command(ID_QUIT)
        checks.check(sent and run.wait(10) == 0, "Quit ends the program with exit code 0")
    finally:
        wsjtx.close()
        gone.close()
        session.close()


def app_data(prefix):
    """The prefix's %APPDATA% (the user's AppData\\Roaming) on the Linux side, or None."""
    user, local = local_app_data(prefix)
    return os.path.join(os.path.dirname(local), "Roaming") if local else None


def scenario_highlight(config, checks):
    """Colour calls in WSJT-X on the Windows program: turned on by the
    page's POST /settings, the fake WSJT-X gets the Highlight Callsign for its
    needed call, and the choice is in %APPDATA%\\Kelvora\\settings.txt."""
    session = WineSession(config, "highlight")
    wsjtx = reply.FakeInstance()
    try:
        user, folder = local_app_data(session.prefix)
        if not checks.check(folder is not None, "the prefix has a user's AppData\\Local"):
            return
        os.makedirs(os.path.join(folder, "WSJT-X"), exist_ok=True)
        with open(os.path.join(folder, "WSJT-X", "wsjtx_log.adi"), "w") as f:
            f.write(WINE_LOG)
        run = session.start_serving(checks)
        if not run:
            return
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            answer = web.fetch("/squares.geojson")
            try:
                if json.loads(answer.body.decode("utf-8")).get("log", {}).get("files") == 1:
                    break
            except (UnicodeDecodeError, ValueError):
                pass
            time.sleep(0.2)
        decode = recordings.read(os.path.join(REPLY_DATA, "reply_src_decode_cq_ja1zkm.bin"))
        sent = wsjtx.send_all([datagrams.status(), decode])
        done = counted.wait(sent, sender=wsjtx, seconds=20, program=run)
        checks.check(done, "the program counts the %d datagrams" % sent, str(done))
        headers = reply.page_headers(reply.page_token(web.fetch("/").body) or "")
        status, _, _ = reply.post(headers, b'{"highlightCalls":true}', target="/settings")
        checks.check(status == 200, "POST /settings turns the colours on: 200", str(status))
        got = wsjtx.receive(10)
        # Type 13, Id, JA1ZKM, then the new DXCC's red with white text.
        expected = (bytes.fromhex("adbccbda000000020000000d") + b"\x00\x00\x00\x06WSJT-X\x00\x00\x00\x06JA1ZKM"
                    + bytes.fromhex("01ffffd6d600001c1c0000" "01ffffffffffffffff0000") + b"\x00")
        checks.equal(got, expected, "the fake WSJT-X gets JA1ZKM in the new DXCC's colours")
        sent = session.command(ID_QUIT)
        checks.check(sent and run.wait(10) == 0, "Quit ends the program with exit code 0")
        roaming = app_data(session.prefix)
        path = os.path.join(roaming, "Kelvora", "settings.txt") if roaming else ""
        try:
            with open(path, encoding="utf-8") as f:
                text = f.read()
        except OSError as e:
            text = str(e)
        checks.check("\nhighlightCalls=on\n" in text, "%APPDATA%\\Kelvora\\settings.txt keeps the choice",
                     abbreviate(text))
    finally:
        wsjtx.close()
        session.close()


def scenario_other_devices(config, checks):
    """--listen on the Windows program: an address of this namespace's own
    (one end of a veth pair), which a client here reaches from that address,
    not from the loopback; the dialog's line for other devices gives the
    whole address with the key, the key is needed, and the address and the
    key are kept in %APPDATA%\\Kelvora\\settings.txt."""
    session = WineSession(config, "other-devices")
    try:
        address = "10.229.0.1"
        try:
            for command in (["ip", "link", "add", "kv-shack", "type", "veth", "peer", "name", "kv-other"],
                            ["ip", "addr", "add", address + "/24", "dev", "kv-shack"],
                            ["ip", "link", "set", "kv-shack", "up"]):
                subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        except (OSError, subprocess.CalledProcessError) as e:
            checks.skip("no interface of the network can be made here: %s" % e)
            return
        program = session.wine.start_program(session.config["exe"], "--listen", address)
        if not checks.check(session.dialog(wait_ms=30000) is not None and wait_for_server(10),
                            "kelvora.exe --listen %s opens its dialog and serves the loopback" % address):
            return
        rc, values, _ = session.probe("text", DIALOG_CAPTION, ID_OTHER_DEVICES)
        line = values.get("text", "") if rc == 0 else ""
        m = re.search(r"http://10\.229\.0\.1:2280/\?key=([0-9a-f]{32})", line)
        checks.check(line.startswith("Map on other devices, with its key:") and m,
                     "the dialog's line gives the address with its key", abbreviate(line))
        key = m.group(1) if m else ""

        def get(target):
            with socket.create_connection((address, texts.HTTP_PORT), timeout=10) as s:
                s.sendall(b"GET %s HTTP/1.1\r\nHost: %s:2280\r\n\r\n" % (target.encode(), address.encode()))
                return web.read_head(s, time.monotonic() + 10)

        checks.check(b" 403 Forbidden" in get("/squares.geojson"), "without the key: 403")
        head = get("/squares.geojson?key=" + key)
        checks.check(b" 200 OK" in head and b"Set-Cookie: kelvora_key=%s; HttpOnly" % key.encode() in head,
                     "with the key: the map's data and the cookie", abbreviate(head[:300]))
        checks.check(session.command(ID_QUIT) and program.wait(10) == 0, "Quit ends the program with exit code 0")
        roaming = app_data(session.prefix)
        try:
            with open(os.path.join(roaming or "", "Kelvora", "settings.txt"), encoding="utf-8") as f:
                text = f.read()
        except OSError as e:
            text = str(e)
        checks.check("\nlisten=%s\n" % address in text and "\nkey=%s\n" % key in text,
                     "%APPDATA%\\Kelvora\\settings.txt keeps the address and the key", abbreviate(text))
    finally:
        subprocess.run(["ip", "link", "del", "kv-shack"], stderr=subprocess.DEVNULL)
        session.close()


SCENARIOS = [
    ("1 normal run", "normal", scenario_normal),
    ("2 second instance", "second", scenario_second),
    ("3 network link", "network-link", scenario_network_link),
    ("4 UDP port taken", "udp-taken", scenario_udp_taken),
    ("6 multicast", "multicast", scenario_multicast),
    ("7 every slot held", "held-slots", scenario_held_slots),
    ("8 slow reader", "slow-reader", scenario_slow_reader),
    ("9 browser map", "map", scenario_map),
    ("10 slow pipeliners", "slow-pipeliners", scenario_slow_pipeliners),
    ("11 renewed non-readers", "renewed-non-readers", scenario_renewed_non_readers),
    ("12 call from the map", "reply", scenario_reply),
    ("13 the log", "log", scenario_log),
    ("14 open map", "open-map", scenario_open_map),
    ("15 command line", "command-line", scenario_command_line),
    ("16 colours in WSJT-X", "highlight", scenario_highlight),
    ("17 other devices", "other-devices", scenario_other_devices),
]


def run_child(config_path, name):
    """Runs one scenario in this (fresh) network namespace."""
    with open(config_path) as f:
        config = json.load(f)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(3))
    if name == "posix":
        try:
            result = posix_reference(config)
        except Exception as e:  # recorded, so that the driver can say what broke
            result = {"error": "the POSIX reference run broke: %s: %s" % (type(e).__name__, e)}
        with open(os.path.join(config["work"], "reference.json"), "w") as f:
            json.dump(result, f)
        return 0
    # JSON has no tuples: give the reference's counters back their type.
    for key in ("status_waiting", "status_full"):
        status = config.get("reference", {}).get(key)
        if status:
            status["counters"] = tuple(status["counters"])
    for title, key, function in SCENARIOS:
        if key == name:
            checks = scenario_checks()
            try:
                function(config, checks)
            except Exception as e:  # a scenario that breaks is a failed scenario
                checks.check(False, "the scenario ran to its end", "%s: %s" % (type(e).__name__, e))
            return 1 if checks.failures else 0
    return 2


def in_namespace(config_path, name, timeout):
    """Runs a scenario in a network namespace of its own."""
    args = [sys.executable, os.path.abspath(__file__), "--child", name, "--config", config_path]
    code = netns.run_in_new_namespace(args, timeout)
    if code is None:
        print("  FAIL the scenario did not end within %d s" % timeout, flush=True)
        return 1
    return code


def datagram_files():
    """The wsjtx261xvfb files from the project's copy if there, else from the
    shared folder, and then every other file of the shared folder, all in the
    order of the shared manifest (or of their names)."""
    shared = recordings.shared_folder()
    own = recordings.project_folder()
    if shared:
        names = [name for name, _, _ in recordings.manifest(shared)]
    else:
        names = sorted(n for n in os.listdir(own) if n.endswith(".bin")) if os.path.isdir(own) else []
    ours = [n for n in names if n.startswith("wsjtx261xvfb_")]
    first = [os.path.join(own, n) if os.path.exists(os.path.join(own, n)) else os.path.join(shared or own, n)
             for n in ours]
    first = [p for p in first if os.path.exists(p)]
    others = [os.path.join(shared, n) for n in names if not n.startswith("wsjtx261xvfb_")] if shared else []
    return first, others, shared


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--exe")
    parser.add_argument("--posix")
    parser.add_argument("--probe")
    parser.add_argument("--screenshot")
    parser.add_argument("--node-modules", help="playwright-core's node_modules, for the browser case")
    parser.add_argument("--work", help="a folder for the prefix and the logs")
    parser.add_argument("--child")
    parser.add_argument("--config")
    args = parser.parse_args()
    if args.child:
        return run_child(args.config, args.child)

    began = time.monotonic()
    missing = [t for t in WINE_TOOLS + ["identify"] if shutil.which(t) is None]
    if missing:
        print("FAIL: missing tools: %s (scripts/install-packages.sh scripts/packages/windows.txt)"
              % " ".join(missing))
        return 1
    for path, what in ((args.exe, "Windows program"), (args.posix, "POSIX program"), (args.probe, "probe")):
        if not path or not os.path.isfile(path):
            print("FAIL: no %s at %s" % (what, path))
            return 1

    work = args.work or tempfile.mkdtemp(prefix="kelvora-wine-")
    first, others, shared = datagram_files()
    print("datagrams: %d wsjtx261xvfb files, %d more from the shared folder" % (len(first), len(others)))
    if not shared:
        print("SKIP: the shared datagrams (%s is absent); the run uses the project's own copies only"
              % "../shared/data/wsjtx")
    config = {"exe": os.path.abspath(args.exe), "posix": os.path.abspath(args.posix),
              "probe": os.path.abspath(args.probe), "screenshot": os.path.abspath(args.screenshot),
              "work": work, "prefix": os.path.join(work, "prefix"), "datagrams": first + others,
              "node_modules": os.path.abspath(args.node_modules) if args.node_modules else None}
    os.makedirs(os.path.dirname(config["screenshot"]), exist_ok=True)

    results = []
    print("==== 5 resources", flush=True)
    checks = scenario_checks()
    scenario_resources(config, checks)
    results.append(("5 resources", not checks.failures))

    print("==== making the Wine prefix", flush=True)
    started = time.monotonic()
    try:
        wine.make_prefix(config["prefix"])
    except (subprocess.CalledProcessError, subprocess.TimeoutExpired, OSError) as e:
        print("FAIL: the Wine prefix could not be made: %s" % e)
        return 1
    print("  made in %.1f s" % (time.monotonic() - started))

    print("==== the POSIX program as the reference", flush=True)
    config_path = os.path.join(work, "config.json")
    with open(config_path, "w") as f:
        json.dump(config, f)
    in_namespace(config_path, "posix", 90)
    try:
        with open(os.path.join(work, "reference.json")) as f:
            config["reference"] = json.load(f)
    except (OSError, ValueError):
        config["reference"] = {"error": "the POSIX reference run left no result"}
    if "error" in config["reference"]:
        print("  FAIL %s" % config["reference"]["error"])
        print("FAIL: no reference from the POSIX program")
        return 1
    with open(config_path, "w") as f:
        json.dump(config, f)

    for title, key, _ in SCENARIOS:
        print("==== %s" % title, flush=True)
        started = time.monotonic()
        code = in_namespace(config_path, key, 120)
        print("  (%.1f s)" % (time.monotonic() - started))
        results.append((title, code == 0))

    print("====")
    for title, passed in sorted(results):
        print("%s scenario %s" % ("PASS" if passed else "FAIL", title))
    print("the Wine run took %.0f s" % (time.monotonic() - began))
    return 0 if all(passed for _, passed in results) else 1


if __name__ == "__main__":
    sys.exit(main())
