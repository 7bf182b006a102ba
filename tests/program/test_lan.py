#!/usr/bin/env python3
"""The map on another device of the shack: the listener of --listen and its key.

Runs inside a network namespace of its own (tests/program/in_netns.sh): that
one is the shack PC. A second namespace, the tablet, is joined to it by a
veth pair (10.228.0.1 on the shack's end, 10.228.0.2 on the tablet's); the
tablet's connections are made from sockets opened inside it. Needs root (a
veth pair and a namespace of its own); skipped with the reason otherwise.
argv[1] is the kelvora binary.

- Without --listen nothing answers on 10.228.0.1:2280.
- With --listen 10.228.0.1: the line at start gives the whole address with
  its key; from the tablet, without the key, with a wrong one, and with a
  foreign Host, the 403 and the close, with one line saying which check
  refused; with the key the map (Set-Cookie: the key, HttpOnly,
  SameSite=Strict, Path=/) and /squares.geojson, then both with the cookie
  alone; /kml?key= the same bytes as the loopback's /kml. The local page
  carries the address, the tablet's page does not, nor the Reply's token,
  and says Call is for this machine alone; /reply from the tablet is refused
  (its line: not from the loopback) and sends nothing.
- Slots: four loopback clients keep their connections while sixteen tablet
  clients come and go, and a new loopback client is served within a second.
- Restarted without --listen: the same address and the same key (kept in
  the settings file, readable by its owner alone); with --new-key another
  key, and the old one is refused.
- With --allow-remote-call: the tablet's page has the token, and its /reply
  with the key, its own Origin and the token reaches the fake WSJT-X.
- --listen 0.0.0.0: the connection's own address and the machine's name are
  taken in Host, the address shown is the veth's. --listen off: nothing
  answers there again.
"""
import ctypes
import os
import re
import socket
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import checks, counted, datagrams, program, reply, texts, web  # noqa: E402
from harness.checks import abbreviate  # noqa: E402

KELVORA = sys.argv[1]
SHACK, TABLET = "10.228.0.1", "10.228.0.2"
PORT = texts.HTTP_PORT
SKIP = 77
CLONE_NEWNET = 0x40000000
ADDRESS_LINE = re.compile(rb"other devices: (http://([0-9.]+):2280/\?key=([0-9a-f]{32}))\n")
FORBIDDEN = b"403 Forbidden"

results = checks.Checks()
check = results.check
libc = ctypes.CDLL(None, use_errno=True)


class Tablet:
    """The other namespace: a process that holds it, and sockets made in it."""

    def __init__(self):
        self.holder = subprocess.Popen(["unshare", "-n", "sh", "-c", "exec cat"], stdin=subprocess.PIPE)
        own = os.stat("/proc/self/ns/net").st_ino
        deadline = time.monotonic() + 10
        # The holder is in its namespace once its own differs from ours.
        while os.stat("/proc/%d/ns/net" % self.holder.pid).st_ino == own:
            if time.monotonic() > deadline or self.holder.poll() is not None:
                raise OSError("the tablet's namespace was not made")
            time.sleep(0.01)
        self.run("ip", "link", "add", "kv-shack", "type", "veth", "peer", "name", "kv-tablet")
        self.run("ip", "link", "set", "kv-tablet", "netns", str(self.holder.pid))
        self.run("ip", "addr", "add", SHACK + "/24", "dev", "kv-shack")
        self.run("ip", "link", "set", "kv-shack", "up")
        inside = ["nsenter", "-t", str(self.holder.pid), "-n"]
        self.run(*inside, "ip", "addr", "add", TABLET + "/24", "dev", "kv-tablet")
        self.run(*inside, "ip", "link", "set", "kv-tablet", "up")
        self.run(*inside, "ip", "link", "set", "lo", "up")

    @staticmethod
    def run(*command):
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)

    def socket(self):
        """A TCP socket made inside the tablet's namespace."""
        own = os.open("/proc/thread-self/ns/net", os.O_RDONLY)
        theirs = os.open("/proc/%d/ns/net" % self.holder.pid, os.O_RDONLY)
        try:
            if libc.setns(theirs, CLONE_NEWNET) != 0:
                raise OSError(ctypes.get_errno(), "setns")
            try:
                return socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            finally:
                if libc.setns(own, CLONE_NEWNET) != 0:
                    raise OSError(ctypes.get_errno(), "setns back")
        finally:
            os.close(own)
            os.close(theirs)

    def connect(self, address=SHACK, timeout=5.0):
        s = self.socket()
        s.settimeout(timeout)
        s.connect((address, PORT))
        return s

    def close(self):
        subprocess.run(["ip", "link", "del", "kv-shack"], stderr=subprocess.DEVNULL)
        program.end_process(self.holder, 5)


