#!/usr/bin/env python3
"""The packages in dist/ as a user gets them (tests/package/run.sh builds them):

  sums      SHA256SUMS names exactly the three packages, and they match it
  zip       kelvora-V-windows-x86.zip holds exactly kelvora.exe, README.txt
            (the Windows user's: WSJT-X's setting, the firewall prompt,
            Windows Vista), LICENSE and NOTICE (with the notices of
            mingw-w64's runtime and GCC's), each with the commit's time
  tarball   kelvora-V-linux-x86_64.tar.gz: the program, the README, the
            notices, the changelog, the manual page and a user unit that runs
            ~/.local/bin/kelvora and says so, under one folder, owned by
            root, with the commit's time
  deb       kelvora_V_amd64.deb: its ar members and their times, its control
            fields (the library dependencies dpkg-shlibdeps found, an
            Installed-Size counted from the files), exactly its files; the
            copyright file in Debian's machine-readable format, a paragraph
            per notice; lintian --pedantic reports nothing but what the
            package's overrides explain
  program   the Linux program hardened (objdump: __*_chk functions, BIND_NOW,
            PIE), needing glibc 2.35 at most; --version prints "Kelvora V"
  unit      the .deb's user unit restarts after 5 s and scores under 5.0 in
            systemd-analyze security --user (its offline form)
  dpkg      the .deb installed, its unit verified, and purged with dpkg in a
            chroot: an overlay of this system, whose changes go to a tmpfs of
            the test's own mount namespace (root only; else said and skipped)
  service   the tarball's program started as systemd starts a service (no
            terminal, standard input /dev/null) serves /licenses, the same
            text as the packages' notices, draws no view, and ends on SIGTERM
  wine      the zip's kelvora.exe under Wine serves /licenses, its NOTICE

V is the project() version of CMakeLists.txt. The two runs with the program
run in network namespaces of their own.

  check.py --dist dist --build build --work FOLDER
"""
import argparse
import gzip
import io
import json
import lzma
import os
import re
import shutil
import signal
import subprocess
import sys
import tarfile
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(HERE))
from harness import checks as checks_module, netns, program, web, wine  # noqa: E402

TEXT_PLAIN = b"text/plain; charset=utf-8"
DEB_FILES = ["usr/bin/kelvora", "usr/lib/systemd/user/kelvora.service", "usr/share/doc/kelvora/NOTICE",
             "usr/share/doc/kelvora/README.md", "usr/share/doc/kelvora/changelog.gz",
             "usr/share/doc/kelvora/copyright", "usr/share/lintian/overrides/kelvora",
             "usr/share/man/man1/kelvora.1.gz"]
# The newest glibc the Linux program may need (docs/using.md says so).
GLIBC_AT_MOST = (2, 35)
ZIP_FILES = ["LICENSE", "NOTICE", "README.txt", "kelvora.exe"]


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        return re.search(r"project\(kelvora VERSION ([0-9.]+)", f.read()).group(1)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def names(version):
    return {"zip": "kelvora-%s-windows-x86.zip" % version, "tar": "kelvora-%s-linux-x86_64.tar.gz" % version,
            "deb": "kelvora_%s_amd64.deb" % version}


def with_parents(files, prefix=""):
    """Every folder above `files` and the files, as an archive lists them."""
    out = set()
    for f in files:
        parts = f.split("/")
        for i in range(1, len(parts)):
            out.add(prefix + "/".join(parts[:i]) + "/")
        out.add(prefix + f)
    return out


def check_sums(checks, dist, packages):
    listed = {}
    for line in read(os.path.join(dist, "SHA256SUMS")).decode().splitlines():
        digest, name = line.split(None, 1)
        listed[name.lstrip("*")] = digest
    checks.check(sorted(listed) == sorted(packages.values()), "SHA256SUMS names exactly the three packages",
                 "%s" % sorted(listed))
    checks.check(sorted(os.listdir(dist)) == sorted(list(packages.values()) + ["SHA256SUMS"]),
                 "dist holds the three packages and SHA256SUMS", "%s" % sorted(os.listdir(dist)))
    r = subprocess.run(["sha256sum", "--check", "--strict", "SHA256SUMS"], cwd=dist, capture_output=True, text=True)
    checks.check(r.returncode == 0, "the packages match SHA256SUMS", r.stdout + r.stderr)


