#!/usr/bin/env python3
"""Writes the notices of everything built into the program: Kelvora's own
licence, then each npm package that one of the built-in files comes from (its
name, version, licence id and its own licence file, as installed), then the
data those packages are made from.

    notices.py [--notice FILE | --append FILE]... OUT NODE_MODULES LICENSE VERSION TARGET KIND PATH [TARGET KIND PATH ...]

The TARGET KIND PATH triples are the map's built-in files, as given to
map/embed_files.py: the packages are those holding a PATH under NODE_MODULES,
in the order of their first file, so that a package whose file joins that list
joins the notices by itself. Each --notice FILE is the notice of other data
built into the program (the country list: squares/country_table.py writes
it), added at the end as it stands. A package without a licence file or a licence id
ends the run with a message that names it: its notice cannot be left out.
Each --append FILE is added at the end as it is: the notices of what the
toolchain links in (map/link_notices.py).
"""
import json
import os
import re
import sys

RULE = "-" * 72

# Data a package is made from, with its own terms: the package, the data's
# name, what it gives the map, a pattern for the sentence of the package's
# README that names the data (quoted as installed, so that a version that no
# longer says so stops the build), the data's licence and its terms.
DATA_SOURCES = [
    ("world-atlas", "Natural Earth", "the map's land, coasts and borders", r"Natural Earth", "public domain",
     "Natural Earth's vector and raster map data are in the public domain\n"
     "(https://www.naturalearthdata.com/about/terms-of-use/).\n"
     "Made with Natural Earth. Free vector and raster map data @ naturalearthdata.com."),
]

LICENCE_FILE = re.compile(r"^(licen[cs]e|copying)([.-].*)?$", re.IGNORECASE)


def fail(message):
    sys.exit("notices.py: " + message)


def package_root(path, modules):
    """The folder under `modules` of the package that holds `path` (scoped
    names, @scope/name, included), or None when `path` is not in a package."""
    rel = os.path.relpath(os.path.abspath(path), os.path.abspath(modules))
    parts = rel.split(os.sep)
    if parts[0] in (os.curdir, os.pardir) or len(parts) < 2:
        return None
    depth = 2 if parts[0].startswith("@") else 1
    if len(parts) <= depth:
        return None
    return os.path.join(modules, *parts[:depth])


def read_text(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def licence_files(root, name):
    files = sorted(n for n in os.listdir(root) if LICENCE_FILE.match(n) and os.path.isfile(os.path.join(root, n)))
    if not files:
        fail(f"the package {name} ({root}) has no licence file (LICENSE, LICENCE or COPYING)")
    return files


def package_notice(root, targets):
    try:
        meta = json.loads(read_text(os.path.join(root, "package.json")))
    except (OSError, ValueError) as e:
        fail(f"cannot read {os.path.join(root, 'package.json')}: {e}")
    name, version, licence = meta.get("name"), meta.get("version"), meta.get("license")
    if not isinstance(licence, str) or not licence:
        fail(f"the package {name or root} names no licence id (its package.json's license)")
    if not name or not version:
        fail(f"the package at {root} has no name or version in its package.json")
    parts = [f"{RULE}\n{name} {version}\nLicence: {licence}\nBuilt in as: " + ", ".join(targets)]
    for file in licence_files(root, name):
        parts.append(read_text(os.path.join(root, file)).strip("\n"))
    return name, version, "\n\n".join(parts)


def data_notice(root, package, version, data, what, pattern, licence, terms):
    readme = next((os.path.join(root, n) for n in sorted(os.listdir(root)) if n.lower().startswith("readme")), None)
    text = read_text(readme) if readme else ""
    sentence = next((line.strip() for line in text.splitlines() if re.search(pattern, line)), None)
    if sentence is None:
        fail(f"the README of {package} {version} no longer names {data}: check what its data is made from")
    return "\n".join([RULE, f"{data} ({what}, through {package} {version})", f"Licence: {licence}", "",
                      f"{package}'s README says:", "", "    " + sentence, "", terms])


def take_notices(argv):
    """The --notice FILE and --append FILE options taken out of `argv`:
    ((option, file) in their order, the rest)."""
    files, rest = [], [argv[0]]
    i = 1
    while i < len(argv):
        if argv[i] in ("--notice", "--append"):
            if i + 1 == len(argv):
                sys.exit(__doc__)
            files.append((argv[i], argv[i + 1]))
            i += 2
        else:
            rest.append(argv[i])
            i += 1
    return files, rest


def main(argv):
    extra, argv = take_notices(argv)
    if len(argv) < 8 or (len(argv) - 5) % 3 != 0:
        sys.exit(__doc__)
    out, modules, licence, version = argv[1:5]
    packages = {}  # root -> the targets of its files, in the order given
    for i in range(5, len(argv), 3):
        target, path = argv[i], argv[i + 2]
        root = package_root(path, modules)
        if root is not None:
            packages.setdefault(root, []).append(target)

    parts = [f"Kelvora {version}: its licence and the notices of what is built into it",
             f"{RULE}\nKelvora {version}\nLicence: MIT\n\n" + read_text(licence).strip("\n")]
    seen = {}
    for root, targets in packages.items():
        name, package_version, text = package_notice(root, targets)
        seen[name] = (root, package_version)
        parts.append(text)
    for package, data, what, pattern, data_licence, terms in DATA_SOURCES:
        if package in seen:
            root, package_version = seen[package]
            parts.append(data_notice(root, package, package_version, data, what, pattern, data_licence, terms))
    for option, path in extra:
        try:
            notice = read_text(path).strip("\n")
        except OSError as e:
            fail(f"cannot read the notice {path}: {e}")
        if option == "--append":
            parts.append(notice)  # already in sections of their own (map/link_notices.py)
            continue
        if not notice:
            fail(f"the notice {path} is empty")
        parts.append(f"{RULE}\n{notice}")
    text = "\n\n".join(parts) + "\n"
    with open(out, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


if __name__ == "__main__":
    main(sys.argv)
