#!/usr/bin/env python3
"""A body on a GET is never answered as a request.

Runs inside a network namespace of its own (tests/program/in_netns.sh), so the
program's fixed ports 2237 and 2280 are free. argv[1] is the kelvora binary.

A kept GET /kml with "Content-Length: 47" whose body is a request for
/squares.geojson, and one with "Transfer-Encoding: chunked" and the same
request after its last chunk: each gets the feed, whole, and then the close,
never a second answer. A POST to /kml gets the 501 and the close. Memory,
sampled all along, stays under 12 MB.
"""
import os
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import crowd, texts  # noqa: E402

SMUGGLED = b"GET /squares.geojson HTTP/1.1\r\nHost: a:2280\r\n\r\n"  # 47 bytes
HEAD = b"GET /kml HTTP/1.1\r\n" + crowd.HOST_LINE + b"Connection: keep-alive\r\n"
CASES = (
    ("Content-Length: 47", HEAD + b"Content-Length: 47\r\n\r\n" + SMUGGLED),
    ("Transfer-Encoding: chunked", HEAD + b"Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + SMUGGLED),
)


def case(results, run):
    sampler = crowd.MemorySampler(crowd.memory_of(run))
    assert len(SMUGGLED) == 47
    for name, data in CASES:
        responses, rest, ended = crowd.exchange(data)
        results.check(len(responses) == 1 and responses[0][0] == b"HTTP/1.1 200 OK"
                      and responses[0][1].startswith(texts.KML_PREFIX) and responses[0][1].endswith(texts.KML_SUFFIX)
                      and not rest and ended == "closed",
                      "a kept GET /kml with %s gets the feed whole, then the close, and its body is never "
                      "answered" % name, "%d answers %r, %d bytes left, %s"
                      % (len(responses), [r[0] for r in responses], len(rest), ended))
    responses, rest, ended = crowd.exchange(b"POST /kml HTTP/1.1\r\n" + crowd.HOST_LINE
                                            + b"Content-Length: 47\r\n\r\n" + SMUGGLED)
    results.check(responses == [(b"HTTP/1.1 501 Not Implemented", None)] and not rest and ended == "closed",
                  "a POST to /kml gets the 501, then the close", "%r, %r, %s" % (responses, rest, ended))
    crowd.check_memory(results, sampler, "while bodies are refused")


if __name__ == "__main__":
    sys.exit(crowd.run_case(sys.argv[1], case))
