#!/usr/bin/env python3
"""Turns the Country Files project's prefix list (cty.dat and cty.csv, as
Debian's hamradio-files package installs them) into the table built into the
program.

    country_table.py CTY_DAT CTY_CSV COPYRIGHT OUT.cpp OUT_NOTICE.txt

OUT.cpp defines what squares/country_data.h declares: the text of cty.dat
(the file WSJT-X reads, and Debian's WSJT-X reads this one), with no line
wrapping and no padding, so that the program reads its built-in list and a
newer cty.dat with the same code; the ADIF entity number of each entity by
its primary prefix, from cty.csv (cty.dat carries none); and the list's
version, the date of its "=VERyyyymmdd" entry. OUT_NOTICE.txt is the list's
notice for the program's notices: its licence as Debian's copyright file
(COPYRIGHT) states it.

cty.dat holds one entity after another: eight header fields each ended by
':' (name, CQ zone, ITU zone, continent, latitude, longitude in degrees west,
UTC offset, primary prefix), then its prefixes and whole calls ('=')
separated by ',' and ended by ';', each with its overrides. cty.csv has one
line per entity: primary prefix, name, ADIF number, continent, CQ zone, ITU
zone, latitude, longitude, UTC offset, then the entries. The two files of one
package edition can differ in their whole calls (the 2023-05-02 edition's
cty.dat has 1,006 more): the entries are cty.dat's, the numbers cty.csv's,
and every entity of the one must be in the other with the same values.
Format: https://www.country-files.com/cty-dat-format/
"""
import re
import sys

CONTINENTS = {"AF", "AN", "AS", "EU", "NA", "OC", "SA"}
ENTRY = re.compile(r"^=?[A-Z0-9/]+(\([0-9]+\)|\[[0-9]+\]|<[-0-9.]+/[-0-9.]+>|\{[A-Z]{2}\}|~[-0-9.]+~)*$")
VERSION = re.compile(r"^=VER([0-9]{8})$")


def fail(message):
    sys.exit("country_table.py: " + message)


def read_entities(path):
    try:
        with open(path, encoding="ascii") as f:
            lines = f.read().splitlines()
    except (OSError, UnicodeDecodeError) as e:
        fail(f"cannot read {path}: {e}")
    entities = []
    version = None
    for number, line in enumerate(lines, 1):
        if not line.strip():
            continue
        fields = line.split(",")
        if len(fields) != 10 or not fields[9].endswith(";"):
            fail(f"{path}:{number}: not the ten fields of a cty.csv line")
        prefix, name, adif, continent, cq, itu, lat, lon, utc, entries = fields
        if not re.fullmatch(r"\*?[A-Z0-9/]+[a-z]?", prefix) or ":" in name or not name:
            fail(f"{path}:{number}: a primary prefix or name cty.dat cannot hold: {prefix!r} {name!r}")
        if not adif.isdigit() or not 1 <= int(adif) <= 1023:
            fail(f"{path}:{number}: ADIF entity number {adif!r} outside 1 to 1023")
        if continent not in CONTINENTS or not cq.isdigit() or not itu.isdigit():
            fail(f"{path}:{number}: continent or zones not understood: {continent} {cq} {itu}")
        for value in (lat, lon, utc):
            try:
                float(value)
            except ValueError:
                fail(f"{path}:{number}: {value!r} is no number")
        items = entries[:-1].split()
        for item in items:
            if not ENTRY.match(item):
                fail(f"{path}:{number}: entry {item!r} not understood")
            found = VERSION.match(item)
            if found:
                version = found.group(1)
        entities.append((prefix, name, int(adif), continent, cq, itu, lat, lon, utc, items))
    if not entities:
        fail(f"{path}: no entities")
    if version is None:
        fail(f"{path}: no =VERyyyymmdd entry: the list's version cannot be told")
    return entities, version