def exchange(s, request, timeout=5.0):
    """Sends `request` on `s` and reads one answer: (head, body, closed), closed
    telling whether the server closed the connection after it."""
    deadline = time.monotonic() + timeout
    s.sendall(request)
    data = web.read_head(s, deadline)
    head, _, body = data.partition(b"\r\n\r\n")
    m = re.search(rb"\r\ncontent-length: *(\d+)", head, re.I)
    length = int(m.group(1)) if m else 0
    while len(body) < length:
        s.settimeout(max(0.1, deadline - time.monotonic()))
        chunk = s.recv(1 << 16)
        if not chunk:
            break
        body += chunk
    # A second request on the same connection is answered only if it was kept.
    closed = True
    if b" 403 " in head.split(b"\r\n")[0]:
        rest, how = web.read_until_closed(s, deadline)
        closed = how == "closed" and rest == b""
    else:
        closed = False
    return head, body, closed


def get(path, host="%s:%d" % (SHACK, PORT), cookie=None, connect=None):
    """A GET as a browser on the tablet sends it: (head, body, closed)."""
    lines = [b"GET %s HTTP/1.1" % path.encode()]
    if host is not None:
        lines.append(b"Host: " + host.encode())
    if cookie is not None:
        lines.append(b"Cookie: " + cookie.encode())
    lines.append(b"Connection: keep-alive")
    s = (connect or tablet.connect)()
    try:
        return exchange(s, b"\r\n".join(lines) + b"\r\n\r\n")
    finally:
        s.close()


def refused_nothing_listens(what):
    try:
        tablet.connect(timeout=2).close()
    except OSError:
        check(True, what + ": nothing answers on %s:%d" % (SHACK, PORT))
        return
    check(False, what + ": nothing answers on %s:%d" % (SHACK, PORT), "a connection was accepted")


def start(*options, lan=True):
    """The program with `options`, its settings in the test's folder: (run,
    the address line's (address, host, key), or None when `lan` is false or
    it did not come)."""
    env = dict(os.environ, XDG_CONFIG_HOME=config, HOME=config)
    run = program.start([KELVORA] + list(options), env=env)
    if not check(program.wait_for_port(program=run), "kelvora %s serves the loopback" % " ".join(options)):
        return run, None
    if not lan:
        return run, None
    run.stdout.wait_for(lambda data: ADDRESS_LINE.search(data) is not None, 5)
    m = ADDRESS_LINE.search(run.stdout.data())
    return run, (m.group(1).decode(), m.group(2).decode(), m.group(3).decode()) if m else None


def lines_of(run):
    return run.stdout.data().decode(errors="replace")


def wait_line(run, line):
    return run.stdout.wait_for(lambda data: line.encode() in data, 5)


def stop(run):
    run.stop()
    run.close()


def check_refusals(run, key):
    """The tablet's refusals: the 403 and the close, one line each."""
    wrong = ("0" if key[0] != "0" else "1") + key[1:]
    for what, path, host, cookie, line in (
            ("without the key", "/", "%s:%d" % (SHACK, PORT), None, "remote refused: no key"),
            ("without the key", "/squares.geojson", "%s:%d" % (SHACK, PORT), None, "remote refused: no key"),
            ("with a wrong key", "/?key=" + wrong, "%s:%d" % (SHACK, PORT), None, "remote refused: wrong key"),
            ("with a wrong cookie", "/kml", "%s:%d" % (SHACK, PORT), "kelvora_key=" + wrong,
             "remote refused: wrong key"),
            ("with a foreign Host", "/?key=" + key, "evil.test:%d" % PORT, None, "remote refused: Host"),
            ("with the loopback's Host", "/?key=" + key, "127.0.0.1:%d" % PORT, None, "remote refused: Host")):
        before = lines_of(run).count(line)
        marks = lines_of(run).count("HandleRequest(/favicon.ico")
        head, _, closed = get(path, host, cookie)
        check(FORBIDDEN in head.split(b"\r\n")[0] and closed, "%s %s: the 403, then the close" % (path, what),
              abbreviate(head))
        # The next request's line comes after this one's: the count is read then.
        web.fetch("/favicon.ico")
        marked = run.stdout.wait_for(lambda data: data.count(b"HandleRequest(/favicon.ico") > marks, 5)
        check(marked and lines_of(run).count(line) == before + 1,
              "%s %s: one line %r" % (path, what, line))
    check(key not in lines_of(run).replace("key=" + key, ""), "the key is on no line but the address's",
          abbreviate(lines_of(run)[-600:]))


