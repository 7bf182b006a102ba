#!/usr/bin/env python3
"""Writes the Debian package's copyright file, in Debian's machine-readable
format (https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/),
from the program's notices (map/notices.py and map/link_notices.py), so that
the two never say different things.

    debian_copyright.py OUT NOTICES PROGRAM

NOTICES is the program's notices text: a title, then one part per thing
built in, each after a rule line, whose first line names it and whose second
is "Licence: NAME" (a part of one paragraph without one is a heading over
those after it). Each part becomes a Files: paragraph with its licence's
whole text: Kelvora's own is Files: *, a package of the map the files it gives
(node_modules/NAME/*), the toolchain's runtime the objects the link took. A
part without a licence name ends the run with a message that names it.
"""
import re
import sys

RULE = "-" * 72

# The notices' licence names in the short names of the format (its section
# "License specification"); others are kept, their spaces made hyphens.
SHORT_NAMES = {
    "MIT": "Expat",
    "public domain": "public-domain",
    "GPL-3.0-or-later WITH GCC-exception-3.1": "GPL-3+ with GCC-exception-3.1 exception",
    "LGPL-2.1-or-later": "LGPL-2.1+",
}

COPYRIGHT_LINE = re.compile(r"^\s*(?:[A-Z][\w+-]* is )?(?:Copyright\s*(?:\([cC]\)|©)?|\([cC]\)|©)\s*:?\s*(.*\d.*)$")


def fail(message):
    sys.exit("debian_copyright.py: " + message)


def field_text(text):
    """`text` as a field's continuation lines: each indented by one space,
    an empty line written " ."."""
    out = []
    for line in text.strip("\n").splitlines():
        line = line.rstrip()
        out.append(" " + line if line.strip() else " .")
    return "\n".join(out)


def short_name(name):
    return SHORT_NAMES.get(name, name.replace(" ", "-"))


def copyright_holders(body, fallback):
    """The copyright lines of a licence's text, without their "Copyright"."""
    holders = []
    lines = body.splitlines()
    for i, line in enumerate(lines):
        m = COPYRIGHT_LINE.match(line)
        if not m:
            continue
        holder = m.group(1).strip()
        # A list of years that goes on over the next lines, the holder after it.
        while holder.endswith(",") and i + 1 < len(lines) and lines[i + 1].strip():
            i += 1
            holder += " " + lines[i].strip()
        if holder not in holders:
            holders.append(holder)
    return holders or [fallback]


def parse(notices):
    parts = notices.split("\n" + RULE + "\n")
    out = []
    for part in parts[1:]:
        lines = part.split("\n")
        title = lines[0].strip()
        m = re.match(r"^Licence: (.+)$", lines[1] if len(lines) > 1 else "")
        if not m and "\n\n" not in part.strip("\n"):
            continue  # a heading over the parts after it
        if not m:
            fail(f"the notice of {title!r} names no licence on its second line")
        head_end = lines.index("", 2) if "" in lines[2:] else len(lines)
        out.append({"title": title, "licence": m.group(1).strip(), "head": lines[2:head_end],
                    "body": "\n".join(lines[head_end + 1:]).strip("\n")})
    if not out:
        fail("the notices have no parts")
    return out


def paragraph(files, holders, licence, body, comment=None):
    lines = ["Files: " + " ".join(files), "Copyright: " + "\n ".join(holders)]
    if comment:
        lines.append("Comment: " + comment[0] + ("\n" + field_text("\n".join(comment[1:])) if len(comment) > 1
                                                 else ""))
    lines.append("License: " + short_name(licence) + "\n" + field_text(body))
    return "\n".join(lines)


def main(argv):
    if len(argv) != 4:
        sys.exit(__doc__)
    out, notices_path, program = argv[1:4]
    with open(notices_path, encoding="utf-8") as f:
        parts = parse(f.read())
    own = parts[0]
    if not own["title"].startswith("Kelvora "):
        fail(f"the first notice is {own['title']!r}, not Kelvora's own")
    paragraphs = ["\n".join([
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/",
        "Upstream-Name: Kelvora",
        "Source: https://kelvora.org/",
        "Comment: " + f"{program} carries, besides Kelvora's own code, what the paragraphs after the",
        field_text(f"first name: the browser map's packages and data, and the parts of the\n"
                   f"toolchain's runtime its link took. The same notices, as the program\n"
                   f"serves them at http://127.0.0.1:2280/licenses, are in NOTICE beside\n"
                   f"this file."),
    ])]
    own_body = own["body"]
    paragraphs.append(paragraph(["*"], copyright_holders(own_body, "The Kelvora developers"), own["licence"],
                                own_body))
    for part in parts[1:]:
        head = part["head"]
        title = part["title"]
        if head and head[0].startswith("Built in as: "):
            name = title.split()[0]
            files = [f"node_modules/{name}/*"]
            comment = [f"npm package {title}, built into {program} as {head[0][len('Built in as: '):]}"]
        elif head and head[0].startswith("Carried in "):
            # A line per archive or object, its members on the lines indented further.
            names = [line.split(":")[0].strip() for line in head[1:]
                     if line.startswith("  ") and not line.startswith("   ")]
            files = [f"*/{n}" for n in dict.fromkeys(names)] or ["*/" + title.split()[0]]
            comment = [f"{title}: carried in {program} from the toolchain's runtime:"] + head[1:]
        else:
            # Data a package is made from: the files of the package it comes through.
            m = re.search(r"through ([@\w./-]+) ", title)
            files = [f"node_modules/{m.group(1)}/*.json"] if m else ["*"]
            comment = [title]
        paragraphs.append(paragraph(files, copyright_holders(part["body"], title.split(" (")[0]), part["licence"],
                                    part["body"], comment))
    with open(out, "w", encoding="utf-8", newline="\n") as f:
        f.write("\n\n".join(paragraphs) + "\n")


if __name__ == "__main__":
    main(sys.argv)
