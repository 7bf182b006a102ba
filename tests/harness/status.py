"""The status text read back: the exact window text (parse_status and
format_status, byte for byte), the values of a terminal frame however its
lines were drawn, and the frames of the POSIX terminal view."""
import re

from . import texts

STATUS_RE = re.compile(re.escape(texts.STATUS_HEAD.split("%d")[0]) + r"(-?\d+) / (-?\d+) / (-?\d+)\n\n"
                       r"Active squares: (-?\d+)\n(.*)\Z", re.S)
HISTOGRAM_LINE_RE = re.compile(r"<(\d\d)m = (-?\d+)      ")

# The counters and the square count where the view draws them, with the
# view's line ends and terminal controls between (bytes, as they stream in).
VIEW_COUNTERS = re.compile(rb"WSJT-X UDP messages: (-?\d+) / (-?\d+) / (-?\d+)(?:\s|\x1b\[[0-9;]*[A-Za-z])*"
                           rb"Active squares: (\d+)")

# Terminal controls: CSI and OSC sequences, character set choices, and the
# single-character escapes.
ESCAPES = re.compile(rb"\x1b\[[0-?]*[ -/]*[@-~]|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)|\x1b[()][0-9A-Za-z]|\x1b[=>78cDEHM]")


def parse_status(text):
    """The values of a status text (counters, squares, histogram or None,
    address or None), or None if it has neither form."""
    m = STATUS_RE.match(text)
    if not m:
        return None
    status = {"counters": tuple(int(g) for g in m.groups()[:3]), "squares": int(m.group(4)),
              "histogram": None, "address": None}
    rest = m.group(5)
    if rest.startswith(texts.STATUS_WAITING):
        status["address"] = rest[len(texts.STATUS_WAITING):]
        return status
    entries = HISTOGRAM_LINE_RE.findall(rest)
    if [int(label) for label, _ in entries] != list(range(1, 17)):
        return None
    status["histogram"] = [int(value) for _, value in entries]
    return status


def format_status(status):
    """The exact text of a status, as the window must show it."""
    text = texts.STATUS_HEAD % (status["counters"] + (status["squares"],))
    if status["histogram"] is None:
        return text + texts.STATUS_WAITING + (status["address"] or "")
    for i, value in enumerate(status["histogram"]):
        text += texts.HISTOGRAM_ENTRY % (i + 1, value)
        if i % 4 == 3:
            text += "\n"
    return text


def lenient_status(frame):
    """The values a terminal frame shows, however its lines were drawn, or
    None when it shows no counters."""
    counters = re.search(r"WSJT-X UDP messages: (-?\d+) / (-?\d+) / (-?\d+)", frame)
    squares = re.search(r"Active squares: (-?\d+)", frame)
    if not counters or not squares:
        return None
    histogram = [int(v) for _, v in re.findall(r"<(\d\d)m = (-?\d+)", frame)] or None
    address = re.search(r"For updates visit: (\S+)", frame)
    return {"counters": tuple(int(g) for g in counters.groups()), "squares": int(squares.group(1)),
            "histogram": histogram[:16] if histogram else None,
            "address": address.group(1) if address and not histogram else None}


def terminal_frames(output):
    """The status texts a terminal view drew, in order, without controls,
    and how many there were."""
    plain = ESCAPES.sub(b"", output).decode("latin-1").replace("\r\n", "\n").replace("\r", "\n")
    starts = [m.start() for m in re.finditer("KML server URL:", plain)]
    return [plain[a:b] for a, b in zip(starts, starts[1:] + [len(plain)])], len(starts)


def view_frames(output):
    """The complete frames of the view as it draws them: each starts at home
    (ESC [H) and ends by erasing the rest of the screen (ESC [J); a frame is a
    list of lines without their "erase to the end of the line" (ESC [K)."""
    frames = []
    for chunk in output.split(b"\x1b[H")[1:]:
        end = chunk.find(b"\x1b[J")
        if end < 0:
            continue
        # The terminal's output processing may turn the frame's CR LF into CR CR LF.
        lines = chunk[:end].decode("latin-1").replace("\r", "").split("\n")
        frames.append([line[:-3] if line.endswith("\x1b[K") else line for line in lines])
    return frames
