#!/usr/bin/env python3
"""The running program's HTTP server, seen from outside.

Runs inside a network namespace of its own (tests/program/in_netns.sh), so the
program's fixed ports 2237 and 2280 are free. argv[1] is the kelvora binary.

- A second copy cannot take 127.0.0.1:2280: it prints the error on standard
  error and exits with code 1, while the first keeps serving.
- curl, Python's http.client and wrk (kept connections and "Connection:
  close") get whole, correct responses; GDAL's ogrinfo reads the live feed.
- SIGTERM ends the program with exit code 0.
A client tool that is not installed is skipped, saying so.
"""
import http.client
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import checks, counted, datagrams, program, recordings, web  # noqa: E402
from harness.texts import CONTENT_TYPE, FEED_URL as FEED, HOST, HTTP_PORT as PORT, KML_PREFIX, KML_SUFFIX  # noqa: E402
from harness.texts import SERVER_ERROR  # noqa: E402

results = checks.Checks()
check = results.check
skip = results.skip


def whole_feed(body, content_length, what):
    """A feed body is whole when it has its announced length and both ends."""
    check(content_length is not None and int(content_length) == len(body),
          f"{what}: Content-length {content_length} matches the {len(body)} body bytes")
    check(body.startswith(KML_PREFIX) and body.endswith(KML_SUFFIX), f"{what}: the body is one KML document")


def send_decodes(run):
    """Sends the recorded WSJT-X Decode datagrams, so the feed has squares, and
    waits until the program has counted them; returns how many it sent."""
    files = recordings.project_files("wsjtx261xvfb_*decode*.bin")
    with datagrams.Sender() as udp:
        sent = udp.send_all((recordings.read(name) for name in files), every=0)
        done = counted.wait(sent, sender=udp, program=run)
    check(done, f"the program counts the {sent} recorded Decodes", str(done))
    return sent


def feed_body():
    answer = web.fetch("/kml")
    return answer.status, answer.body


