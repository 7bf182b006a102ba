#!/usr/bin/env python3
"""The feed answers only a Host that names this server.

Runs inside a network namespace of its own (tests/program/in_netns.sh), so the
program's fixed ports 2237 and 2280 are free. argv[1] is the kelvora binary.

After a table of 1000 squares is counted: /kml with the Host of a page that
rebinds its own name to 127.0.0.1 ("evil.test:2280", and the same name on
another port) gets the 403 and the close; with Google Earth's Host
(127.0.0.1:2280), with localhost:2280 and with none it gets the same bytes.
Memory, sampled all along, stays under 12 MB.
"""
import os
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import crowd, texts, web  # noqa: E402

FORBIDDEN = b"HTTP/1.1 403 Forbidden\r\nContent-length: 0\r\n\r\n"


def case(results, run):
    sampler = crowd.MemorySampler(crowd.memory_of(run))
    for host in ("evil.test:2280", "evil.test", "127.0.0.1.evil.test:2280"):
        s = web.connect(5)
        try:
            s.sendall(b"GET /kml HTTP/1.1\r\nHost: %s\r\nConnection: keep-alive\r\n\r\n" % host.encode())
            got, ended = web.read_until_closed(s, crowd.time.monotonic() + 5)
        finally:
            s.close()
        results.check(got == FORBIDDEN and ended == "closed", "/kml with Host %s gets the 403, then the close" % host,
                      "%r, %s" % (got[:200], ended))
    # The ages in minutes move on now and then: the allowed answers are
    # compared between two answers without a Host that are the same.
    same = False
    for _ in range(5):
        before = web.fetch_with_host("/kml", None)
        earth = web.fetch_with_host("/kml", "%s:%d" % (texts.HOST, texts.HTTP_PORT))
        local = web.fetch_with_host("/kml", "localhost:%d" % texts.HTTP_PORT)
        after = web.fetch_with_host("/kml", None)
        if before.header + before.body == after.header + after.body:
            same = True
            break
    if results.check(same, "two answers without a Host in a row are the same"):
        results.check(crowd.whole(earth) and earth.header + earth.body == before.header + before.body,
                      "/kml with Host 127.0.0.1:2280 gets the same bytes as without a Host (%d bytes)"
                      % len(earth.body))
        results.check(local.header + local.body == before.header + before.body,
                      "/kml with Host localhost:2280 gets the same bytes as without a Host")
    crowd.check_memory(results, sampler, "while foreign Hosts are refused")


if __name__ == "__main__":
    sys.exit(crowd.run_case(sys.argv[1], case))
