"""Network namespaces for tests of the whole program: the program binds its
fixed ports 2237 and 2280 in a namespace of its own, where they meet nothing
else on the machine and the kernel's UDP counters are the namespace's own.
The namespace is entered by tests/program/in_netns.sh alone, for CTest, the
Wine scenarios, the benchmarks and the soak alike."""
import os
import socket
import subprocess

from . import program, texts

ENTER = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "program", "in_netns.sh")


def available():
    """Whether a network namespace can be made here (as root, or inside a
    user namespace where the system allows that)."""
    return subprocess.run([ENTER, "--check"], stderr=subprocess.DEVNULL).returncode == 0


def in_new_namespace(args):
    """`args` as a command that runs in a new network namespace with its
    loopback up (None when no namespace can be made)."""
    return [ENTER] + list(args) if available() else None


def run_in_new_namespace(args, timeout):
    """Runs `args` in a new namespace: its exit code, or None when it did not
    end within `timeout` seconds (then it is ended: SIGTERM, then SIGKILL)."""
    command = in_new_namespace(args)
    if command is None:
        raise OSError("no network namespace available (run as root)")
    p = subprocess.Popen(command)
    try:
        return p.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        program.end_process(p, 20)
        return None


def something_listens(port=texts.HTTP_PORT):
    """Whether 127.0.0.1:`port` accepts a connection: outside a namespace of
    its own, another program (perhaps another test's Kelvora) holds it."""
    try:
        socket.create_connection((texts.HOST, port), timeout=0.5).close()
        return True
    except OSError:
        return False


def udp_queued(port=texts.UDP_PORT):
    """Bytes the sockets bound to UDP `port` hold that their program has not
    read yet (rx_queue of /proc/net/udp), or None when none is bound."""
    with open("/proc/net/udp") as f:
        next(f)
        queued = [int(cells[4].split(":")[1], 16) for cells in (line.split() for line in f)
                  if int(cells[1].split(":")[1], 16) == port]
    return sum(queued) if queued else None


def udp_in_errors():
    """Datagrams the namespace's UDP sockets had to drop (InErrors of
    /proc/net/snmp)."""
    with open("/proc/net/snmp") as f:
        rows = [line.split() for line in f if line.startswith("Udp:")]
    return int(rows[1][rows[0].index("InErrors")])
