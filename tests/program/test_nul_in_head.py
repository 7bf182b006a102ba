#!/usr/bin/env python3
"""A NUL byte anywhere in a request's head gets 400 and the close.

Runs inside a network namespace of its own (tests/program/in_netns.sh), so the
program's fixed ports 2237 and 2280 are free. argv[1] is the kelvora binary.

"X: a<NUL>b" before "Host: evil.test:2280" on /squares.geojson, "Host:
127.0.0.1:2280<NUL>evil" on /kml and on the map's page, a NUL in the target,
and a NUL sent before the head is whole (nothing more sent): each gets
exactly "HTTP/1.1 400 Bad Request" with Content-length 0, then the close.
Memory, sampled all along, stays under 12 MB.
"""
import os
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import crowd  # noqa: E402

BAD_REQUEST = b"HTTP/1.1 400 Bad Request\r\nContent-length: 0\r\n\r\n"
CASES = (
    ("a NUL hiding the Host line after it",
     b"GET /squares.geojson HTTP/1.1\r\nX: a\0b\r\nHost: evil.test:2280\r\n\r\n"),
    ("a NUL inside the Host value of /kml", b"GET /kml HTTP/1.1\r\nHost: 127.0.0.1:2280\0evil\r\n\r\n"),
    ("a NUL inside the Host value of the page", b"GET / HTTP/1.1\r\nHost: 127.0.0.1:2280\0evil\r\n\r\n"),
    ("a NUL in the target", b"GET /k\0ml HTTP/1.1\r\n" + crowd.HOST_LINE + b"\r\n"),
    ("a NUL before the head is whole", b"GET /kml HTTP/1.1\r\nX: \0"),
)


def case(results, run):
    sampler = crowd.MemorySampler(crowd.memory_of(run))
    for name, data in CASES:
        s = crowd.web.connect(5)
        try:
            s.sendall(data)
            got, ended = crowd.web.read_until_closed(s, crowd.time.monotonic() + 5)
        finally:
            s.close()
        results.check(got == BAD_REQUEST and ended == "closed", "%s gets the 400, then the close" % name,
                      "%r, %s" % (got[:200], ended))
    crowd.check_memory(results, sampler, "while NUL bytes are refused")


if __name__ == "__main__":
    sys.exit(crowd.run_case(sys.argv[1], case, fill=False))
