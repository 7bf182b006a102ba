#!/usr/bin/env python3
"""Writes the notices of what the toolchain links into the program (its C and
C++ runtime: the start-up files, libgcc, libstdc++, glibc's static parts,
mingw-w64's runtime), found from the linker's map, not listed by hand.

    link_notices.py OUT MAP PROGRAM OWN_DIR [OWN_DIR ...]

MAP is GNU ld's map of the program's link (-Wl,-Map=MAP); PROGRAM is the
program's file name as the notices name it. Every object the link took, a
loose one or an archive's member, that is not under an OWN_DIR (the project's
source and build folders; relative paths are the build's own) is the
toolchain's: its package is the one dpkg says holds the file, and its terms
are those of that package's /usr/share/doc/PACKAGE/copyright:
  - a copyright file in Debian's machine-readable format gives the terms of
    Files: *, the package's as a whole, and those of every Files: paragraph
    that matches the object's source file (its compile unit's name, read from
    its debug information); an object with no source name recorded (an
    import library's stub) has those of Files: * alone;
  - one that is not (GCC's, glibc's) gives the terms that PLAIN_TERMS quotes
    from it for that package.
An object whose package cannot be found, or whose copyright file gives no
terms for it, ends the run with a message that names it: a notice of what is
carried cannot be left out. Shared libraries are not carried and bring none.

    link_notices.py --same MAP PROBE_MAP PROGRAM OWN_DIR [OWN_DIR ...]

checks that the program's link (MAP) took the same toolchain objects as the
link whose map gave the notices (PROBE_MAP); if not, it names the objects
that differ, removes PROGRAM, so that no program without their notices is
left, and fails.
"""
import fnmatch
import os
import re
import subprocess
import sys
import tempfile
import textwrap

RULE = "-" * 72

# Copyright files in Debian's older free form: per package (a pattern of its
# name), the terms in a few words, what to quote and what the quote does not
# say. Each quote is the start of its first line, the start of the line that
# ends it, and whether that line's paragraph is quoted too (else the quote
# stops before that line).
PLAIN_TERMS = [
    (r"^(gcc-\d+|g\+\+-\d+|cpp-\d+|lib(gcc|stdc\+\+)-\d+-dev|lib(asan|ubsan|tsan|lsan)\d+|(gcc|g\+\+)-mingw-w64-.+)$",
     "GCC's runtime libraries (libgcc, libstdc++)", "GPL-3.0-or-later WITH GCC-exception-3.1",
     [("GCC is Copyright (C)", "Files that have exception clauses", False),
      ("The following runtime libraries are licensed", "The libbacktrace library", False),
      ("GCC RUNTIME LIBRARY EXCEPTION", "The availability of this Exception", True)],
     "The runtime libraries' code carried in a program compiled by GCC is\n"
     "covered by the exception above: the program may be distributed under\n"
     "terms of its own choosing."),
    (r"^libc6(-dev)?$", "The GNU C Library's start-up files and static parts", "LGPL-2.1-or-later",
     [("* Most of the GNU C library is under the following copyright:", "* The utilities", False)],
     "The start-up files (crt1.o, crti.o, crtn.o) and libc_nonshared.a that a\n"
     "dynamically linked program carries are released with an exception to\n"
     "the LGPL: their compiled form may be linked into any program, which may\n"
     "be distributed without restriction coming from their use."),
]

MEMBER_LINE = re.compile(r"^(/\S+?\.a)\((.+?)\)(\s|$)")
LOAD_LINE = re.compile(r"^LOAD (/\S+)$")
SHARED = re.compile(r"\.so(\.[0-9]+)*$")


def fail(message):
    sys.exit("link_notices.py: " + message)


def is_own(path, own_dirs):
    if not os.path.isabs(path):
        return True
    real = os.path.realpath(path)
    return any(real == d or real.startswith(d + os.sep) for d in own_dirs)


