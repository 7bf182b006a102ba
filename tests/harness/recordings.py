"""The real WSJT-X datagrams the tests send: the project's own copies
(tests/data/wsjtx, or $KELVORA_TEST_DATA/wsjtx) and the shared folder of
recordings that may not be committed ($KELVORA_SHARED_DATA, or
../shared/data/wsjtx beside the checkout), which a test skips, saying so,
when it is absent."""
import glob
import os

TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ROOT = os.path.dirname(TESTS)


def project_folder():
    return os.path.join(os.environ.get("KELVORA_TEST_DATA") or os.path.join(TESTS, "data"), "wsjtx")


def shared_folder():
    """The shared folder, or None when it is not there (no manifest)."""
    folder = os.environ.get("KELVORA_SHARED_DATA") or os.path.join(ROOT, "..", "shared", "data", "wsjtx")
    return folder if os.path.exists(os.path.join(folder, "manifest.tsv")) else None


def project_files(pattern="*.bin"):
    """The project's datagram files whose names match `pattern`, sorted."""
    return sorted(glob.glob(os.path.join(project_folder(), pattern)))


def manifest(folder):
    """The rows of a folder's manifest.tsv: (file name, message type, Decode
    text as bytes; b"" for other types and for a null text)."""
    rows = []
    with open(os.path.join(folder, "manifest.tsv"), "rb") as f:
        next(f)
        for line in f:
            if not line.strip():
                continue
            cells = line.rstrip(b"\n").split(b"\t")
            kind = int(cells[2].split(b" ")[0])
            text = cells[3] if len(cells) > 3 else b""
            rows.append((cells[0].decode(), kind, b"" if text == b"<null>" else text))
    return rows


def read(path):
    with open(path, "rb") as f:
        return f.read()