def check_zip(checks, path, epoch, licence):
    with zipfile.ZipFile(path) as z:
        infos = z.infolist()
        checks.check(sorted(i.filename for i in infos) == ZIP_FILES, "the zip holds exactly " + ", ".join(ZIP_FILES),
                     "%s" % [i.filename for i in infos])
        # DOS times count two seconds at a time.
        want = time.gmtime(epoch - epoch % 2)[:6]
        checks.check(all(i.date_time == want for i in infos), "the zip's entries have the commit's time",
                     "%s, not %s" % ([i.date_time for i in infos], want))
        contents = {i.filename: z.read(i) for i in infos}
    readme = contents.get("README.txt", b"").decode("utf-8", "replace")
    for part in ("127.0.0.1", "2237", "Windows Vista or later", "firewall", "every interface", "kelvora.exe",
                 "http://127.0.0.1:2280/"):
        checks.check(part in readme, "the zip's README.txt names %s" % part, readme[:300])
    checks.check("\r\n" in readme and "\n" not in readme.replace("\r\n", ""), "the zip's README.txt has CRLF lines")
    checks.check("## " not in readme and "cmake" not in readme, "the zip's README.txt is the Windows user's, not "
                 "the developers' README")
    checks.check(contents.get("LICENSE") == licence, "the zip's LICENSE is the licence")
    notice = contents.get("NOTICE", b"").decode("utf-8", "replace")
    check_toolchain_notices(checks, "the zip's NOTICE", notice, [
        ("ZPL-2.1", ("strnlen", "wcsnlen")), ("Lucent", ("gdtoa",)), ("Keith-Marshall", ("mingw_pformat",)),
        ("GPL-3.0-or-later WITH GCC-exception-3.1", ("libstdc++.a", "libgcc"))])
    checks.check(contents.get("kelvora.exe", b"")[:2] == b"MZ", "the zip's kelvora.exe is a Windows program")
    return contents


def check_tar(checks, path, epoch, version):
    top = "kelvora-%s-linux-x86_64/" % version
    files = [f[len("usr/"):] for f in DEB_FILES]
    with tarfile.open(path) as t:
        members = t.getmembers()
        listed = {m.name + ("/" if m.isdir() else "") for m in members}
        want = with_parents(files, top)
        checks.check(listed == want, "the tarball holds exactly the program, its documents and its unit",
                     "extra %s, missing %s" % (sorted(listed - want), sorted(want - listed)))
        checks.check(all(m.uid == 0 and m.gid == 0 and m.uname == "root" for m in members),
                     "the tarball's entries are root's")
        checks.check(all(m.mtime == epoch for m in members), "the tarball's entries have the commit's time",
                     "%s" % sorted({m.mtime for m in members}))
        contents = {m.name[len(top):]: t.extractfile(m).read() for m in members if m.isfile()}
    return contents


def check_toolchain_notices(checks, what, notice, wanted):
    """Each (licence, names) of `wanted` is a part of the toolchain's notices
    in `notice` whose carried objects name each of `names`, with its text."""
    parts = notice.split("\n" + "-" * 72 + "\n")
    for licence, objects in wanted:
        found = [p for p in parts if "\nLicence: %s\n" % licence in p and all(o in p.split("\n\n")[0] for o in objects)]
        checks.check(len(found) == 1 and len(found[0].split("\n\n", 1)[-1]) > 200,
                     "%s has the %s notice of the %s it carries" % (what, licence, ", ".join(objects)),
                     "%d parts match" % len(found))


def ar_members(data):
    """An ar archive's members: (name, mtime, uid, gid, mode, bytes)."""
    if not data.startswith(b"!<arch>\n"):
        return None
    out, at = [], 8
    while at + 60 <= len(data):
        h = data[at:at + 60]
        size = int(h[48:58])
        out.append((h[0:16].decode().strip().rstrip("/"), int(h[16:28]), int(h[28:34]), int(h[34:40]),
                    h[40:48].decode().strip(), data[at + 60:at + 60 + size]))
        at += 60 + size + size % 2
    return out