def check_served(run, address, key):
    """The map, its data and the feed from the tablet with the key, then with
    the cookie alone; the pages for each side."""
    head, page, _ = get("/?key=" + key)
    check(b" 200 OK" in head and b"Set-Cookie: kelvora_key=%s; HttpOnly; SameSite=Strict; Path=/\r\n"
          % key.encode() in head + b"\r\n", "the map with the key, which sets the cookie", abbreviate(head))
    check(b'<meta name="kelvora-remote" content="no-call">' in page and reply.page_token(page) == ""
          and b'<meta name="kelvora-lan" content="">' in page,
          "the tablet's page says Call is off, and has no token and no address", abbreviate(page[:600]))
    head, data, _ = get("/squares.geojson?key=" + key)
    check(b" 200 OK" in head and data.startswith(b"{"), "/squares.geojson with the key", abbreviate(head))
    cookie = "theme=dark; kelvora_key=" + key
    for path in ("/", "/squares.geojson", "/map.js"):
        head, _, _ = get(path, cookie=cookie)
        check(b" 200 OK" in head and b"Set-Cookie" not in head, path + " with the cookie alone", abbreviate(head))
    # The ages in minutes move on now and then: two loopback answers alike
    # around the tablet's.
    for _ in range(5):
        before = web.fetch("/kml")
        _, remote, _ = get("/kml?key=" + key)
        after = web.fetch("/kml")
        if before.body == after.body:
            break
    check(before.body == after.body and remote == before.body and b"<Placemark>" in remote,
          "/kml?key= gives the tablet the same bytes as the loopback's /kml (%d bytes)" % len(remote))
    local = web.fetch("/").body
    check(b'<meta name="kelvora-lan" content="%s">' % address.encode() in local
          and len(reply.page_token(local) or "") == 64 and b'<meta name="kelvora-remote" content="">' in local,
          "the local page carries the address with the key, and the token", abbreviate(local[:600]))
    return reply.page_token(local)


def post_reply(token, key, origin="http://%s:%d" % (SHACK, PORT)):
    headers = {"Host": "%s:%d" % (SHACK, PORT), "Origin": origin, "Content-Type": "application/json",
               "X-Kelvora-Token": token, "Cookie": "kelvora_key=" + key}
    s = tablet.connect()
    try:
        head, _, _ = exchange(s, reply.request(headers, reply.body("JA1ZKM", "WSJT-X")))
    finally:
        s.close()
    m = re.match(rb"HTTP/1\.1 (\d{3}) ", head)
    return int(m.group(1)) if m else None


def heard(instance):
    """A decode of JA1ZKM from the fake WSJT-X, counted by the program."""
    sent = instance.send_all([datagrams.status(), datagrams.decode("CQ JA1ZKM PM95")])
    return counted.wait(sent, sender=instance)


def check_slots(key):
    """Sixteen tablet clients never take the loopback's last four slots:
    three loopback clients keep theirs, and a fourth is served at once."""
    held = []
    try:
        for _ in range(3):
            s = web.connect(5)
            exchange(s, b"GET /kml HTTP/1.1\r\nHost: 127.0.0.1:2280\r\nConnection: keep-alive\r\n\r\n")
            held.append(s)
        tablets = []
        for round_ in range(3):
            for _ in range(16):
                t = tablet.connect()
                t.sendall(b"GET /squares.geojson?key=%s HTTP/1.1\r\nHost: %s:%d\r\nConnection: keep-alive\r\n\r\n"
                          % (key.encode(), SHACK.encode(), PORT))
                tablets.append(t)
            for t in tablets:
                t.settimeout(5)
                try:
                    t.recv(1)
                except OSError:
                    pass
            started = time.monotonic()
            answer = web.fetch("/kml", timeout=1.0)
            check(answer.status == 200 and time.monotonic() - started < 1.0,
                  "round %d: a new loopback client is served within a second beside sixteen tablet clients"
                  % (round_ + 1))
        kept = 0
        for s in held:
            try:
                _, body, _ = exchange(s, b"GET /kml HTTP/1.1\r\nHost: 127.0.0.1:2280\r\nConnection: keep-alive"
                                         b"\r\n\r\n")
                kept += body.startswith(b"<?xml")
            except OSError:
                pass
        check(kept == 3, "the three loopback clients kept their connections (%d of 3 answered again)" % kept)
        for t in tablets:
            t.close()
    finally:
        for s in held:
            s.close()