def second_instance(binary, feed_ready):
    second = subprocess.run([binary], stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
    check(second.returncode == 1, f"a second copy exits with code 1 (got {second.returncode})")
    check(second.stderr.decode(errors="replace") == SERVER_ERROR + "\n",
          f"a second copy prints the error on standard error (got {second.stderr!r})")
    status, body = feed_body()
    if feed_ready:
        check(status == 200 and body.startswith(KML_PREFIX), "the first copy still serves the feed")
    else:
        check(status == 404, "the first copy still answers")


def with_curl():
    if not shutil.which("curl"):
        skip("curl is not installed")
        return
    with tempfile.TemporaryDirectory() as folder:
        headers_file = os.path.join(folder, "headers")
        body_file = os.path.join(folder, "body")
        run = subprocess.run(["curl", "-sS", "--max-time", "10", "-D", headers_file, "-o", body_file, FEED],
                             capture_output=True, timeout=30)
        check(run.returncode == 0, f"curl fetches the feed (exit {run.returncode}, {run.stderr!r})")
        with open(headers_file, "rb") as f:
            headers = f.read().decode()
        with open(body_file, "rb") as f:
            body = f.read()
        check(headers.startswith("HTTP/1.1 200 OK\r\n"), "curl: status 200")
        length = re.search(r"(?im)^content-length: *(\d+)", headers)
        whole_feed(body, length.group(1) if length else None, "curl")
        check(re.search(r"(?im)^content-type: *" + re.escape(CONTENT_TYPE) + r"\r$", headers) is not None,
              "curl: the KML content type")

        # Two fetches on one kept connection.
        run = subprocess.run(["curl", "-sS", "-v", "--max-time", "10", "-H", "Connection: keep-alive",
                              "-o", body_file, "-o", body_file, FEED, FEED],
                             capture_output=True, timeout=30)
        log = run.stderr.decode(errors="replace")
        check(run.returncode == 0 and "Re-using existing connection" in log,
              "curl: a second fetch re-uses the kept connection")

        # Other targets: 404 without a body, then the close.
        run = subprocess.run(["curl", "-sS", "--max-time", "10", "-o", body_file, "-w", "%{http_code}",
                              f"http://{HOST}:{PORT}/x"], capture_output=True, timeout=30)
        check(run.returncode == 0 and run.stdout == b"404", f"curl: other targets get 404 ({run.stdout!r})")


def with_http_client():
    # One request without keep-alive: answered, then closed by the server.
    connection = http.client.HTTPConnection(HOST, PORT, timeout=10)
    connection.request("GET", "/kml")
    response = connection.getresponse()
    status, content_type, length = response.status, response.getheader("Content-Type"), response.getheader("Content-length")
    body = response.read()
    connection.close()
    check(status == 200 and content_type == CONTENT_TYPE, f"http.client: 200 with the KML type ({status}, {content_type})")
    whole_feed(body, length, "http.client")

    # Three requests on one kept connection.
    connection = http.client.HTTPConnection(HOST, PORT, timeout=10)
    sockets = []
    for _ in range(3):
        connection.request("GET", "/kml", headers={"Connection": "keep-alive"})
        response = connection.getresponse()
        body = response.read()
        sockets.append(connection.sock)
        check(response.status == 200, "http.client: kept connection answers 200")
        whole_feed(body, response.getheader("Content-length"), "http.client kept")
    check(sockets[0] is not None and all(s is sockets[0] for s in sockets), "http.client: one socket for all three")
    connection.close()

    # Answers without a length end with the close.
    connection = http.client.HTTPConnection(HOST, PORT, timeout=10)
    connection.request("GET", "/x")
    response = connection.getresponse()
    check(response.status == 404 and response.read() == b"", "http.client: 404 with an empty body for /x")
    connection.close()

    connection = http.client.HTTPConnection(HOST, PORT, timeout=10)
    connection.request("HEAD", "/kml")
    response = connection.getresponse()
    check(response.status == 501, f"http.client: HEAD gets 501 ({response.status})")
    connection.close()


WRK_CHECKER = r"""
local threads = {}
function setup(thread) table.insert(threads, thread) end
function init(args) good = 0; bad = 0 end
function response(status, headers, body)
  local length = tonumber(headers["Content-length"] or headers["Content-Length"] or "-1")
  if status == 200 and length == #body and body:sub(1, 5) == "<?xml" and body:sub(-17) == "</Document></kml>" then
    good = good + 1
  else
    bad = bad + 1
  end
end
function done(summary, latency, requests)
  local g, b = 0, 0
  for _, t in ipairs(threads) do g = g + t:get("good"); b = b + t:get("bad") end
  io.write(string.format("CHECKED good=%d bad=%d\n", g, b))
end
"""


def with_wrk():
    if not shutil.which("wrk"):
        skip("wrk is not installed")
        return
    with tempfile.NamedTemporaryFile("w", suffix=".lua", delete=False) as script:
        script.write(WRK_CHECKER)
    try:
        for connection_header in ("keep-alive", "close"):
            # Fewer connections than slots: a kept connection holds its slot.
            run = subprocess.run(["wrk", "-t", "2", "-c", "8", "-d", "2s", "--timeout", "5s",
                                  "-H", f"Connection: {connection_header}", "-s", script.name, FEED],
                                 capture_output=True, timeout=60)
            out = run.stdout.decode(errors="replace")
            what = f"wrk with Connection: {connection_header}"
            checked = re.search(r"CHECKED good=(\d+) bad=(\d+)", out)
            if not check(run.returncode == 0 and checked is not None, f"{what} ran ({run.stderr!r})"):
                print(out)
                continue
            good, bad = int(checked.group(1)), int(checked.group(2))
            check(good > 0 and bad == 0, f"{what}: {good} whole 200 responses, {bad} others")
            errors = web.WRK_SOCKET_ERRORS.search(out)
            if connection_header == "keep-alive":
                check(errors is None, f"{what}: no socket errors ({errors.group(0) if errors else ''})")
            else:
                # The server closes after each answer without saying so in
                # the response, so wrk first tries the connection again and
                # counts that failed read; anything else is a fault.
                check(errors is None or (errors.group(1), errors.group(3), errors.group(4)) == ("0", "0", "0"),
                      f"{what}: no connect, write or timeout errors ({errors.group(0) if errors else ''})")
    finally:
        os.unlink(script.name)


def with_ogrinfo():
    if not shutil.which("ogrinfo"):
        skip("ogrinfo (gdal-bin) is not installed")
        return
    placemarks = feed_body()[1].count(b"<Placemark>")
    run = subprocess.run(["ogrinfo", "-ro", "-al", "-so", FEED], capture_output=True, timeout=60)
    out = run.stdout.decode(errors="replace") + run.stderr.decode(errors="replace")
    if not check(run.returncode == 0 and "successful" in out, "ogrinfo opens the live feed"):
        print(out)
    if placemarks == 0:
        skip("the feed has no squares (no decode reached the table), so ogrinfo's feature count is not compared")
        return
    counts = [int(n) for n in re.findall(r"Feature Count: (\d+)", out)]
    check(sum(counts) == placemarks, f"ogrinfo counts {sum(counts)} features for {placemarks} placemarks")


def main():
    binary = sys.argv[1]
    run = program.start(binary)
    try:
        if not check(program.wait_for_port(PORT), "the program listens on 127.0.0.1:2280"):
            return 1
        feed_ready = feed_body()[0] != 404
        send_decodes(run)
        second_instance(binary, feed_ready)
        if feed_ready:
            with_curl()
            with_http_client()
            with_wrk()
            with_ogrinfo()
        else:
            skip("/kml still answers 404: the feed has not landed; the client and ogrinfo checks are skipped")
        check(run.running(), "the program is still running")
    finally:
        code = run.stop(seconds=10)
        check(code == 0, f"SIGTERM ends the program with exit code 0 (got {code})")
        if results.failures:
            output = run.stdout.data() + run.stderr.data()
            print("---- program output\n" + output.decode(errors="replace")[-4000:])
    return results.exit_code()


if __name__ == "__main__":
    sys.exit(main())
