#!/usr/bin/env python3
"""Sets a .deb's Installed-Size from its files, as dpkg-gencontrol counts it:
each regular file's size in KiB rounded up, and 1 KiB for every other entry
(a folder, a link). CPack adds the staged folders' sizes as the build's file
system reports them (4 KiB each on ext4, less on tmpfs), so the same sources
gave a different .deb on each; this count depends on the files alone.

    deb_installed_size.py PACKAGE.deb

The .deb is rewritten in place: the control archive with the new field, every
other byte as CPack wrote it (its members' order, times and owners kept).
"""
import gzip
import io
import lzma
import re
import sys
import tarfile


def fail(message):
    sys.exit("deb_installed_size.py: " + message)


def read_ar(data):
    if not data.startswith(b"!<arch>\n"):
        fail("not an ar archive")
    members, at = [], 8
    while at + 60 <= len(data):
        header = data[at:at + 60]
        size = int(header[48:58])
        members.append([header, data[at + 60:at + 60 + size]])
        at += 60 + size + size % 2
    return members


def write_ar(members):
    out = [b"!<arch>\n"]
    for header, body in members:
        out.append(header[:48] + b"%-10d" % len(body) + header[58:])
        out.append(body + (b"\n" if len(body) % 2 else b""))
    return b"".join(out)


def installed_size(data_tar):
    total = 0
    with tarfile.open(fileobj=io.BytesIO(data_tar)) as t:
        for member in t.getmembers():
            total += -(-member.size // 1024) if member.isfile() else 1
    return total


def decompress(name, body):
    if name.endswith(".xz"):
        return lzma.decompress(body)
    if name.endswith(".gz"):
        return gzip.decompress(body)
    if name.endswith(".tar"):
        return body
    fail(f"cannot read the member {name}")


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    path = argv[1]
    with open(path, "rb") as f:
        members = read_ar(f.read())
    names = [m[0][:16].decode().strip().rstrip("/") for m in members]
    data_name = next((n for n in names if n.startswith("data.tar")), None)
    if data_name != names[-1] or names[1] != "control.tar.gz":
        fail(f"unexpected members {names}")
    size = installed_size(decompress(data_name, members[-1][1]))

    old = tarfile.open(fileobj=io.BytesIO(gzip.decompress(members[1][1])))
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.GNU_FORMAT) as new:
        for info in old.getmembers():
            body = old.extractfile(info).read() if info.isfile() else None
            if info.name in ("./control", "control"):
                text, count = re.subn(rb"(?m)^Installed-Size: *\d+$", b"Installed-Size: %d" % size, body)
                if count != 1:
                    fail("the control file has no Installed-Size field")
                body = text
                info.size = len(body)
            new.addfile(info, io.BytesIO(body) if body is not None else None)
    # No name and no time in the gzip header: the same input gives the same bytes.
    members[1][1] = gzip.compress(out.getvalue(), compresslevel=9, mtime=0)
    with open(path, "wb") as f:
        f.write(write_ar(members))


if __name__ == "__main__":
    main(sys.argv)
