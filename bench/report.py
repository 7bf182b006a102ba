#!/usr/bin/env python3
"""Turns the raw results of one bench/run.sh run into the table.

    report.py RESULTS_DIR [--record RESULTS.md]

RESULTS_DIR holds machine.txt, inprocess.json, countries.json and
intake.json (Google Benchmark's JSON), wrk_{kelvora,nginx}_{kml,geojson}_{1,16}_{ROUND}.txt
(one per round),
footprint.txt and browser.txt. Every row
puts a figure beside the reference measured in the same run (or beside its
limit, where the target is a limit), with their ratio and the target. The
table measures; nothing here fails a run for a figure.
"""
import json
import os
import re
import sys


def read_pairs(path):
    pairs = {}
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                if "=" in line:
                    key, value = line.rstrip("\n").split("=", 1)
                    pairs[key] = value
    return pairs


def read_benchmarks(path):
    if not os.path.exists(path):
        return {}
    with open(path) as f:
        data = json.load(f)
    found = {}
    for b in data.get("benchmarks", []):
        if "error_occurred" in b and b["error_occurred"]:
            continue
        name = b["name"].split("/iterations:")[0]
        found[name] = b
    return found


def nanoseconds(b):
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b.get("time_unit", "ns")]
    return b["real_time"] * scale


def seconds_of(text):
    m = re.match(r"([\d.]+)(us|ms|s|m)$", text)
    if not m:
        return None
    return float(m.group(1)) * {"us": 1e-6, "ms": 1e-3, "s": 1.0, "m": 60.0}[m.group(2)]


def read_wrk(path):
    if not os.path.exists(path):
        return None
    text = open(path).read()
    result = {}
    m = re.search(r"Requests/sec:\s+([\d.]+)", text)
    result["rps"] = float(m.group(1)) if m else None
    for key, pattern in (("p50", r"^\s+50%\s+(\S+)"), ("p99", r"^\s+99%\s+(\S+)")):
        m = re.search(pattern, text, re.M)
        result[key] = seconds_of(m.group(1)) if m else None
    m = re.search(r"(\d+) requests in", text)
    result["requests"] = int(m.group(1)) if m else 0
    errors = re.search(r"Socket errors: (.*)", text)
    non2xx = re.search(r"Non-2xx or 3xx responses: (\d+)", text)
    result["errors"] = ", ".join(filter(None, [errors.group(1) if errors else "",
                                              f"{non2xx.group(1)} non-2xx" if non2xx else ""]))
    return result


def median(values):
    values = sorted(v for v in values if v is not None)
    if not values:
        return None
    middle = len(values) // 2
    return values[middle] if len(values) % 2 else (values[middle - 1] + values[middle]) / 2


def median_wrk(runs):
    """The median of each figure over the rounds; errors of every round."""
    runs = [r for r in runs if r]
    if not runs:
        return None
    result = {key: median(r[key] for r in runs) for key in ("rps", "p50", "p99", "requests")}
    result["errors"] = "; ".join(r["errors"] for r in runs if r["errors"])
    result["rounds"] = len(runs)
    return result


def rate(value):
    if value is None:
        return "-"
    if value >= 1e6:
        return f"{value / 1e6:.2f} M/s"
    if value >= 1e3:
        return f"{value / 1e3:.1f} k/s"
    return f"{value:.0f} /s"


def duration(ns):
    if ns is None:
        return "-"
    if ns >= 1e6:
        return f"{ns / 1e6:.2f} ms"
    if ns >= 1e3:
        return f"{ns / 1e3:.1f} us"
    return f"{ns:.0f} ns"


def ratio(a, b):
    if a is None or b is None or b == 0:
        return None
    return a / b


