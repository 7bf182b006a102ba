#!/usr/bin/env python3
"""The POSIX program's status view in a real pseudo-terminal, and the program
without one.

Runs inside a network namespace of its own (tests/program/in_netns.sh), so the
program's fixed ports 2237 and 2280 are free. argv[1] is the kelvora binary.

- The view draws the status text in place each second: every frame starts at
  home, fits the screen and is complete; the waiting text first, the
  histogram once a Decode datagram reported a grid.
- The diagnostic lines of standard output, when that is the same terminal,
  appear in the view's log area, their control bytes made harmless; when
  standard output is redirected they go there and never to the terminal.
- r resets the squares (the counters stay), o writes kelvora.kml into $TMPDIR
  and starts a stand-in xdg-open with it, without waiting, and collects it;
  m starts it with the map's address; the address is shown under the keys.
- q, Ctrl+C and SIGTERM end the program with exit code 0 and give back the
  terminal as it was: its modes, the cursor and the normal screen; so does
  Ctrl+\ before its SIGQUIT ends the program; a hang-up ends it with 0.
- Without a terminal there is no view: the program runs until SIGTERM or
  SIGINT, and its standard output carries only the diagnostic lines.
"""
import os
import re
import signal
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import checks, counted, datagrams, program, status, web  # noqa: E402
from harness.texts import without_log_lines, KEY_LINE, LOG_LINE_RE, MAP_LINE, MAP_URL, NETWORK_LINK, VIEW_ENTER as ENTER, VIEW_LEAVE as LEAVE  # noqa: E402

BINARY = sys.argv[1]
ROWS, COLUMNS = 30, 100

results = checks.Checks()
check = results.check


def send(datagram):
    return datagrams.send(datagram)


# ---------------------------------------------------------------- the terminal

class Terminal:
    """The program on a pseudo-terminal that is its controlling terminal."""

    def __init__(self, env, stdout=None):
        self.terminal = program.Terminal(ROWS, COLUMNS, keep_slave=True)
        self.modes = self.terminal.modes
        # The crash case (Ctrl+\) leaves no core file.
        self.run = program.start(BINARY, env=env, terminal=self.terminal, stdout=stdout, no_core_file=True)
        self.process = self.run.process

    def bytes(self):
        return self.run.screen.data()

    def frames(self):
        """The complete frames drawn so far, as lists of lines."""
        return status.view_frames(self.bytes())

    def wait_frame(self, condition, seconds=8, after=0):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            for frame in self.frames()[after:]:
                if condition(frame):
                    return frame
            time.sleep(0.05)
        return None

    def type(self, keys):
        self.terminal.type(keys)

    def wait_exit(self, seconds=10):
        return self.run.wait(seconds)

    def hang_up(self):
        """Closes both sides of the terminal, as when its window is closed."""
        self.run.screen.stop()
        self.terminal.close()

    def close(self):
        self.run.close()


def status_of(frame):
    text = "\n".join(frame)
    counters = re.search(r"WSJT-X UDP messages: (\d+) / (\d+) / (\d+)", text)
    squares = re.search(r"Active squares: (\d+)", text)
    if not counters or not squares:
        return None
    return tuple(int(v) for v in counters.groups()), int(squares.group(1)), [
        int(v) for v in re.findall(r"<\d\dm = (\d+)", text)]


def environment(folder):
    tmp = os.path.join(folder, "tmp")
    bin_dir = os.path.join(folder, "bin")
    os.makedirs(tmp)
    os.makedirs(bin_dir)
    opener = os.path.join(bin_dir, "xdg-open")
    with open(opener, "w") as f:
        f.write("#!/bin/sh\n"
                "echo $$ > \"$KELVORA_RECORD.pid\"\n"
                "printf '%s\\n' \"$@\" > \"$KELVORA_RECORD.args.part\"\n"
                "mv \"$KELVORA_RECORD.args.part\" \"$KELVORA_RECORD.args\"\n"
                "echo 'the opener talks'; echo 'the opener complains' >&2\n"
                "sleep 4\n"
                ": > \"$KELVORA_RECORD.done\"\n")
    os.chmod(opener, 0o755)
    env = dict(os.environ, TERM="xterm", TMPDIR=tmp, PATH=bin_dir + ":" + os.environ.get("PATH", "/usr/bin:/bin"),
               KELVORA_RECORD=os.path.join(folder, "opener"))
    return env, tmp


