#!/usr/bin/env python3
"""The program's command line, seen from outside: --version, --help and a
mistyped option are answered without opening a port.

Runs inside a network namespace of its own (tests/program/in_netns.sh).
argv[1] is the kelvora binary. While each case runs, UDP port 2237 (without
address reuse) and TCP 127.0.0.1:2280 are held here, so that a program that
opened either would say so: the bind line on standard output, or the server's
error on standard error. The plain run with the ports held shows that it does.

  --version         "Kelvora V\\n" on standard output (V: CMakeLists.txt's
                    project() version), nothing on standard error, exit 0
  --help, -h        the usage on standard output, exit 0
  --bogus, --version --bogus, --help=1
                    "kelvora: ARGUMENT: REASON" and the usage on standard
                    error, nothing on standard output, exit 2
"""
import os
import re
import socket
import subprocess
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path.insert(0, os.path.join(ROOT, "tests"))
from harness import checks  # noqa: E402
from harness.texts import BIND_LINE, FEED_URL, HOST, HTTP_PORT  # noqa: E402

results = checks.Checks()
check = results.check


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        return re.search(r"project\(kelvora VERSION ([0-9.]+)", f.read()).group(1)


def run(binary, *arguments):
    r = subprocess.run([binary, *arguments], stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
    return r.returncode, r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace")


def main():
    binary = sys.argv[1]
    version = project_version()
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind(("0.0.0.0", 2237))
    tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    tcp.bind((HOST, HTTP_PORT))
    tcp.listen(1)
    try:
        code, out, err = run(binary)
        check(BIND_LINE in out.splitlines(), "with the ports held, a plain run says it cannot bind UDP 2237",
              out[-300:] + err[-300:])

        code, out, err = run(binary, "--version")
        check((code, out, err) == (0, "Kelvora %s\n" % version, ""),
              "--version prints \"Kelvora %s\" alone and exits 0, no port opened" % version, repr((code, out, err)))

        code, usage, err = run(binary, "--help")
        check(code == 0 and err == "" and usage.startswith("Usage: kelvora [OPTION]... [ADIF_FILE]...\n"),
              "--help prints the usage alone and exits 0, no port opened", repr((code, usage[:200], err)))
        for part in ("ADIF_FILE", "port 2237", FEED_URL, "http://%s:%d/ " % (HOST, HTTP_PORT), "--version"):
            check(part in usage, "the usage names %s" % part, usage)
        check(run(binary, "-h") == (0, usage, ""), "-h is --help")

        for arguments, fault in ((["--bogus"], "--bogus: unknown option"),
                                 (["--version", "--bogus"], "--bogus: unknown option"),
                                 (["--help=1"], "--help=1: takes no value")):
            code, out, err = run(binary, *arguments)
            check((code, out, err) == (2, "", "kelvora: %s\n%s" % (fault, usage)),
                  "%s: the fault and the usage on standard error, exit 2, no port opened" % " ".join(arguments),
                  repr((code, out[:200], err[:200])))
    finally:
        udp.close()
        tcp.close()
    return results.exit_code()


if __name__ == "__main__":
    sys.exit(main())
