"""The Windows program under Wine on a virtual X display: one 32-bit prefix
made per run, a copy of it per scenario with its own X server and its own
Wine server, and the program started in it. Everything started here is
ended here, by its own pid; the prefix's Wine server is told to end its
processes (all of them started by this run)."""
import os
import select
import shutil
import subprocess
import time

from . import program

TOOLS = ["wine", "wineserver", "Xvfb", "xdotool", "xprop", "import", "unshare", "ip"]


class Processes:
    """Every helper process a scenario starts, so that exactly those are ended."""

    def __init__(self):
        self.started = []

    def start(self, args, **kwargs):
        p = subprocess.Popen(args, **kwargs)
        self.started.append(p)
        return p

    def adopt(self, p):
        self.started.append(p)
        return p

    def end_all(self):
        for p in reversed(self.started):
            program.end_process(p, 3)


def start_xvfb(procs):
    """An X server on a display it picks itself; returns its display name."""
    read_end, write_end = os.pipe()
    procs.start(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    deadline = time.monotonic() + 15
    while not number.endswith(b"\n") and time.monotonic() < deadline:
        ready, _, _ = select.select([read_end], [], [], 0.5)
        if ready:
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            number += chunk
    os.close(read_end)
    if not number.strip():
        raise RuntimeError("Xvfb reported no display")
    return ":" + number.decode().strip()


def wine_environment(prefix, display=None):
    env = dict(os.environ)
    env.update({"WINEPREFIX": prefix, "WINEDEBUG": "-all",
                # No Mono or Gecko installer, and no menu entries or file
                # associations written into the home folder.
                "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d"})
    env.pop("WINEARCH", None)
    if display:
        env["DISPLAY"] = display
    return env


def make_prefix(prefix):
    """The one prefix of the run: 32-bit, windows placed where the program
    asks with no window manager (Managed=N), and the Marlett font that draws
    the caption buttons."""
    env = wine_environment(prefix)
    env["WINEARCH"] = "win32"
    env.pop("DISPLAY", None)
    subprocess.run(["wine", "wineboot", "--init"], env=env, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
    subprocess.run(["wine", "reg", "add", "HKCU\\Software\\Wine\\X11 Driver", "/v", "Managed", "/d", "N", "/f"],
                   env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    subprocess.run(["wineserver", "-w"], env=env, check=True, timeout=60)
    fonts = os.path.join(prefix, "drive_c", "windows", "Fonts")
    shutil.copy("/usr/share/wine/fonts/marlett.ttf", fonts)


def copy_prefix(master, copy):
    """A prefix of the scenario's own. Wine only reads the system folder, so
    it is linked; the registry and the users' folders are copied."""
    os.makedirs(copy)
    for name in os.listdir(master):
        src, dst = os.path.join(master, name), os.path.join(copy, name)
        if name == "drive_c":
            os.makedirs(dst)
            for part in os.listdir(src):
                if part == "windows":
                    shutil.copytree(os.path.join(src, part), os.path.join(dst, part), symlinks=True,
                                    copy_function=os.link)
                else:
                    shutil.copytree(os.path.join(src, part), os.path.join(dst, part), symlinks=True)
        elif os.path.isdir(src) and not os.path.islink(src):
            shutil.copytree(src, dst, symlinks=True)
        else:
            shutil.copy2(src, dst, follow_symlinks=False)


class WineRun:
    """One scenario's prefix (a copy of `master`), X display and Wine server,
    in `folder`, which also keeps the programs' standard output."""

    def __init__(self, master, folder):
        self.procs = Processes()
        self.prefix = os.path.join(folder, "prefix")
        self.logs = folder
        self.programs = []
        copy_prefix(master, self.prefix)
        try:
            self.display = start_xvfb(self.procs)
        except (OSError, RuntimeError):
            self.procs.end_all()
            shutil.rmtree(self.prefix, ignore_errors=True)
            raise
        self.env = wine_environment(self.prefix, self.display)

    def start_program(self, exe, *arguments):
        """Starts `exe` under Wine with `arguments`: a program.Program whose
        standard output goes to the file `output_path` (read by read_output)."""
        path = os.path.join(self.logs, "kelvora-%d.out" % (len(self.programs) + 1))
        with open(path, "wb") as out:
            p = program.start(["wine", exe] + list(arguments), env=self.env, stdout=out, stderr=subprocess.DEVNULL)
        self.procs.adopt(p.process)
        p.output_path = path
        self.programs.append(p)
        return p

    def close(self):
        """Ends what is left of this prefix's Wine processes and of the
        processes started here, and removes the prefix."""
        subprocess.run(["wineserver", "-k"], env=self.env, stderr=subprocess.DEVNULL, timeout=30)
        subprocess.run(["wineserver", "-w"], env=self.env, stderr=subprocess.DEVNULL, timeout=30)
        self.procs.end_all()
        shutil.rmtree(self.prefix, ignore_errors=True)


def read_output(p):
    with open(p.output_path, "rb") as f:
        return f.read()