def verdict(value, target):
    """target: ('>=', x) or ('<', x) on the ratio, or None."""
    if target is None or value is None:
        return ""
    op, limit = target
    ok = value >= limit if op == ">=" else value < limit
    return "meets" if ok else "MISSES"


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    record = sys.argv[sys.argv.index("--record") + 1] if "--record" in sys.argv else None

    machine = read_pairs(os.path.join(out, "machine.txt"))
    inproc = read_benchmarks(os.path.join(out, "inprocess.json"))
    countries = read_benchmarks(os.path.join(out, "countries.json"))
    intake = read_benchmarks(os.path.join(out, "intake.json"))
    foot = read_pairs(os.path.join(out, "footprint.txt"))
    rounds = int(machine.get("rounds", "1"))
    wrk = {(s, d, c): median_wrk([read_wrk(os.path.join(out, f"wrk_{s}_{d}_{c}_{r}.txt"))
                                  for r in range(1, rounds + 1)])
           for s in ("kelvora", "nginx") for d in ("kml", "geojson") for c in (1, 16)}

    rows = []  # (measurement, figure, reference, ratio, target text, verdict)

    def row(what, figure, reference, r, target=None, target_text=""):
        rows.append((what, figure, reference, "-" if r is None else f"{r:.2f}", target_text,
                     verdict(r, target)))

    # 1. Intake.
    bare = intake.get("BM_Intake_AgainstBareLoop", {}).get("bare_per_second")
    prog = intake.get("BM_Intake_AgainstBareLoop", {}).get("program_per_second")
    row("Intake: datagrams/s taken in and analysed, 1000 squares, traffic mix (1 in 3 with a grid), "
        "8 senders (median of 5 alternating rounds)",
        rate(prog), f"bare recvfrom loop {rate(bare)}", ratio(prog, bare), (">=", 0.8), ">= 0.80")
    for percent in (25, 50, 90):
        p = intake.get(f"BM_Intake_Paced/program:1/percent:{percent}")
        b = intake.get(f"BM_Intake_Paced/program:0/percent:{percent}")
        if p and b:
            pd, bd, sent = p["drops"], b["drops"], max(p["sent"], 1)
            # Where the bare loop loses datagrams at the same rate, the loss
            # is the machine's own; the program is judged beside it.
            if pd == 0:
                ok = "meets"
            elif bd > 0 and pd <= 2 * bd + 0.0005 * sent:
                ok = "as bare loop"
            else:
                ok = "MISSES"
            rows.append((f"Intake: drops, sender paced at {percent}% of that rate ({rate(p['offered_per_second'])}, "
                         f"{p['sent']:.0f} sent)",
                         f"{pd:.0f} ({100 * pd / sent:.2f}%)",
                         f"bare loop {bd:.0f} ({100 * bd / max(b['sent'], 1):.2f}%)",
                         "-", "0", ok))

    # 2. The feed and the map's data, each against nginx serving its bytes.
    documents = (("kml", "/kml", "1000 squares x 10 calls"), ("geojson", "/squares.geojson", "1000 squares x 10 calls"))
    for doc, target, what in documents:
        for c in (1, 16):
            k, n = wrk[("kelvora", doc, c)], wrk[("nginx", doc, c)]
            if not k or not n:
                continue
            plural = "s" if c > 1 else ""
            row(f"{target}: requests/s, {what}, {c} connection{plural} (wrk, median of {k['rounds']} rounds)",
                rate(k["rps"]), f"nginx static file {rate(n['rps'])}", ratio(k["rps"], n["rps"]), (">=", 0.95),
                ">= 0.95")
            lat = lambda w: f"{duration(w['p50'] * 1e9 if w['p50'] else None)} / {duration(w['p99'] * 1e9 if w['p99'] else None)}"
            row(f"{target}: latency p50 / p99 (ratio of p50), {c} connection{plural}",
                lat(k), f"nginx {lat(n)}", ratio(k["p50"], n["p50"]))
            for name, w in (("Kelvora", k), ("nginx", n)):
                if w["errors"]:
                    rows.append((f"  wrk reported for {name}, {target}, {c} connections", w["errors"], "", "", "",
                                 "CHECK"))

    # 3. In-process.
    kernel_ns = 1e9 / bare if bare else None
    for name, what in (("BM_AnalyzeMessage_RealTexts", "AnalyzeMessage + ReportGrid/RefreshByCall, real texts"),
                       ("BM_AnalyzeMessage_Traffic", "AnalyzeMessage + table, generated traffic mix"),
                       ("BM_HandleDatagram_Traffic", "whole datagram path in process (header, walk, analysis, table)")):
        b = inproc.get(name)
        if b:
            ns = nanoseconds(b)
            label = b.get("label", "")
            row(f"{what}, per message{' (' + label + ')' if label else ''}", duration(ns),
                f"kernel's cost per datagram {duration(kernel_ns)}", ratio(ns, kernel_ns))
    b = inproc.get("BM_BuildDocument_AgesMove")
    if b:
        ns = nanoseconds(b)
        row(f"Build of the whole document, 1000 squares x 3 calls ({b.get('body_bytes', 0):.0f} bytes), "
            "every placemark changed", duration(ns), "limit 1 ms", ratio(ns, 1e6), ("<", 1.0), "< 1")
    b = inproc.get("BM_BuildGeoJson")
    if b:
        ns = nanoseconds(b)
        row(f"Build of the map's GeoJSON, 1000 squares x 3 calls ({b.get('body_bytes', 0):.0f} bytes), "
            "every age changed", duration(ns), "limit 1 ms", ratio(ns, 1e6), ("<", 1.0), "< 1")
    b = inproc.get("BM_SquaresDocument_AgesMove")
    if b:
        ns = nanoseconds(b)
        row(f"/squares.geojson made again as the server makes it (the table's changes noticed, written into its buffer), 1000 squares x 3 "
            f"calls ({b.get('body_bytes', 0):.0f} bytes), every age changed", duration(ns), "limit 1 ms",
            ratio(ns, 1e6), ("<", 1.0), "< 1")
    b = inproc.get("BM_BuildDocument_Unchanged")
    if b:
        ns = nanoseconds(b)
        row("Build of the same document again, nothing changed since the last", duration(ns), "limit 1 ms",
            ratio(ns, 1e6))
    b = countries.get("BM_LookupTenThousandCalls")
    if b:
        ns = nanoseconds(b)
        row("Country of 10,000 calls (one in ten with a slash: KH6/, /P, /MM, /4 ...) by the built-in list",
            duration(ns), "limit 10 ms", ratio(ns, 1e7), ("<", 1.0), "< 1")
    b = countries.get("BM_ReadBuiltInList")
    if b and "builtin_bytes" in b:
        row(f"The built-in country list in the program (cty.dat text, entity numbers); read at the start in "
            f"{duration(nanoseconds(b))} into a table of {b['table_bytes'] / 1024:.0f} KiB",
            f"{b['builtin_bytes'] / 1024:.0f} KiB", "limit 400 KB", ratio(b["builtin_bytes"], 400e3), ("<", 1.0), "< 1")
    for name, what in (("BM_TakeRequest_GoogleEarth", "Google Earth's request head read, keep-alive and Host checked"),
                       ("BM_TakeRequest_Chromium", "Chromium's request head (13 fields) read, keep-alive and Host checked")):
        b = inproc.get(name)
        if b:
            row(what, duration(nanoseconds(b)), "", None)
    for name, what in (("BM_ExpireSquares_NoneDue", "ExpireSquares over 1000 squares, none due"),
                       ("BM_ExpireSquares_AllDue", "ExpireSquares over 1000 squares, all due")):
        b = inproc.get(name)
        if b:
            ns = nanoseconds(b)
            extra = f" ({b['dropped_per_sweep']:.0f} dropped per sweep)" if "dropped_per_sweep" in b else ""
            row(what + extra, duration(ns), "the 1 s tick", ratio(ns, 1e9))

    # The map page, with its roster and without it in the same run.
    page = read_pairs(os.path.join(out, "browser.txt"))
    if page and "roster_drawn_ms_median" in page:
        for name, what in (("roster", "with the roster"), ("plain", "without the roster")):
            ms = float(page[f"{name}_drawn_ms_median"])
            row(f"Map page from the program, 1000 squares x 10 calls, {what}: navigation to everything drawn "
                f"(median of {page['runs']}, slowest {float(page[f'{name}_drawn_ms_max']):.0f} ms)",
                duration(ms * 1e6), "limit 1 s", ratio(ms, 1000.0), ("<", 1.0), "< 1")
        for name, what in (("roster", "with the roster"), ("plain", "without the roster")):
            ms = float(page[f"{name}_redraw_script_ms"])
            row(f"Map page, {what}: script of one redraw after a fetch (median of 3)", duration(ms * 1e6),
                "limit 50 ms", ratio(ms, 50.0), ("<", 1.0), "< 1")
        for name, what in (("roster", "with the roster"), ("plain", "without the roster")):
            cpu = float(page[f"{name}_cpu_percent"])
            row(f"Map page, {what}: the tab's CPU (renderer and GPU process) over {page['cpu_seconds']} s, "
                f"redrawing every 10 s, % of one core", f"{cpu:.2f}%", "limit 1%", ratio(cpu, 1.0), ("<", 1.0), "< 1")

    # 4. Footprint.
    if foot:
        peak = int(foot["full_peak_kb"]) / 1024
        empty = int(foot["empty_peak_kb"]) / 1024
        row(f"Peak resident memory, the map's files served, 1000 squares x 100 calls, 16 clients reading "
            f"({int(foot['full_document_bytes'])} byte KML, {int(foot.get('full_geojson_bytes', 0))} byte GeoJSON)",
            f"{peak:.1f} MB", f"limit 8 MB (just started: {empty:.1f} MB)", ratio(peak, 8.0), ("<", 1.0), "< 1")
        cpu = int(foot["idle_cpu_ns"]) / int(foot["idle_wall_ns"]) * 100
        row(f"CPU while idle for {int(foot['idle_wall_ns']) / 1e9:.0f} s, % of one core",
            f"{cpu:.3f}%", "limit 0.1%", ratio(cpu, 0.1), ("<", 1.0), "< 1")

    headers = ("measurement", "Kelvora", "reference (same run)", "ratio", "target", "")
    widths = [max(len(str(r[i])) for r in rows + [headers]) for i in range(6)]
    lines = ["| " + " | ".join(str(h).ljust(w) for h, w in zip(headers, widths)) + " |",
             "|" + "|".join("-" * (w + 2) for w in widths) + "|"]
    for r in rows:
        lines.append("| " + " | ".join(str(c).ljust(w) for c, w in zip(r, widths)) + " |")
    table = "\n".join(lines)
    about = (f"{machine.get('date', '?')}; {machine.get('nproc', '?')} cores, {machine.get('cpu', '?')}, "
             f"{machine.get('kernel', '?')}; load at start {machine.get('load', '?')}; "
             f"{machine.get('compiler', '?')}; nginx {machine.get('nginx', '?')}; "
             f"wrk {machine.get('wrk_seconds', '?')} s per run")
    print(table)
    print()
    print(about)

    if record:
        # The notes kept by hand after the end marker stay as they are.
        kept = ""
        if os.path.exists(record):
            text = open(record).read()
            if END_MARKER in text:
                kept = text[text.index(END_MARKER) + len(END_MARKER):]
        with open(record, "w") as f:
            f.write(RESULTS_HEADER)
            f.write(f"Machine and date: {about}.\n\n")
            f.write(table + "\n")
            f.write(RESULTS_FOOTER)
            f.write(END_MARKER)
            f.write(kept)
        print(f"\nwritten to {record}")