def check_deb(checks, path, epoch, version):
    members = ar_members(read(path)) or []
    checks.check([m[0] for m in members] == ["debian-binary", "control.tar.gz", "data.tar.xz"],
                 "the .deb's ar members are debian-binary, control.tar.gz, data.tar.xz", "%s" % [m[0] for m in members])
    checks.check(all(m[1] == epoch and m[2] == 0 and m[3] == 0 for m in members),
                 "the .deb's ar members are root's, with the commit's time",
                 "%s" % [(m[0], m[1], m[2], m[3]) for m in members])
    parts = {m[0]: m[5] for m in members}
    fields = {}
    if "control.tar.gz" in parts:
        with tarfile.open(fileobj=io.BytesIO(gzip.decompress(parts["control.tar.gz"]))) as t:
            checks.check(all(m.mtime == epoch and m.uid == 0 for m in t.getmembers()),
                         "the control archive's entries are root's, with the commit's time")
            control = t.extractfile("./control").read().decode()
        for line in control.splitlines():
            if line and not line.startswith(" "):
                key, _, value = line.partition(":")
                fields[key] = value.strip()
    for key, value in (("Package", "kelvora"), ("Version", version), ("Architecture", "amd64"),
                       ("Section", "hamradio")):
        checks.check(fields.get(key) == value, "the .deb's %s is %s" % (key, value), "%r" % fields.get(key))
    checks.check(re.fullmatch(r"[a-z0-9.+-]+ \(>= [0-9.~+-]+\)(, [a-z0-9.+-]+ \(>= [0-9.~+-]+\))*",
                              fields.get("Depends", "")) is not None,
                 "the .deb's Depends are packages with their least versions (dpkg-shlibdeps)",
                 "%r" % fields.get("Depends"))
    checks.check(bool(fields.get("Maintainer")) and "<" in fields.get("Maintainer", ""),
                 "the .deb names its maintainer with an address")
    depends_glibc = re.search(r"libc6 \(>= ([0-9.]+)\)", fields.get("Depends", ""))
    checks.check(depends_glibc is not None and tuple(int(n) for n in depends_glibc.group(1).split(".")) <= GLIBC_AT_MOST,
                 "the .deb needs libc6 %d.%d at most" % GLIBC_AT_MOST, "%r" % fields.get("Depends"))
    data = {}
    if "data.tar.xz" in parts:
        with tarfile.open(fileobj=io.BytesIO(lzma.decompress(parts["data.tar.xz"]))) as t:
            members = t.getmembers()
            listed = {m.name[2:] + ("/" if m.isdir() else "") for m in members if m.name != "."}
            want = with_parents(DEB_FILES)
            checks.check(listed == want, "the .deb installs exactly " + ", ".join("/" + f for f in DEB_FILES),
                         "extra %s, missing %s" % (sorted(listed - want), sorted(want - listed)))
            checks.check(all(m.uid == 0 and m.gid == 0 and m.mtime == epoch for m in members),
                         "the .deb's files are root's, with the commit's time")
            modes = {m.name[2:]: m.mode for m in members}
            checks.check(modes.get("usr/bin/kelvora") == 0o755 and
                         all(modes.get(f) == 0o644 for f in DEB_FILES[1:]), "the .deb's files' modes are 755 and 644",
                         "%s" % {k: oct(v) for k, v in modes.items()})
            data = {m.name[2:]: t.extractfile(m).read() for m in members if m.isfile()}
            # dpkg-gencontrol's count: each file's KiB rounded up, 1 for any other entry.
            counted = sum(-(-m.size // 1024) if m.isfile() else 1 for m in members)
            checks.check(fields.get("Installed-Size") == str(counted),
                         "the .deb's Installed-Size is counted from its files (%d), whatever the build's file system"
                         % counted, "%r" % fields.get("Installed-Size"))
    check_libraries(checks, data.get("usr/bin/kelvora", b""), fields.get("Depends", ""))
    changelog = gzip.decompress(data.get("usr/share/doc/kelvora/changelog.gz", gzip.compress(b"")))
    checks.check(changelog.startswith(b"kelvora (%s) " % version.encode()), "the changelog is of this version",
                 changelog[:80])
    check_copyright(checks, data.get("usr/share/doc/kelvora/copyright", b"").decode("utf-8", "replace"),
                    data.get("usr/share/doc/kelvora/NOTICE", b"").decode("utf-8", "replace"))
    units = data.get("usr/lib/systemd/user/kelvora.service", b"").decode()
    checks.check(re.search(r"(?m)^ExecStart=/usr/bin/kelvora$", units) is not None, "the .deb's unit runs /usr/bin/kelvora")
    manual = gzip.decompress(data.get("usr/share/man/man1/kelvora.1.gz", gzip.compress(b""))).decode()
    checks.check(manual.startswith(".\\\"") and ('"Kelvora %s"' % version) in manual and "\\-\\-version" in manual,
                 "the manual page is of this version and names --version", manual[:200])
    if shutil.which("lintian"):
        r = subprocess.run(["lintian", "--pedantic", "-E", "-I", "--fail-on", "error,warning,info,pedantic",
                            "--allow-root", path], capture_output=True, text=True)
        report = (r.stdout + r.stderr).strip()
        print("  lintian --pedantic:" + ("\n    " + report.replace("\n", "\n    ") if report else " nothing to report"))
        checks.check(r.returncode == 0 and not report, "lintian --pedantic reports nothing beyond the overrides")
    else:
        checks.check(False, "lintian is installed (scripts/packages/test.txt)")
    return data


def check_copyright(checks, text, notice):
    """Debian's machine-readable format: the header, then a Files: paragraph
    with Copyright: and a License: with its text for each notice."""
    paragraphs = [p for p in re.split(r"\n\s*\n", text.strip()) if p]
    checks.check(bool(paragraphs) and paragraphs[0].startswith(
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"),
        "the copyright file is in Debian's machine-readable format", text[:120])
    files = []
    for p in paragraphs[1:]:
        fields = re.findall(r"(?m)^([A-Za-z-]+):", p)
        if fields and fields[0] == "Files":
            licence = re.search(r"(?ms)^License: (\S[^\n]*)\n((?: [^\n]*\n?)+)", p)
            files.append((fields, licence))
    whole = all("Copyright" in f and l is not None and len(l.group(2)) > 100 for f, l in files)
    checks.check(whole, "each Files: paragraph has Copyright: and a License: with its text")
    notices = len(re.findall(r"(?m)^Licence: ", notice))
    checks.equal(len(files), notices, "a Files: paragraph per notice of NOTICE")


def library_package(soname):
    """The Debian package that holds the x86-64 library `soname` here."""
    for line in subprocess.run(["ldconfig", "-p"], capture_output=True, text=True).stdout.splitlines():
        m = re.match(r"\s*(\S+) \(([^)]*)\) => (\S+)$", line)
        if m and m.group(1) == soname and "x86-64" in m.group(2):
            owner = subprocess.run(["dpkg", "-S", os.path.realpath(m.group(3))], capture_output=True, text=True)
            if owner.returncode != 0:
                owner = subprocess.run(["dpkg", "-S", m.group(3)], capture_output=True, text=True)
            if owner.returncode == 0:
                return owner.stdout.split(":", 1)[0].strip()
    return None


def check_libraries(checks, binary, depends):
    """Each library the program needs comes from a package its Depends name."""
    path = os.path.join(os.environ.get("TMPDIR", "/tmp"), "kelvora-needed-%d" % os.getpid())
    with open(path, "wb") as f:
        f.write(binary)
    try:
        dynamic = subprocess.run(["readelf", "-d", path], capture_output=True, text=True).stdout
    finally:
        os.remove(path)
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)
    named = {d.split()[0] for d in depends.split(",") if d.strip()}
    checks.check(bool(needed), "the program's needed libraries are read", dynamic[-300:])
    for soname in needed:
        package = library_package(soname)
        checks.check(package in named, "%s, which the program needs, is in a package the .deb depends on (%s)"
                     % (soname, package), "Depends: %r" % depends)


def check_tar_unit(checks, tar_unit, deb_unit):
    """The tarball is unpacked anywhere: its unit runs the program from
    ~/.local/bin and says where to put it; else it is the .deb's."""
    checks.check(re.search(r"(?m)^ExecStart=%h/\.local/bin/kelvora$", tar_unit) is not None
                 and "copy bin/kelvora to ~/.local/bin/" in tar_unit,
                 "the tarball's unit runs ~/.local/bin/kelvora and says to put the program there", tar_unit[:300])
    body = [line for line in tar_unit.splitlines()
            if not line.startswith("ExecStart=") and not line.startswith("# From the tarball")
            and line not in ("# on ExecStart= below) and this file to ~/.config/systemd/user/, then run",
                             "# systemctl --user daemon-reload.")]
    checks.check(body == [line for line in deb_unit.splitlines() if not line.startswith("ExecStart=")],
                 "the tarball's unit is otherwise the .deb's")


def write_temporary(work, name, data):
    path = os.path.join(work, name)
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, 0o755)
    return path


def check_program(checks, binary, work, version):
    """Debian's hardening as the build gives it, and the newest glibc needed."""
    path = write_temporary(work, "kelvora-hardened", binary)
    symbols = subprocess.run(["objdump", "-T", path], capture_output=True, text=True).stdout
    checked = sorted(set(re.findall(r"\s(__\w+_chk)$", symbols, re.M)) - {"__stack_chk_fail"})
    checks.check(bool(checked), "objdump -T lists glibc's checked functions (_FORTIFY_SOURCE): %s" % ", ".join(checked))
    checks.check(re.search(r"\s__stack_chk_fail$", symbols, re.M) is not None, "the stack protector is on")
    dynamic = subprocess.run(["readelf", "-d", "-W", path], capture_output=True, text=True).stdout
    checks.check(re.search(r"\(FLAGS\)\s+BIND_NOW", dynamic) is not None, "the dynamic section has BIND_NOW",
                 dynamic[-400:])
    checks.check(re.search(r"\(FLAGS_1\)\s+Flags:.*\bNOW\b.*\bPIE\b", dynamic) is not None,
                 "a position-independent executable, bound at start (FLAGS_1 NOW PIE)")
    headers = subprocess.run(["readelf", "-l", "-W", path], capture_output=True, text=True).stdout
    checks.check("GNU_RELRO" in headers, "its relocations are made read-only (GNU_RELRO)")
    versions = sorted({tuple(int(n) for n in v.split(".")) for v in re.findall(r"\(GLIBC_([0-9.]+)\)", symbols)})
    checks.check(bool(versions) and versions[-1] <= GLIBC_AT_MOST,
                 "it needs glibc %d.%d at most (newest GLIBC_ version: %s)"
                 % (GLIBC_AT_MOST + (".".join(map(str, versions[-1])) if versions else "none",)))
    r = subprocess.run([path, "--version"], stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
    checks.equal((r.returncode, r.stdout, r.stderr), (0, b"Kelvora %s\n" % version.encode(), b""),
                 "the packaged program's --version")


def check_unit_security(checks, unit, work):
    """systemd-analyze security --user, offline (no user manager is needed),
    of the .deb's unit; and the restart that waits. (The dpkg stage verifies
    the unit where it is installed.)"""
    text = unit.decode()
    checks.check(re.search(r"(?m)^Restart=on-failure$", text) and re.search(r"(?m)^RestartSec=5$", text),
                 "the unit restarts on failure after 5 s")
    if not shutil.which("systemd-analyze"):
        checks.check(False, "systemd-analyze is installed (scripts/packages/test.txt)")
        return
    folder = os.path.join(work, "unit")
    runtime = os.path.join(work, "unit-runtime")
    os.makedirs(folder, exist_ok=True)
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    path = os.path.join(folder, "kelvora.service")
    with open(path, "wb") as f:
        f.write(unit)
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime)
    r = subprocess.run(["systemd-analyze", "security", "--user", "--offline=true", "--no-pager", path], env=env,
                       capture_output=True, text=True)
    m = re.search(r"Overall exposure level for kelvora\.service: ([0-9.]+)", r.stdout)
    score = float(m.group(1)) if m else None
    print("  systemd-analyze security --user: %s" % (score if m else (r.stdout + r.stderr).strip()[-300:]))
    checks.check(score is not None and score < 5.0, "systemd-analyze security --user scores the unit under 5.0",
                 "%r" % score)


DPKG_SCRIPT = r'''
set -eu
mount -t tmpfs tmpfs "$OVL"
mkdir "$OVL/upper" "$OVL/work" "$OVL/root"
mount -t overlay overlay -o "lowerdir=/,upperdir=$OVL/upper,workdir=$OVL/work" "$OVL/root"
r="$OVL/root"
mount -t proc proc "$r/proc"
mount --bind /dev "$r/dev"
mount -t tmpfs tmpfs "$r/tmp"
cp "$DEB" "$r/tmp/kelvora.deb"
echo "== dpkg -i"
chroot "$r" dpkg -i /tmp/kelvora.deb
chroot "$r" dpkg-query -W -f='${Status} ${Version}\n' kelvora
echo "== installed files"
chroot "$r" dpkg -L kelvora
for f in /usr/bin/kelvora /usr/lib/systemd/user/kelvora.service /usr/share/doc/kelvora/copyright; do
    test -f "$r$f" || { echo "missing $f"; exit 1; }
done
test -x "$r/usr/bin/kelvora"
echo "== systemd-analyze verify"
chroot "$r" systemd-analyze verify /usr/lib/systemd/user/kelvora.service
echo "== dpkg --purge"
chroot "$r" dpkg --purge kelvora
for f in /usr/bin/kelvora /usr/lib/systemd/user/kelvora.service /usr/share/doc/kelvora; do
    if test -e "$r$f"; then echo "left after the purge: $f"; exit 1; fi
done
status=$(chroot "$r" dpkg-query -W -f='${db:Status-Status}' kelvora 2>/dev/null || true)
case $status in ""|not-installed) ;; *) echo "dpkg still has kelvora as $status"; exit 1 ;; esac
echo "== removed"
'''


def check_dpkg(checks, deb, work):
    """Installs and removes the .deb in a chroot made of this system: an
    overlay over / in a mount namespace of its own, so that nothing reaches
    the real system and everything goes when the namespace ends."""
    if os.geteuid() != 0:
        checks.skip("the dpkg install and removal: a chroot needs root; the file list and fields were checked")
        return
    if not shutil.which("systemd-analyze"):
        checks.check(False, "systemd-analyze is installed (scripts/packages/test.txt)")
        return
    ovl = os.path.join(work, "overlay")
    os.makedirs(ovl, exist_ok=True)
    env = dict(os.environ, OVL=ovl, DEB=os.path.abspath(deb), PATH="/usr/sbin:/usr/bin:/sbin:/bin")
    r = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c", DPKG_SCRIPT], env=env,
                       capture_output=True, text=True, timeout=180)
    out = (r.stdout + r.stderr).strip()
    if r.returncode != 0 and "overlay" in out and "dpkg -i" not in out:
        checks.skip("the dpkg install and removal: no overlay of / here (%s); the file list and fields were "
                    "checked" % out.splitlines()[-1])
        return
    print("    " + out.replace("\n", "\n    "))
    checks.check(r.returncode == 0, "the .deb installs, its unit verifies, and it is purged cleanly")


