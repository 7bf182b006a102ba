"""The program's fixed addresses and its own texts, byte for byte: what the
tests compare the program's output against. Each is written here once."""

HOST = "127.0.0.1"  # every byte of test traffic goes here
UDP_PORT = 2237     # WSJT-X's default UDP server port, where the program listens
HTTP_PORT = 2280    # the feed's port, on 127.0.0.1 only
FEED_URL = "http://%s:%d/kml" % (HOST, HTTP_PORT)
MAP_URL = "http://%s:%d/" % (HOST, HTTP_PORT)  # the map in the browser
SLOTS = 16          # connections the feed server serves at once

# The /kml document: what comes before the placemarks and after them.
KML_PREFIX = b'<?xml version="1.0" encoding="UTF-8"?><kml><Document>'
KML_SUFFIX = b"</Document></kml>"
EMPTY_FEED = KML_PREFIX + KML_SUFFIX
CONTENT_TYPE = "application/vnd.google-earth.kml"

# kelvora.kml, the network link that Open Google Earth writes: 260 bytes.
NETWORK_LINK = (b'<?xml version="1.0" encoding="UTF-8"?>'
                b'<kml xmlns="http://www.opengis.net/kml/2.2">'
                b"<NetworkLink><name>KELVORA</name><Link><href>" + FEED_URL.encode() + b"</href>"
                b"<refreshMode>onInterval</refreshMode><refreshInterval>10</refreshInterval></Link>"
                b"</NetworkLink></kml>")

# Start-up failures: the feed's port taken (standard error on POSIX, a box on
# Windows; exit code 1) and the UDP port taken (standard output; exit code 0).
SERVER_ERROR = "Can't start TCP server on port 2280... is another KELVORA already running?"
BIND_LINE = "Can't bind UDP port!"

# The status text, in both its forms: the head, then either the waiting text
# with the web address after it or the 16 histogram entries.
STATUS_HEAD = ("KML server URL: " + FEED_URL + "\n\nWSJT-X UDP messages: %d / %d / %d\n\n"
               "Active squares: %d\n")
STATUS_WAITING = ("Waiting for data, make sure WSJT-X is running.\n\nVersion: 1.0 (Jun 10 2021)\n"
                  "For updates visit: ")
HISTOGRAM_ENTRY = "<%02dm = %d      "  # four to a line, each line ended by "\n"

# The POSIX terminal view: the keys line under the status text, the map's
# address under it, and what it writes on taking the terminal and on giving
# it back.
KEY_LINE = "Keys: r Reset   q Quit   o Open Google Earth   m Open the map"
MAP_LINE = "Map in the browser: " + MAP_URL
# Under the map's address: what the operator's log holds (a regular expression).
LOG_LINE_RE = r"Log: \d+ QSOs read, \d+ squares worked"
VIEW_ENTER = b"\x1b[?1049h\x1b[?25l"  # the alternate screen, the cursor hidden
VIEW_LEAVE = b"\x1b[?25h\x1b[?1049l"  # the cursor shown, the normal screen

# The diagnostic lines of standard output, by how each begins (a report line,
# "CALL from GRID", by what it holds).
SHORT_LINE = b"got only "            # followed by the byte count
MAGIC_LINE = b"invalid magic: "      # followed by 8 hex digits
PROTOCOL_LINE = b"invalid protocol: "  # followed by 8 hex digits
DROPPED_LINE = b"Decode dropped: "   # followed by the reason
REPORT_MARK = b" from "              # in "CALL from GRID"
FULL_LINE = b"square table full: "
REQUEST_LINE = b"HandleRequest("
ERROR_LINE = b"ERR:"
# Whole lines, as %-formats of bytes (the line end not included).
REPORT_LINE = b"%s from %s"                     # call, grid
REFRESH_LINE = b"refresh %s by %s"              # grid, a call it holds heard again
CALLS_FULL_LINE = b"calls of %s full: %s not added"  # grid, the new call it had no room for
LINES_DROPPED_LINE = b"... %d diagnostic lines dropped"  # standard output took nothing for a while
RECEIVE_ERROR = "ERR: Can't read from socket"

# The Windows front end: window captions and resource ids (res/resource_ids.h).
DIALOG_CAPTION = "Kelvora"
ERROR_CAPTION = "KELVORA Error"
DIALOG_ID = 100
ICON_GROUP_ID = 101
ID_RESET, ID_QUIT, ID_STATUS, ID_OPEN, ID_OPEN_MAP, ID_LOG_LINE = 40000, 40001, 40002, 40003, 40004, 40005
# The dialog's line under the status text: the log's QSOs and squares worked
# and the map's address, as the terminal view shows them.
DIALOG_LOG_LINE = "Log: %d QSOs read, %d squares worked    Map: http://127.0.0.1:2280/"
ID_OTHER_DEVICES = 40006

# The log reader's lines (the program reads the operator's log at start):
# what it found of the log files, in tests that look at other lines.
LOG_READER_PREFIXES = (b"no WSJT-X or JTDX log found", b"log ")


def without_log_lines(data):
    """Standard output without the log reader's lines."""
    return b"".join(line for line in data.splitlines(keepends=True) if not line.startswith(LOG_READER_PREFIXES))