def until(condition, seconds=10):
    """Whether `condition()` comes to hold within `seconds`."""
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() >= deadline:
            return False
        time.sleep(0.05)
    return True


def collected(record):
    """Whether the opener that wrote `record`.pid and has ended is collected
    by the program (its process entry, a zombie until then, goes) in time."""
    with open(record + ".pid") as f:
        pid = int(f.read())
    return until(lambda: not os.path.exists("/proc/%d" % pid))


def restored(term, what):
    check(term.terminal.current_modes() == term.modes, f"{what}: the terminal modes are as before")
    # The program has ended, but the reader of the terminal may not have read
    # its last bytes yet.
    term.run.screen.wait_for(lambda data: data.rfind(LEAVE) > data.rfind(b"\x1b[J"), 3)
    data = term.bytes()
    check(data.startswith(ENTER), f"{what}: the view took the alternate screen and hid the cursor")
    check(data.rfind(LEAVE) > data.rfind(b"\x1b[J"), f"{what}: the cursor and the normal screen come back last")


# ---------------------------------------------------------------- scenarios

def the_view(folder):
    env, tmp = environment(folder)
    term = Terminal(env)
    try:
        check(program.wait_for_port(), "the program serves the feed")
        first = term.wait_frame(lambda f: status_of(f) is not None)
        if not check(first is not None, "a frame is drawn", repr(term.bytes()[-300:])):
            return
        text = "\n".join(first)
        check(text.startswith("KML server URL: http://127.0.0.1:2280/kml\n\nWSJT-X UDP messages: 0 / 0 / 0\n\n"
                              "Active squares: 0\nWaiting for data, make sure WSJT-X is running.\n\n"
                              "Version: 1.0 (Jun 10 2021)\nFor updates visit: "),
              "the first frame is the waiting text", text)
        # The log reader's first lines (no log found in the test's HOME) may
        # already stand in the log area under them.
        check(re.search(r"\nFor updates visit: https?://\S+\n\n" + re.escape(KEY_LINE + "\n" + MAP_LINE) + "\n" +
                        LOG_LINE_RE + r"(\n\n.*)?$", text, re.S)
              is not None, "the web address, a blank line, the keys, the map's address and the log's line follow", text)

        # Three more frames, one a second: the third within two to three
        # seconds, the first coming within a second.
        count = len(term.frames())
        started = time.monotonic()
        third = term.wait_frame(lambda f: True, seconds=8, after=count + 2)
        took = time.monotonic() - started
        check(third is not None and 1.8 <= took <= 4.5,
              f"the view is redrawn once a second (three frames in {took:.1f} s)")
        frames = term.frames()
        check(all(len(f) <= ROWS for f in frames), "no frame has more lines than the terminal has rows")
        between = term.bytes()[len(ENTER):].split(b"\x1b[H")[0]
        check(between in (b"", b"\x1b[2J"), "nothing but frames reaches the terminal", repr(between))

        hostile = "CQ \x1b]0;owned\x07\x1b[2J FN43"
        with datagrams.Sender() as udp:
            sent = udp.send(datagrams.decode("CQ K1ABC FN42")) + udp.send(datagrams.decode(hostile))
            done = counted.wait(sent, sender=udp, program=term.run)
        check(done, "the program counts the two Decodes", str(done))
        # The first frame drawn once the two Decodes and the wait's fence are counted.
        seen = term.wait_frame(lambda f: (status_of(f) or ((0, 0, 0),))[0] == (3, 2, 2), after=len(frames))
        if check(seen is not None, "the view counts 3 / 2 / 2: the two Decodes and the fence"):
            counters, squares, histogram = status_of(seen)
            check(squares == 2, f"two Decode datagrams give two squares ({squares})")
            web.fetch()  # fills the age histogram, once both squares are in the table
            later = term.wait_frame(lambda f: (status_of(f) or (0, 0, []))[2][:1] == [2], after=len(frames))
            check(later is not None, "the histogram shows the two squares in the first minute")
        logged = term.wait_frame(lambda f: "K1ABC from FN42" in f)
        if check(logged is not None, "the diagnostic line appears in the view"):
            check(logged.index("K1ABC from FN42") > logged.index(KEY_LINE), "it sits in the log area under the keys")
            check(any(line.endswith(" from FN43") and "\x1b" not in line and "\x07" not in line for line in logged),
                  "a call with control bytes is shown without them",
                  repr([line for line in logged if "FN43" in line]))
        check(b"\x1b]0;owned" not in term.bytes() and term.bytes().count(b"\x1b[2J") <= 1,
              "no control sequence from a datagram reaches the terminal")

        before = len(term.frames())
        term.type(b"r")
        reset = term.wait_frame(lambda f: status_of(f) is not None and status_of(f)[1] == 0, after=before)
        if check(reset is not None, "r: the next frame shows no active square"):
            counters, squares, histogram = status_of(reset)
            check(counters == (3, 2, 2), f"r: the counters stay ({counters})")
            check(histogram == [0] * 16, f"r: every histogram bin is 0 ({histogram})")

        target = os.path.join(tmp, "kelvora.kml")
        with open(target, "wb") as f:
            f.write(b"x" * 1000)
        term.type(b"o")
        record = env["KELVORA_RECORD"]
        until(lambda: os.path.exists(record + ".args"))
        with open(target, "rb") as f:
            check(f.read() == NETWORK_LINK, "o: kelvora.kml in $TMPDIR holds the 260 bytes over a longer file")
        if check(os.path.exists(record + ".args"), "o: the opener is started"):
            with open(record + ".args") as f:
                check(f.read() == target + "\n", "o: the opener gets the file's path as its one argument")
            count = len(term.frames())
            check(term.wait_frame(lambda f: True, seconds=2.5, after=count) is not None
                  and not os.path.exists(record + ".done"),
                  "o: the view goes on while the opener runs")
            check(until(lambda: os.path.exists(record + ".done")), "o: the opener ends")
            check(collected(record) and term.run.ended_children() == [], "o: the ended opener is collected")
        check(b"the opener" not in term.bytes(), "o: what the opener prints does not reach the view")

        for name in (record + ".args", record + ".done", record + ".pid"):
            if os.path.exists(name):
                os.unlink(name)
        term.type(b"m")
        until(lambda: os.path.exists(record + ".args"))
        if check(os.path.exists(record + ".args"), "m: the opener is started"):
            with open(record + ".args") as f:
                check(f.read() == MAP_URL + "\n", "m: the opener gets the map's address as its one argument")
            check(until(lambda: os.path.exists(record + ".done")), "m: the opener ends")
            check(collected(record) and term.run.ended_children() == [], "m: the ended opener is collected")

        term.type(b"q")
        code = term.wait_exit()
        check(code == 0, f"q: the program exits with code 0 (got {code})")
        restored(term, "q")
    finally:
        term.close()


