#!/usr/bin/env python3
"""The packages in dist/ as a user gets them (tests/package/run.sh builds them):

  sums      SHA256SUMS names exactly the three packages, and they match it
  zip       kelvora-V-windows-x86.zip holds exactly kelvora.exe, README.txt,
            LICENSE and NOTICE, each with the commit's time
  tarball   kelvora-V-linux-x86_64.tar.gz: the program, the README, the
            notices, the changelog and the user unit under one folder, owned
            by root, with the commit's time
  deb       kelvora_V_amd64.deb: its ar members and their times, its control
            fields (the library dependencies dpkg-shlibdeps found), exactly
            its files; lintian finds no error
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
DEB_FILES = ["usr/bin/kelvora", "usr/lib/systemd/user/kelvora.service", "usr/share/doc/kelvora/README.md",
             "usr/share/doc/kelvora/changelog.gz", "usr/share/doc/kelvora/copyright"]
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


def check_zip(checks, path, epoch, readme, licence):
    with zipfile.ZipFile(path) as z:
        infos = z.infolist()
        checks.check(sorted(i.filename for i in infos) == ZIP_FILES, "the zip holds exactly " + ", ".join(ZIP_FILES),
                     "%s" % [i.filename for i in infos])
        # DOS times count two seconds at a time.
        want = time.gmtime(epoch - epoch % 2)[:6]
        checks.check(all(i.date_time == want for i in infos), "the zip's entries have the commit's time",
                     "%s, not %s" % ([i.date_time for i in infos], want))
        contents = {i.filename: z.read(i) for i in infos}
    checks.check(contents.get("README.txt") == readme, "the zip's README.txt is the README")
    checks.check(contents.get("LICENSE") == licence, "the zip's LICENSE is the licence")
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
    check_libraries(checks, data.get("usr/bin/kelvora", b""), fields.get("Depends", ""))
    changelog = gzip.decompress(data.get("usr/share/doc/kelvora/changelog.gz", gzip.compress(b"")))
    checks.check(changelog.startswith(b"kelvora (%s) " % version.encode()), "the changelog is of this version",
                 changelog[:80])
    if shutil.which("lintian"):
        r = subprocess.run(["lintian", "--fail-on", "error", "--allow-root", path], capture_output=True, text=True)
        report = (r.stdout + r.stderr).strip()
        print("  lintian:" + ("\n    " + report.replace("\n", "\n    ") if report else " nothing to report"))
        checks.check(r.returncode == 0 and not re.search(r"^E: ", r.stdout, re.M), "lintian finds no error")
    else:
        checks.check(False, "lintian is installed (scripts/packages/test.txt)")
    return data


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
    zipped = check_zip(checks, paths["zip"], epoch, read(os.path.join(ROOT, "README.md")),
                       read(os.path.join(ROOT, "LICENSE")))
    print("==== tarball")
    tarred = check_tar(checks, paths["tar"], epoch, version)
    print("==== deb")
    data = check_deb(checks, paths["deb"], epoch, version)
    for rel in ("bin/kelvora", "share/doc/kelvora/copyright", "lib/systemd/user/kelvora.service"):
        checks.check(tarred.get(rel) is not None and tarred.get(rel) == data.get("usr/" + rel),
                     "the tarball's %s is the .deb's" % rel)
    checks.check(tarred.get("share/doc/kelvora/copyright") == zipped.get("NOTICE"),
                 "the Debian copyright file is the zip's NOTICE")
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
              "notices": os.path.join(top, "share", "doc", "kelvora", "copyright"),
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