def read_dat(path, numbers):
    """The entities of cty.dat, each with its number from `numbers` (primary
    prefix -> the cty.csv row), and the list's version."""
    try:
        with open(path, encoding="ascii") as f:
            text = f.read()
    except (OSError, UnicodeDecodeError) as e:
        fail(f"cannot read {path}: {e}")
    entities = []
    version = None
    for number, chunk in enumerate(text.split(";")[:-1], 1):
        fields = chunk.split(":")
        if len(fields) != 9:
            fail(f"{path}: entity {number}: not the eight header fields of cty.dat")
        name, cq, itu, continent, lat, lon, utc, prefix = (f.strip() for f in fields[:8])
        items = [i.strip() for i in fields[8].split(",")]
        items = [i for i in items if i]
        row = numbers.get(prefix)
        if row is None:
            fail(f"{path}: the entity {prefix} ({name}) has no ADIF number in the CSV file")
        _, _, adif, c_continent, c_cq, c_itu, c_lat, c_lon, c_utc, _ = row
        if (continent, int(cq), int(itu)) != (c_continent, int(c_cq), int(c_itu)) or \
                (float(lat), float(lon), float(utc)) != (float(c_lat), float(c_lon), float(c_utc)):
            fail(f"{path}: the entity {prefix} ({name}) differs from the CSV file's")
        for item in items:
            if not ENTRY.match(item):
                fail(f"{path}: entity {prefix}: entry {item!r} not understood")
            found = VERSION.match(item)
            if found:
                version = found.group(1)
        entities.append((prefix, name, adif, continent, cq, itu, lat, lon, utc, items))
    if len(entities) != len(numbers):
        fail(f"{path}: {len(entities)} entities, the CSV file {len(numbers)}")
    if version is None:
        fail(f"{path}: no =VERyyyymmdd entry: the list's version cannot be told")
    return entities, version


def licence_text(path):
    """The MIT licence paragraph and the upstream copyright line of a Debian
    copyright file (machine-readable format 1.0)."""
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except OSError as e:
        fail(f"cannot read {path}: {e}")
    paragraphs = text.split("\n\n")
    copyright_line = None
    for p in paragraphs:
        if p.startswith("Files: *\n"):
            found = re.search(r"^Copyright: (.+)$", p, re.MULTILINE)
            licence = re.search(r"^License: (.+)$", p, re.MULTILINE)
            if found and licence and licence.group(1).strip() == "MIT":
                copyright_line = found.group(1).strip()
    body = None
    for p in paragraphs:
        lines = p.split("\n")
        if lines[0].strip() == "License: MIT" and len(lines) > 1:
            body = "\n".join("" if l.strip() == "." else l[1:] for l in lines[1:])
    if copyright_line is None or body is None:
        fail(f"{path} no longer states the country files' copyright and MIT licence: check their terms")
    return copyright_line, body


def dat_text(entities):
    """The entities in cty.dat's layout, without its padding and wrapping."""
    out = []
    for prefix, name, _, continent, cq, itu, lat, lon, utc, items in entities:
        out.append(f"{name}:{cq}:{itu}:{continent}:{lat}:{lon}:{utc}:{prefix}:\n")
        out.append(",".join(items) + ";\n")
    return "".join(out)


def main(argv):
    if len(argv) != 6:
        sys.exit(__doc__)
    dat_path, csv_path, copyright_path, out_cpp, out_notice = argv[1:]
    rows, csv_version = read_entities(csv_path)
    entities, version = read_dat(dat_path, {row[0]: row for row in rows})
    if version != csv_version:
        fail(f"{dat_path} is VER{version}, {csv_path} VER{csv_version}: not one edition")
    copyright_line, licence = licence_text(copyright_path)
    data = dat_text(entities).encode("ascii")

    lines = [
        f"// Generated by squares/country_table.py from {dat_path} and {csv_path} (version {version}); do not edit.",
        '#include "country_data.h"',
        "",
        "namespace kelvora {",
        "",
        f"const unsigned char kBuiltInCountryText[{len(data)}] = {{",
    ]
    for start in range(0, len(data), 24):
        lines.append(",".join(str(b) for b in data[start:start + 24]) + ",")
    lines.append("};")
    lines.append(f"const size_t kBuiltInCountryTextLength = {len(data)};")
    lines.append("")
    numbers = sorted((prefix, adif) for prefix, _, adif, *_ in entities)
    lines.append("const CountryNumber kCountryNumbers[] = {")
    for prefix, adif in numbers:
        lines.append(f'    {{"{prefix}", {adif}}},')
    lines.append("};")
    lines.append(f"const int kCountryNumberCount = {len(numbers)};")
    lines.append(f"const uint32_t kBuiltInCountryVersion = {version};")
    lines.append("")
    lines.append("}  // namespace kelvora")
    with open(out_cpp, "w", encoding="ascii", newline="\n") as f:
        f.write("\n".join(lines) + "\n")

    notice = "\n".join([
        f"The Country Files {version} (cty.dat and cty.csv, through Debian's hamradio-files package)",
        "Licence: MIT",
        "",
        copyright_line,
        "",
        licence.strip("\n"),
    ])
    with open(out_notice, "w", encoding="utf-8", newline="\n") as f:
        f.write(notice + "\n")


if __name__ == "__main__":
    main(sys.argv)