def quit_by(name, action, folder, expected=0):
    env, _ = environment(folder)
    term = Terminal(env)
    try:
        if not check(term.wait_frame(lambda f: status_of(f) is not None) is not None, f"{name}: a frame is drawn"):
            return
        action(term)
        code = term.wait_exit()
        check(code == expected, f"{name}: the program ends with {expected} (got {code})")
        restored(term, name)
    finally:
        term.close()


def hang_up(folder):
    """The terminal goes away (its window closed): the program ends as for q."""
    env, _ = environment(folder)
    term = Terminal(env)
    try:
        if not check(term.wait_frame(lambda f: status_of(f) is not None) is not None, "hang-up: a frame is drawn"):
            return
        term.hang_up()
        code = term.wait_exit()
        check(code == 0, f"hang-up: the program exits with code 0 (got {code})")
    finally:
        term.close()


def redirected(folder):
    """Standard output to a file: the lines go there, the view stays clean."""
    env, _ = environment(folder)
    log_path = os.path.join(folder, "stdout.txt")
    with open(log_path, "wb") as log:
        term = Terminal(env, stdout=log)
    try:
        if not check(term.wait_frame(lambda f: status_of(f) is not None) is not None,
                     "redirected: the view is drawn on the terminal"):
            return
        check(counted.wait(send(datagrams.decode("CQ W1AW FN31")), program=term.run),
              "redirected: the program counts the Decode")
        check(term.wait_frame(lambda f: status_of(f)[1] == 1 if status_of(f) else False) is not None,
              "redirected: the view counts the square")

        def written():
            with open(log_path, "rb") as f:
                return f.read()

        check(counted.written(written), "redirected: the lines are written")
        content = written()
        check(b"W1AW from FN31\n" in content, "redirected: the diagnostic line reaches the file", repr(content))
        check(b"\x1b" not in content, "redirected: no frame goes to the file")
        check(b"W1AW from" not in term.bytes(), "redirected: the line does not reach the terminal")
        term.type(b"q")
        check(term.wait_exit() == 0, "redirected: q exits with code 0")
        restored(term, "redirected")
    finally:
        term.close()


