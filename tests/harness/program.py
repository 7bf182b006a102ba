"""The built program, started and watched from outside: plainly (standard
input not a terminal) or on a pseudo-terminal that is its controlling
terminal, under Wine as well as natively (the command is the caller's). Its
output is read by threads as it comes; its pid, resident memory and ended
children can be looked at; it is stopped by a signal with a deadline. Only
the processes started here are signalled, each by its own pid."""
import fcntl
import os
import resource
import select
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import termios
import threading
import time
import tty

from . import texts

PIPE = subprocess.PIPE
DEVNULL = subprocess.DEVNULL
TERMINAL = "terminal"  # for stdout or stderr: the program's terminal


class Pump:
    """Reads one file descriptor on a thread of its own until end of file, a
    read error, stop(), or the program's end with nothing left to read (a
    terminal whose other side is still open never gives end of file). Each
    chunk goes to `on_chunk` when given; otherwise it is kept for data().
    pause() stops the reading, so that the program meets an output nobody
    reads (`kelvora | less` left paused); resume() reads again. A Pump
    paused when the program ends reads nothing more."""

    def __init__(self, fd, process, on_chunk=None):
        self.fd = fd
        self.process = process
        self.on_chunk = on_chunk
        self.kept = bytearray()
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        self.reading = threading.Event()  # cleared by pause()
        self.reading.set()
        self.held = threading.Event()     # the thread has seen the pause and reads nothing
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        # poll rather than select: a test may hold more than 1024 descriptors.
        waiter = select.poll()
        waiter.register(self.fd, select.POLLIN)
        while not self.stopping.is_set():
            if not self.reading.is_set():
                self.held.set()
                if not self.reading.wait(0.1) and self.process.poll() is not None:
                    return  # what the program left unread stays so
                continue
            self.held.clear()
            try:
                ready = waiter.poll(100)
                if not ready:
                    if self.process.poll() is not None:
                        return
                    continue
                chunk = os.read(self.fd, 65536)
            except (OSError, ValueError):
                return
            if not chunk:
                return
            if self.on_chunk:
                self.on_chunk(chunk)
            else:
                with self.lock:
                    self.kept.extend(chunk)

    def pause(self):
        """Stops reading; returns once no read is under way (or the thread ended)."""
        self.held.clear()
        self.reading.clear()
        while not self.held.wait(0.05):
            if not self.thread.is_alive():
                return

    def resume(self):
        self.reading.set()

    def waiting(self):
        """Bytes written to the descriptor and not read yet (a pipe's FIONREAD)."""
        return struct.unpack("i", fcntl.ioctl(self.fd, termios.FIONREAD, b"\0\0\0\0"))[0]

    def data(self):
        """Every byte kept so far."""
        with self.lock:
            return bytes(self.kept)

    def wait_for(self, condition, seconds):
        """Whether `condition(data())` came to hold within `seconds`."""
        deadline = time.monotonic() + seconds
        while not condition(self.data()):
            if time.monotonic() >= deadline:
                return False
            time.sleep(0.05)
        return True

    def join(self, seconds=5):
        self.thread.join(seconds)

    def stop(self):
        """Ends the reading (within a tenth of a second), so that the
        descriptor may be closed without the thread reading a reused one."""
        self.stopping.set()
        self.thread.join(2)


class Terminal:
    """A pseudo-terminal of `rows` by `columns`, raw when asked. Its modes as
    they were before the program started are kept in `modes`. The slave side
    stays open here only with keep_slave (to read its modes afterwards); then
    its master never reports end of file while the test holds it."""

    def __init__(self, rows=30, columns=100, raw=False, keep_slave=False):
        self.master, self.slave = os.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
        if raw:
            tty.setraw(self.slave)
        self.modes = termios.tcgetattr(self.slave)
        self.keep_slave = keep_slave

    def type(self, keys):
        """Writes keys as a user would type them."""
        os.write(self.master, keys)

    def current_modes(self):
        return termios.tcgetattr(self.slave)

    def close_slave(self):
        if self.slave is not None:
            os.close(self.slave)
            self.slave = None

    def close(self):
        """Closes both sides; with no other holder, the program is hung up."""
        self.close_slave()
        if self.master is not None:
            os.close(self.master)
            self.master = None