def linked_objects(map_path, own_dirs):
    """{archive or object path: [member, ...] (empty for a loose object)}
    of the toolchain's objects in the map, archives' paths made real."""
    try:
        with open(map_path, encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
    except OSError as e:
        fail(f"cannot read the link map {map_path}: {e}")
    objects = {}
    in_members = False
    for line in lines:
        if line.startswith("Archive member included"):
            in_members = True
            continue
        if in_members and line and not line[0].isspace() and not MEMBER_LINE.match(line) and "(" not in line:
            in_members = False
        m = MEMBER_LINE.match(line) if in_members else None
        if m and not is_own(m.group(1), own_dirs):
            objects.setdefault(os.path.realpath(m.group(1)), set()).add(m.group(2))
            continue
        m = LOAD_LINE.match(line)
        if m and m.group(1).endswith(".o") and not is_own(m.group(1), own_dirs):
            objects.setdefault(os.path.realpath(m.group(1)), set())
    if not any(line.startswith("LOAD ") for line in lines):
        fail(f"{map_path} is not a GNU ld map (no LOAD lines)")
    return {path: sorted(members) for path, members in objects.items() if not SHARED.search(path)}


def owner(path, cache={}):
    """The Debian package that holds `path` and its version."""
    if path not in cache:
        r = subprocess.run(["dpkg", "-S", path], capture_output=True, text=True)
        if r.returncode != 0:
            fail(f"no Debian package holds {path}, which the link took: its terms are unknown")
        package = r.stdout.split(":", 1)[0].strip()
        v = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package.split(",")[0]], capture_output=True,
                           text=True)
        cache[path] = (package.split(",")[0], v.stdout.strip())
    return cache[path]


def source_names(path, members):
    """{member (or "" for a loose object): its compile unit's source name, or
    None when it records none}."""
    names = {}
    with tempfile.TemporaryDirectory() as tmp:
        files = {}
        if members:
            for i, member in enumerate(members):
                data = subprocess.run(["ar", "p", path, member], capture_output=True).stdout
                file = os.path.join(tmp, "%d.o" % i)
                with open(file, "wb") as f:
                    f.write(data)
                files[file] = member
        else:
            files[path] = ""
        out = subprocess.run(["objdump", "--dwarf=info"] + list(files), capture_output=True, text=True,
                             errors="replace").stdout
        current = None
        for line in out.splitlines():
            m = re.match(r"^(\S.*?):\s+file format ", line)
            if m:
                current = files.get(m.group(1))
                continue
            if current is not None and current not in names:
                m = re.search(r"DW_AT_name\s*:\s*(?:\([^)]*\):\s*)?(.+)$", line)
                if m:
                    names[current] = m.group(1).strip()
    return {member: names.get(member) for member in files.values()}


def normalise_source(name):
    """The source name as a path from the top of the package's sources."""
    if name is None:
        return None
    parts = [p for p in name.replace("\\", "/").split("/") if p not in ("", ".", "..")]
    return "/".join(parts)


def copyright_file(package):
    path = os.path.join("/usr/share/doc", package, "copyright")
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return path, f.read()
    except OSError as e:
        fail(f"the package {package} has no copyright file ({e}): its terms are unknown")


def dep5_paragraphs(text):
    """The paragraphs of a machine-readable copyright file, as dicts of
    field -> value (continuation lines joined, " ." as an empty line)."""
    paragraphs = []
    for block in re.split(r"\n\s*\n", text.strip("\n")):
        fields, key = {}, None
        for line in block.splitlines():
            if line.startswith("#"):
                continue
            if line[:1] in (" ", "\t") and key:
                value = line.strip()
                fields[key] += "\n" + ("" if value == "." else line[1:] if line.startswith(" ") else value)
            elif ":" in line:
                key, _, value = line.partition(":")
                key = key.strip()
                fields[key] = value.strip()
        if fields:
            paragraphs.append(fields)
    return paragraphs


def dep5_matches(paragraphs, source):
    """The Files: paragraphs whose patterns match `source`: Files: *, the
    package's terms as a whole, which its binaries carry (mingw-w64's
    ZPL-2.1, whose condition 2 asks a binary copy to reproduce it), and every
    more specific one that names the file."""
    files = [p for p in paragraphs if "Files" in p]
    default = [p for p in files if p["Files"].split() == ["*"]]
    if source is None:
        return default
    matched = [p for p in files if p not in default and
               any(fnmatch.fnmatchcase(source, pattern) for pattern in p["Files"].split())]
    return default + matched


def dep5_licence_text(paragraphs, paragraph):
    """The licence of a Files: paragraph: its name and its text, the
    paragraph's own or that of the stand-alone License: paragraph of the name."""
    name, _, text = paragraph.get("License", "").partition("\n")
    name = name.strip()
    if not text.strip():
        for p in paragraphs:
            if "Files" not in p and p.get("License", "").partition("\n")[0].strip() == name:
                text = p["License"].partition("\n")[2]
                break
    return name, text.strip("\n")