def without_terminal(stop_signal):
    name = signal.Signals(stop_signal).name
    run = program.start(BINARY)
    try:
        check(program.wait_for_port(), f"no terminal, {name}: the program serves the feed")
        check(counted.wait(send(datagrams.decode("CQ VE3XYZ FN03")), program=run),
              f"no terminal, {name}: the program counts the Decode")
        check(counted.written(run.stdout.data), f"no terminal, {name}: and writes its line")
        check(run.running(), f"no terminal, {name}: it keeps running")
        code = run.stop(stop_signal, seconds=10)
        out, err = without_log_lines(run.stdout.data()), run.stderr.data()
        check(code == 0, f"no terminal, {name}: exit code 0 (got {code})")
        check(out.endswith(b"\n") and counted.harness_lines(out.split(b"\n")[:-1]) == [b"VE3XYZ from FN03"],
              f"no terminal, {name}: standard output has only the diagnostic line (and the wait's requests)",
              repr(out))
        check(err == b"", f"no terminal, {name}: nothing on standard error", repr(err))
    finally:
        run.kill()


def main():
    if not os.path.exists("/proc/self/stat"):
        print("SKIP: no /proc to look for zombies", flush=True)
        return 77
    with tempfile.TemporaryDirectory() as folder:
        the_view(os.path.join(folder, "view"))
        quit_by("Ctrl+C", lambda t: t.type(b"\x03"), os.path.join(folder, "ctrl-c"))
        quit_by("SIGTERM", lambda t: t.process.send_signal(signal.SIGTERM), os.path.join(folder, "sigterm"))
        # Ctrl+\ asks for a core dump: the terminal is put back before the signal ends the program.
        quit_by("Ctrl+\\", lambda t: t.type(b"\x1c"), os.path.join(folder, "ctrl-backslash"), -signal.SIGQUIT)
        hang_up(os.path.join(folder, "hang-up"))
        redirected(os.path.join(folder, "redirected"))
    without_terminal(signal.SIGTERM)
    without_terminal(signal.SIGINT)
    return results.exit_code()


if __name__ == "__main__":
    sys.exit(main())