try:
    tablet = Tablet()
except (OSError, subprocess.CalledProcessError) as e:
    print("SKIP: no veth pair and second namespace here (%s)" % e)
    sys.exit(SKIP)

config = tempfile.mkdtemp(prefix="kelvora_lan_")
wsjtx = reply.FakeInstance()
try:
    run, _ = start(lan=False)
    refused_nothing_listens("without --listen")
    stop(run)

    run, found = start("--listen", SHACK)
    if check(found is not None and found[1] == SHACK, "the line at start gives http://%s:2280/?key=..." % SHACK,
             abbreviate(lines_of(run)[-600:])):
        address, _, key = found
        check(heard(wsjtx), "the program counts the fake WSJT-X's decode")
        check_refusals(run, key)
        token = check_served(run, address, key)
        status = post_reply(token or "", key)
        check(status == 403 and wait_line(run, "reply refused: not from the loopback"),
              "/reply from the tablet without --allow-remote-call: 403, its line", str(status))
        check(wsjtx.receive(0.5) is None, "that refused /reply sent nothing")
        check_slots(key)
        settings = os.path.join(config, "kelvora", "settings.txt")
        text = open(settings).read()
        check("listen=%s\n" % SHACK in text and "key=%s\n" % key in text, "the settings file keeps listen= and key=",
              text)
        check(os.stat(settings).st_mode & 0o777 == 0o600, "the settings file is readable by its owner alone",
              oct(os.stat(settings).st_mode))
        stop(run)

        run, again = start()
        check(again is not None and again[2] == key and again[1] == SHACK,
              "restarted without --listen: the same address and the same key", str(again))
        stop(run)

        run, renewed = start("--new-key")
        if check(renewed is not None and renewed[2] != key, "--new-key: another key", str(renewed)):
            head, _, _ = get("/?key=" + key)
            check(FORBIDDEN in head, "the old key is refused after --new-key", abbreviate(head))
            head, _, _ = get("/?key=" + renewed[2])
            check(b" 200 OK" in head, "the new key is taken", abbreviate(head))
            key = renewed[2]
        stop(run)

        run, found = start("--allow-remote-call")
        if check(found is not None, "--allow-remote-call: still served to other devices"):
            _, page, _ = get("/?key=" + key)
            token = reply.page_token(page)
            check(b'<meta name="kelvora-remote" content="call">' in page and len(token or "") == 64,
                  "the tablet's page may call and has the token", abbreviate(page[:600]))
            check(heard(wsjtx), "the program counts the fake WSJT-X's decode")
            status = post_reply(token or "", key, origin="http://127.0.0.1:2280")
            check(status == 403 and wait_line(run, "reply refused: Origin"),
                  "/reply from the tablet with the loopback's Origin: 403", str(status))
            status = post_reply(token or "", "0" * 32)
            check(status == 403 and wait_line(run, "reply refused: wrong key"),
                  "/reply from the tablet with a wrong key: 403", str(status))
            check(wsjtx.receive(0.5) is None, "the refused ones sent nothing")
            status = post_reply(token or "", key)
            got = wsjtx.receive()
            check(status == 204 and got is not None and reply.parse_reply(got)["message"] == b"CQ JA1ZKM PM95",
                  "/reply from the tablet with the key, its Origin and the token: 204, the Reply sent",
                  "%s %s" % (status, abbreviate(got)))
        stop(run)

        run, found = start("--listen", "0.0.0.0")
        if check(found is not None and found[1] == SHACK, "--listen 0.0.0.0 shows the veth's address", str(found)):
            name = socket.gethostname()
            for host in ("%s:%d" % (SHACK, PORT), "%s:%d" % (name, PORT), "%s:%d" % (name.upper(), PORT)):
                head, _, _ = get("/?key=" + found[2], host=host)
                check(b" 200 OK" in head, "--listen 0.0.0.0 takes Host %s" % host, abbreviate(head))
            head, _, _ = get("/?key=" + found[2], host="%s:%d" % (TABLET, PORT))
            check(FORBIDDEN in head, "--listen 0.0.0.0 refuses another address in Host", abbreviate(head))
            check(web.fetch("/kml").status == 200, "the loopback is served beside it")
        stop(run)

        run, _ = start("--listen", "off", lan=False)
        refused_nothing_listens("after --listen off")
        stop(run)
        run, _ = start(lan=False)
        refused_nothing_listens("restarted after --listen off")
        stop(run)
finally:
    wsjtx.close()
    tablet.close()
sys.exit(results.exit_code())