RESULTS_HEADER = """# Benchmark results

Written by `bench/run.sh --record` down to the end marker; what follows the marker is kept by
hand. Every figure stands beside the reference measured in the same run.

"""

END_MARKER = "\n<!-- end of the recorded run; notes kept by hand follow -->\n"

RESULTS_FOOTER = """
How each figure is made:
- Intake: the program is started in process as the front ends start it (ports picked by the
  system), its table filled with 1000 squares of 3 calls, its one-second tick running. Eight
  sender threads send the traffic of `decode_generator.h` (QSOs: one decode in three carries a
  grid, the rest go to `RefreshByCall` with a call the table holds) with `sendmmsg` as fast as they
  can (with two to four, both receivers keep up and the ratio says nothing); the receiver takes
  them in batches (`recvmmsg`); the rate is what `udpMessageCount` grows by over 0.5 s windows,
  one window of the program and one of the bare loop a round, five rounds alternating which goes
  first, the median of each. The reference is a loop of
  `UdpReceive` on a socket made by `UdpOpen`/`UdpBind`, fed by the same senders. Drops: the
  senders paced (sleeping between batches of 16) at a share of the program's rate for 1 s, sent
  minus counted, into the program and into the bare loop alike; what the bare loop loses at the
  same rate is the machine's own loss (here a virtual machine whose idle cores take time to wake).
  Paced, the receiver sleeps and wakes thousands of times a second, which costs it more per
  datagram than the saturated loop, so near its saturated rate it falls behind and the default
  receive queue (about 280 such datagrams) overflows.
- /kml and /squares.geojson: the program (`build/bench/app/kelvora`) filled over UDP by
  `bench_send` with 1000 squares of 10 calls, then `wrk` with 1 and 16 connections (1 and 4
  threads) and `Connection: keep-alive`, each after a 1 s warm-up, against nginx with one worker
  serving each document fetched from the program, byte for byte, as a static file (Debian's
  defaults for that: sendfile, tcp_nopush); five rounds, which alternate the server that goes
  first, and the median of each figure over them.
- Map page: headless Chromium (Debian's, driven by playwright-core) opens the program's own page
  with those 1000 squares in its table, in a fresh context each run; the time is the page's own
  clock from the start of navigation to the first animation frame that holds all 1000 polygons,
  plus one frame to paint them.
- In process: Google Benchmark, one thread; the real texts are every Decode text in the shared
  folder of real WSJT-X traffic. The reference "kernel's cost per datagram" is one over the bare
  loop's rate in the same run. Debian's libbenchmark warns that it was built as DEBUG; that is
  the library's own bookkeeping, not the code measured, which is built in Release.
- Footprint: every built-in file of the map fetched once, the program filled with 1000 squares
  of 100 calls (their placemarks cut at 1024 bytes), 8 clients on /kml and 8 on /squares.geojson
  for 2 s, both fetched four times more, then `VmHWM`; idle CPU is the sum of its threads' run time
  (`/proc/PID/task/*/schedstat`) over the idle time, with those 1000 squares in the table.
"""


if __name__ == "__main__":
    main()
