"""What the Python tests and tools of the whole program share: they start the
built program, send it WSJT-X datagrams, talk to its feed server and read its
status back. A script finds this package from its own location:

    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), RELATIVE_PATH_TO_TESTS))
    from harness import datagrams, program, texts

Modules, one concern each:
  texts       the fixed ports and addresses, the program's own texts (status,
              errors, KML prefix and suffix, the network link), resource ids
  datagrams   WSJT-X datagram builders (Heartbeat, Status, Decode, Close,
              field encoders for more) and a UDP Sender; every sender of
              the harness returns how many datagrams it sent
  counted     the one wait for datagrams to be taken in: until the
              program's counters reach what was sent (and everything sent
              is in its table), and until their lines are written
  recordings  the real datagram files: the project's copies, the shared folder
  program     start the program (plain, on a pseudo-terminal, any command, so
              also under Wine), read its output (or stop reading it, to
              stall it), wait for its port, read its memory, stop it by a
              signal with a deadline
  web         raw TCP connections to the feed server, one HTTP fetch with a
              time-out, responses split from a connection's bytes
  status      the status text parsed and formatted, terminal frames
  netns       network namespaces (tests/program/in_netns.sh), the UDP drop
              counter and the bytes a UDP socket has not read yet
  wine        Wine prefixes, virtual X displays, the program under Wine
  checks      a script's checks, printed as made, and its exit code
  fairness    clients and senders that would hold the program for
              themselves (every slot held, a slow reader, a call flood) and
              the checks that others are served meanwhile

A whole-program test, in short:

    results = checks.Checks()
    run = program.start(binary)                 # or terminal=program.Terminal(30, 100)
    results.check(program.wait_for_port(program=run), "the program serves the feed")
    with datagrams.Sender() as udp:
        sent = udp.send(datagrams.decode("CQ K1ABC FN42"))
        done = counted.wait(sent, sender=udp, program=run)   # never a sleep
    results.check(done, "the program counts the Decode", str(done))
    answer = web.fetch("/kml", timeout=10)      # answer.status, .header, .body
    results.check(run.stop() == 0, "SIGTERM ends it with 0")   # SIGKILL after the deadline
    results.check(b"K1ABC from FN42" in run.stdout.data(), "the report line")
    sys.exit(results.exit_code())
"""