# ---------------------------------------------------------------- the programs

def serve_licenses(checks, p, what, notices, seconds):
    """Waits for `p` to serve, then fetches /licenses: whether it answered."""
    if not checks.check(program.wait_for_port(seconds=seconds, program=p), "%s serves" % what):
        return False
    answer = web.fetch("/licenses", timeout=20)
    checks.check(answer.status == 200, "%s answers /licenses with 200" % what, "%r" % answer.status)
    checks.check(re.search(rb"\r\ncontent-type: " + re.escape(TEXT_PLAIN) + rb"\r\n", answer.header, re.I)
                 is not None, "%s sends /licenses as text/plain; charset=utf-8" % what, answer.header)
    checks.check(answer.body == notices, "%s's /licenses is the packages' notices" % what,
                 "%d bytes, not %d" % (len(answer.body), len(notices)))
    return True


def child_service(config, checks):
    """The tarball's program as systemd's user manager starts it: standard
    input /dev/null, standard output and error pipes (the journal)."""
    p = program.start([config["linux_program"]])
    try:
        if serve_licenses(checks, p, "the Linux program run as a service", read(config["notices"]), 10):
            checks.check(p.running(), "the Linux program still runs after the answer")
            code = p.stop(signal.SIGTERM, 10)
            checks.check(code == 0 and not p.killed, "the Linux program ends on SIGTERM with exit code 0",
                         "exit %r" % code)
            checks.check(b"\x1b[" not in p.stdout.data() and b"\x1b[" not in p.stderr.data(),
                         "the Linux program draws no terminal view as a service",
                         p.stdout.data()[-300:] + p.stderr.data()[-300:])
    finally:
        p.close()