def plain_quote(package, text):
    for pattern, title, licence, quotes, note in PLAIN_TERMS:
        if re.match(pattern, package):
            lines = text.splitlines()
            parts = []
            for start, end, with_end in quotes:
                at = next((i for i, l in enumerate(lines) if l.strip().startswith(start)), None)
                stop = next((i for i, l in enumerate(lines) if i > at and l.strip().startswith(end)), None) \
                    if at is not None else None
                if at is None or stop is None:
                    fail(f"the copyright file of {package} no longer has the text from {start!r} to {end!r}: "
                         "check what its terms now say")
                while with_end and stop < len(lines) and lines[stop].strip():
                    stop += 1
                parts.append("\n".join(lines[at:stop]).strip("\n"))
            return title, licence, "\n\n".join(parts) + "\n\n" + note
    return None


def describe(path, member, source):
    what = f"{os.path.basename(path)}({member})" if member else os.path.basename(path)
    return what + (f" from {source}" if source else "")


def carried_lines(carried):
    """The objects a notice applies to, a line per archive, wrapped."""
    by_file = {}
    for path, member, source in carried:
        name = os.path.basename(path)
        item = (member or name) + (f" ({source})" if source else "")
        by_file.setdefault(name, []).append(item)
    out = []
    for name in sorted(by_file):
        items = by_file[name]
        text = f"  {name}: " + ", ".join(items) if items != [name] else f"  {name}"
        out.append(textwrap.fill(text, 72, subsequent_indent="      ", break_on_hyphens=False,
                                 break_long_words=False))
    return "\n".join(out)


def notices(map_path, program, own_dirs):
    objects = linked_objects(map_path, own_dirs)
    groups = {}  # (title, licence, text) -> [packages, [(path, member, source)]]
    for path in sorted(objects):
        package, version = owner(path)
        copyright_path, text = copyright_file(package)
        machine_readable = text.startswith("Format:")
        members = objects[path]
        sources = source_names(path, members) if machine_readable else {m: None for m in (members or [""])}
        for member, name in sources.items():
            source = normalise_source(name)
            found = []
            if machine_readable:
                paragraphs = dep5_paragraphs(text)
                for p in dep5_matches(paragraphs, source):
                    licence, licence_text = dep5_licence_text(paragraphs, p)
                    copyright = "Copyright: " + p.get("Copyright", "").strip().replace("\n", "\n           ")
                    found.append((paragraphs[0].get("Upstream-Name", package), licence,
                                  copyright + "\n\n" + licence_text))
            else:
                quoted = plain_quote(package, text)
                if quoted is None:
                    fail(f"the copyright file of {package} ({copyright_path}) is not machine-readable and "
                         f"link_notices.py quotes nothing of it, so {describe(path, member, None)} has no notice")
                found.append(quoted)
            if not found or not all(licence and body.strip() for _, licence, body in found):
                fail(f"{copyright_path} gives no terms for {describe(path, member, source)}, which the link took")
            for key in found:
                group = groups.setdefault(key, [[], []])
                if f"{package} {version}" not in group[0]:
                    group[0].append(f"{package} {version}")
                group[1].append((path, member, source))
    parts = [f"{RULE}\nWhat the toolchain links into {program}: the notices of its runtime, found\n"
             "from the link, each with the files it applies to as the link took them"]
    for (title, licence, body), (packages, carried) in groups.items():
        parts.append(f"{RULE}\n{title} (Debian: {', '.join(packages)})\nLicence: {licence}\nCarried in {program}:\n"
                     + carried_lines(carried) + "\n\n" + body)
    return "\n\n".join(parts) + "\n"


def object_names(objects):
    return {f"{path}({member})" if member else path for path, members in objects.items()
            for member in members or [""]}


def main(argv):
    if len(argv) >= 5 and argv[1] == "--same":
        map_path, probe_map, program = argv[2:5]
        own = [os.path.realpath(d) for d in argv[5:]]
        try:
            took, noticed = object_names(linked_objects(map_path, own)), object_names(linked_objects(probe_map, own))
        except SystemExit:
            if os.path.exists(program):
                os.remove(program)
            raise
        if took != noticed:
            if os.path.exists(program):
                os.remove(program)
            fail(f"the link of {program} took toolchain objects whose notices it does not carry: "
                 + ", ".join(sorted(took - noticed)) + (" (and not " + ", ".join(sorted(noticed - took)) + ")"
                                                        if noticed - took else ""))
        return
    if len(argv) < 5:
        sys.exit(__doc__)
    out, map_path, program = argv[1:4]
    own = [os.path.realpath(d) for d in argv[4:]]
    text = notices(map_path, program, own)
    with open(out, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


if __name__ == "__main__":
    main(sys.argv)
