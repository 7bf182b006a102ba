"""WSJT-X datagrams as WSJT-X writes them (its NetworkMessage.hpp), and their
sending to the program's UDP port on 127.0.0.1.

Every message is a header (magic, schema, type), the sender's Id, then the
type's fields, all big-endian in Qt's QDataStream encoding. A new message type
is one function here that joins its fields with `message`, as heartbeat,
decode, status, clear and close do.
"""
import socket
import struct
import time

from . import texts

MAGIC = 0xADBCCBDA
MAX_UDP_PAYLOAD = 65507  # IPv4: 65535 less the IP and UDP headers

# Message types.
HEARTBEAT, STATUS, DECODE, CLEAR, REPLY, QSO_LOGGED, CLOSE = range(7)


# ---- field encoders (QDataStream, big-endian)

def quint8(value):
    return struct.pack(">B", value)


def quint32(value):
    return struct.pack(">I", value)


def qint32(value):
    return struct.pack(">i", value)


def quint64(value):
    return struct.pack(">Q", value)


def qbool(value):
    return b"\x01" if value else b"\x00"


def qfloat64(value):
    return struct.pack(">d", value)


def utf8(text):
    """A string field: its byte length, then the UTF-8 bytes; None is Qt's
    null string (length 0xFFFFFFFF, no bytes). Bytes are taken as they are."""
    if text is None:
        return b"\xff\xff\xff\xff"
    data = text.encode("utf-8") if isinstance(text, str) else text
    return struct.pack(">I", len(data)) + data


# ---- messages

def header(kind, schema=2, magic=MAGIC):
    return struct.pack(">III", magic, schema, kind)


def message(kind, *fields, schema=2, sender="WSJT-X"):
    """A whole datagram: the header, the sender's Id, then `fields` (bytes, as
    the encoders above make them) in order."""
    return header(kind, schema) + utf8(sender) + b"".join(fields)


def heartbeat(maximum_schema=3, version="2.6.1", revision="", schema=2, sender="WSJT-X"):
    """Heartbeat (type 0): maximum schema, version, revision."""
    return message(HEARTBEAT, quint32(maximum_schema), utf8(version), utf8(revision), schema=schema, sender=sender)


def decode(text, mode="~", new=True, time_ms=12 * 3600 * 1000, snr=-12, dt=0.2, df=1500,
           low_confidence=False, off_air=False, schema=2, sender="WSJT-X"):
    """Decode (type 2): New, Time (ms since midnight), snr, Delta time (s),
    Delta frequency (Hz), Mode, Message, Low confidence, Off air."""
    return message(DECODE, qbool(new), quint32(time_ms), qint32(snr), qfloat64(dt), quint32(df), utf8(mode),
                   utf8(text), qbool(low_confidence), qbool(off_air), schema=schema, sender=sender)


def status(dial_hz=14074000, mode="FT8", de_call="K1ABC", de_grid="FN42", dx_call=None, report="-15",
           tx_mode="FT8", tx_enabled=False, transmitting=False, decoding=False, rx_df=1500, tx_df=1500,
           tail=True, dx_grid=None, schema=2, sender="WSJT-X"):
    """Status (type 1), with WSJT-X 2.6.1's values on 20 m FT8: Dial
    frequency (Hz; 0 without a radio), Mode, DX call, Report, Tx mode, Tx
    enabled, Transmitting, Decoding, Rx DF, Tx DF, DE call, DE grid, and with
    `tail` what 2.6.1 sends after them (DX grid, null unless given, Tx watchdog, Sub-mode
    null, Fast mode, Special operation mode, Frequency tolerance and T/R
    period none, Configuration name "Default", Tx message null); JTDX and
    older versions send less of the tail."""
    fields = [quint64(dial_hz), utf8(mode), utf8(dx_call), utf8(report), utf8(tx_mode), qbool(tx_enabled),
              qbool(transmitting), qbool(decoding), quint32(rx_df), quint32(tx_df), utf8(de_call), utf8(de_grid)]
    if tail:
        fields += [utf8(dx_grid), qbool(False), utf8(None), qbool(False), quint8(0), quint32(0xFFFFFFFF),
                   quint32(0xFFFFFFFF), utf8("Default"), utf8(None)]
    return message(STATUS, *fields, schema=schema, sender=sender)


def clear(window=None, schema=2, sender="WSJT-X"):
    """Clear (type 3): the Id, then the Window (0 Band Activity, 1 Rx
    Frequency, 2 both) only when `window` is given: WSJT-X's own Clear, sent
    when the operator erases Band Activity, ends after the Id."""
    return message(CLEAR, *([] if window is None else [quint8(window)]), schema=schema, sender=sender)


def close(schema=2, sender="WSJT-X"):
    """Close (type 6): the Id alone, as the instance `sender` quits."""
    return message(CLOSE, schema=schema, sender=sender)


# ---- sending

class Sender:
    """A UDP socket that sends datagrams to the program's port (or another
    address: a multicast group, for example)."""

    def __init__(self, address=(texts.HOST, texts.UDP_PORT), send_buffer=None, interface=None):
        self.address = address
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        if send_buffer:
            self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, send_buffer)
        if interface:  # multicast goes out of the interface with this address
            self.socket.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(interface))

    def send(self, datagram):
        """Sends one datagram: returns 1, the number sent; an OSError (a full
        socket buffer, say) is the caller's."""
        self.socket.sendto(datagram, self.address)
        return 1

    def send_all(self, datagrams, every=8, pause=0.004):
        """Sends each datagram, pausing `pause` seconds after every `every` of
        them so that the program's receive queue never overflows (a pace, not
        a wait: counted.wait() waits). Returns how many it sent."""
        sent = 0
        for datagram in datagrams:
            sent += self.send(datagram)
            if every and sent % every == 0:
                time.sleep(pause)
        return sent

    def close(self):
        self.socket.close()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()


def send(datagram, address=(texts.HOST, texts.UDP_PORT)):
    """Sends one datagram from a socket of its own: returns 1, the number sent."""
    with Sender(address) as sender:
        return sender.send(datagram)