def child_wine(config, checks):
    run = wine.WineRun(config["prefix"], os.path.join(config["work"], "wine-run"))
    try:
        p = run.start_program(config["exe"])
        serve_licenses(checks, p, "the zip's kelvora.exe under Wine", read(config["notice"]), 60)
    finally:
        run.close()


CHILDREN = {"service": child_service, "wine": child_wine}


def in_namespace(config_path, name, timeout):
    code = netns.run_in_new_namespace([sys.executable, os.path.abspath(__file__), "--child", name, "--config",
                                       config_path], timeout)
    return 1 if code is None else code


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--dist", default=os.path.join(ROOT, "dist"))
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--work")
    parser.add_argument("--child")
    parser.add_argument("--config")
    args = parser.parse_args()
    if args.child:
        with open(args.config) as f:
            config = json.load(f)
        checks = new_checks()
        try:
            CHILDREN[args.child](config, checks)
        except Exception as e:  # a run that breaks is a failed run
            checks.check(False, "the %s run went to its end" % args.child, "%s: %s" % (type(e).__name__, e))
        return 1 if checks.failures else 0

    version = project_version()
    epoch = int(os.environ["SOURCE_DATE_EPOCH"])
    work = os.path.abspath(args.work)
    dist = args.dist
    packages = names(version)
    paths = {k: os.path.join(dist, v) for k, v in packages.items()}
    checks = new_checks()
    print("==== sums")
    check_sums(checks, dist, packages)
    print("==== zip")
    zipped = check_zip(checks, paths["zip"], epoch, read(os.path.join(ROOT, "LICENSE")))
    print("==== tarball")
    tarred = check_tar(checks, paths["tar"], epoch, version)
    print("==== deb")
    data = check_deb(checks, paths["deb"], epoch, version)
    for rel in ("bin/kelvora", "share/doc/kelvora/copyright", "share/doc/kelvora/NOTICE"):
        checks.check(tarred.get(rel) is not None and tarred.get(rel) == data.get("usr/" + rel),
                     "the tarball's %s is the .deb's" % rel)
    check_tar_unit(checks, tarred.get("lib/systemd/user/kelvora.service", b"").decode(),
                   data.get("usr/lib/systemd/user/kelvora.service", b"").decode())
    check_toolchain_notices(checks, "the Linux packages' NOTICE", data.get("usr/share/doc/kelvora/NOTICE", b"").decode(),
                            [("GPL-3.0-or-later WITH GCC-exception-3.1", ("libstdc++.a", "crtbeginS.o")),
                             ("LGPL-2.1-or-later", ("crti.o",))])
    print("==== program")
    check_program(checks, data.get("usr/bin/kelvora", b""), work, version)
    print("==== unit")
    check_unit_security(checks, data.get("usr/lib/systemd/user/kelvora.service", b""), work)
    print("==== dpkg")
    check_dpkg(checks, paths["deb"], work)

    # The programs from their archives, each in a network namespace of its own.
    unpacked = os.path.join(work, "unpacked")
    shutil.rmtree(unpacked, ignore_errors=True)
    os.makedirs(unpacked)
    with tarfile.open(paths["tar"]) as t:
        t.extractall(unpacked)
    with zipfile.ZipFile(paths["zip"]) as z:
        z.extractall(os.path.join(unpacked, "windows"))
    top = os.path.join(unpacked, "kelvora-%s-linux-x86_64" % version)
    config = {"linux_program": os.path.join(top, "bin", "kelvora"),
              "notices": os.path.join(top, "share", "doc", "kelvora", "NOTICE"),
              "exe": os.path.join(unpacked, "windows", "kelvora.exe"),
              "notice": os.path.join(unpacked, "windows", "NOTICE"),
              "work": work, "prefix": os.path.join(work, "prefix")}
    os.chmod(config["linux_program"], 0o755)
    config_path = os.path.join(work, "config.json")
    with open(config_path, "w") as f:
        json.dump(config, f)
    if not netns.available():
        checks.skip("the programs' runs: no network namespace available (run as root)")
    else:
        print("==== service")
        checks.check(in_namespace(config_path, "service", 60) == 0, "the Linux program's run passed")
        print("==== wine")
        missing = [t for t in wine.TOOLS if shutil.which(t) is None]
        if missing:
            checks.check(False, "the Wine tools are installed", " ".join(missing))
        else:
            started = time.monotonic()
            wine.make_prefix(config["prefix"])
            print("  the Wine prefix made in %.1f s" % (time.monotonic() - started))
            checks.check(in_namespace(config_path, "wine", 120) == 0, "the Windows program's run passed")
            shutil.rmtree(config["prefix"], ignore_errors=True)
    print("====")
    return checks.exit_code()


def new_checks():
    return checks_module.Checks(indent="  ")


if __name__ == "__main__":
    sys.exit(main())
