#!/usr/bin/env python3
"""No client of the running program's feed server holds up the others.

Runs inside a network namespace of its own (tests/program/in_netns.sh), so the
program's fixed ports 2237 and 2280 are free. argv[1] is the kelvora binary.

- Sixteen connections take every slot, half asking nothing, half sending a
  request a byte at a time: each of three more clients is answered within a
  second all the same.
- A table of 1000 squares filled over UDP; a client that asks for the
  document eight times at once and reads at about 1 MiB/s: three other
  clients are each answered within a second meanwhile, the slow one gets
  every byte, and the document holds every square.
- With every slot held and a client that reads nothing, SIGTERM ends the
  program within 2 s, with exit code 0.
"""
import os
import sys
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import checks, fairness, program  # noqa: E402

SQUARES = 1000
CALLS = 12  # about 620 bytes a placemark: a document of about 620 KB


def main():
    results = checks.Checks()
    run = program.start(sys.argv[1])
    try:
        if not results.check(program.wait_for_port(program=run), "the program serves the feed"):
            return results.exit_code()

        print("-- every slot held", flush=True)
        fairness.check_held_slots(results)

        print("-- a slow reader of a table of %d squares" % SQUARES, flush=True)
        grids = fairness.fill_and_count(results, SQUARES, CALLS, program=run)
        if grids:
            fairness.check_slow_reader(results, grids)

        print("-- SIGTERM while every slot is held", flush=True)
        holders = fairness.SlotHolders(count=15)
        stalled = fairness.SlowReader(rate=1)
        stalled.first_byte.wait(5)
        started = time.monotonic()
        code = run.stop(seconds=5)
        taken = time.monotonic() - started
        results.check(code == 0 and taken < 2.0 and not run.killed,
                      "SIGTERM ends the program within 2 s with exit code 0 (%.2f s, code %s)" % (taken, code))
        holders.close()
        stalled.join(1)
    finally:
        run.close()
        if results.failures and run.stdout is not None:
            print("---- program output (end)\n" + run.stdout.data()[-3000:].decode(errors="replace"))
    return results.exit_code()


if __name__ == "__main__":
    sys.exit(main())