class Program:
    """One run of a program started by start(). `stdout`, `stderr` and, on a
    terminal, `screen` are its Pumps (None where the output went elsewhere)."""

    def __init__(self, process, terminal, pumps):
        self.process = process
        self.pid = process.pid
        self.terminal = terminal
        self.stdout, self.stderr, self.screen = pumps
        self.started = time.monotonic()
        self.killed = False  # stop() had to end it with SIGKILL
        self.stop_seconds = None  # how long the last stop() took from the signal to the end
        self.config_folder = None  # the settings folder start() made for it, removed by close()

    def running(self):
        return self.process.poll() is None

    @property
    def returncode(self):
        return self.process.returncode

    def send_signal(self, number):
        if self.running():
            self.process.send_signal(number)

    def type(self, keys):
        self.terminal.type(keys)

    def wait(self, seconds):
        """The exit code, or None when it still runs after `seconds`."""
        try:
            return self.process.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            return None

    def stop(self, number=signal.SIGTERM, seconds=20):
        """Sends `number` and waits up to `seconds` for the end; a program
        still running then is killed (`killed` says so). Returns the exit code
        (negative: the signal that ended it) once its output has been read."""
        self.send_signal(number)
        signalled = time.monotonic()
        if self.wait(seconds) is None:
            self.kill()
        self.stop_seconds = time.monotonic() - signalled
        self.join_output()
        return self.process.returncode

    def kill(self):
        if self.running():
            self.killed = True
            self.process.kill()
        self.process.wait()

    def join_output(self, seconds=5):
        for pump in (self.stdout, self.stderr, self.screen):
            if pump:
                pump.join(seconds)

    def close(self):
        """Kills the program if it still runs and closes its terminal."""
        self.kill()
        if self.screen:
            self.screen.stop()
        if self.terminal:
            self.terminal.close()
        if self.config_folder:
            shutil.rmtree(self.config_folder, ignore_errors=True)

    def memory_kb(self, field="VmRSS"):
        """A memory figure of /proc/PID/status in kB (VmRSS: resident now;
        VmHWM: the highest resident), or None once the program is gone."""
        return memory_kb(self.pid, field)

    def ended_children(self):
        """The children that have ended and were not collected (zombies)."""
        return zombie_children(self.pid)


def start(command, env=None, terminal=None, stdout=None, stderr=None, stdin=None, no_core_file=False,
          on_stdout=None, on_stderr=None, on_screen=None):
    """Starts `command` (a path, or a list such as ["wine", exe]).

    Without a terminal: standard input is /dev/null; stdout and stderr are
    pipes read by Pumps unless given (a file, DEVNULL). With a Terminal:
    it is the program's controlling terminal and its standard input, stdout
    and stderr go to it unless given (PIPE for a pipe), and `screen` reads
    what is drawn. The on_* callbacks take the chunks instead of keeping them.
    no_core_file: a signal that dumps core leaves no file.

    The program's settings folder (XDG_CONFIG_HOME) is a fresh temporary
    one unless `env` names one, so that no test reads or changes the
    settings of the user who runs it; close() removes it."""
    command = [command] if isinstance(command, str) else list(command)
    env = dict(os.environ if env is None else env)
    config_folder = None
    if "XDG_CONFIG_HOME" not in env:
        config_folder = env["XDG_CONFIG_HOME"] = tempfile.mkdtemp(prefix="kelvora-config-")
    if terminal is None:
        stdin = DEVNULL if stdin is None else stdin
        stdout = PIPE if stdout is None else stdout
        stderr = PIPE if stderr is None else stderr
    else:
        stdin = terminal.slave if stdin is None else stdin
        stdout = terminal.slave if stdout in (None, TERMINAL) else stdout
        stderr = terminal.slave if stderr in (None, TERMINAL) else stderr

    def prepare():
        if no_core_file:
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        if terminal is not None:
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    process = subprocess.Popen(command, stdin=stdin, stdout=stdout, stderr=stderr, env=env, preexec_fn=prepare,
                               close_fds=True)
    if terminal is not None and not terminal.keep_slave:
        terminal.close_slave()
    pumps = (Pump(process.stdout.fileno(), process, on_stdout) if stdout == PIPE else None,
             Pump(process.stderr.fileno(), process, on_stderr) if stderr == PIPE else None,
             Pump(terminal.master, process, on_screen) if terminal is not None else None)
    run = Program(process, terminal, pumps)
    run.config_folder = config_folder
    return run


def end_process(p, seconds):
    """Ends a subprocess.Popen `p` started here: SIGTERM, then SIGKILL if it
    still runs after `seconds`; collects it either way."""
    if p.poll() is None:
        p.terminate()
        try:
            p.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


def sanitized(path):
    """Whether the program at `path` was built with AddressSanitizer or
    ThreadSanitizer: their shadow memory and records grow by themselves, so
    its memory figures say nothing of the program's own."""
    with open(path, "rb") as f:
        binary = f.read()
    return b"__asan_init" in binary or b"__tsan_init" in binary


def wait_for_port(port=texts.HTTP_PORT, seconds=10.0, program=None):
    """Whether 127.0.0.1:`port` accepts a TCP connection within `seconds`;
    False at once when `program` ends first."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if program is not None and not program.running():
            return False
        try:
            with socket.create_connection((texts.HOST, port), timeout=0.5):
                return True
        except OSError:
            time.sleep(0.05)
    return False


def memory_kb(pid, field="VmRSS"):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def zombie_children(pid):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid and fields[0] == "Z":
            found.append(int(entry))
    return found
