"""Reads what a Windows program carries in its resource section, straight from
the PE file (Microsoft's "PE Format": the optional header's data directories,
the .rsrc tree of type, name and language), and decodes the three kinds the
status window needs: a classic dialog template (DLGTEMPLATE and
DLGITEMTEMPLATE), an icon group (GRPICONDIR with its RT_ICON images) and the
application manifest. Nothing here runs the program."""

import struct
import zlib

RT_ICON = 3
RT_DIALOG = 5
RT_GROUP_ICON = 14
RT_MANIFEST = 24

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


class PeError(Exception):
    pass


class PeFile:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise PeError("no MZ header")
        (pe,) = struct.unpack_from("<I", data, 0x3C)
        if data[pe:pe + 4] != b"PE\0\0":
            raise PeError("no PE signature")
        coff = pe + 4
        self.machine, sections, _, _, _, optional_size, _ = struct.unpack_from("<HHIIIHH", data, coff)
        optional = coff + 20
        (magic,) = struct.unpack_from("<H", data, optional)
        if magic == 0x10B:
            directories = optional + 96
        elif magic == 0x20B:
            directories = optional + 112
        else:
            raise PeError("unknown optional header magic %04X" % magic)
        (self.subsystem, self.characteristics) = struct.unpack_from("<HH", data, optional + 68)
        (count,) = struct.unpack_from("<I", data, directories - 4)
        self.directories = [struct.unpack_from("<II", data, directories + 8 * i) for i in range(count)]
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            name, vsize, rva, raw_size, raw = struct.unpack_from("<8sIIII", data, table + 40 * i)
            self.sections.append((name.rstrip(b"\0").decode("latin-1"), rva, max(vsize, raw_size), raw, raw_size))

    def dll_characteristics(self):
        """The optional header's DllCharacteristics (ASLR 0x40, DEP 0x100)."""
        return self.characteristics

    def offset(self, rva):
        for _, start, size, raw, raw_size in self.sections:
            if start <= rva < start + size:
                if rva - start >= raw_size:
                    raise PeError("RVA %08X lies in uninitialised data" % rva)
                return raw + rva - start
        raise PeError("RVA %08X is in no section" % rva)

    def read(self, rva, size):
        start = self.offset(rva)
        if start + size > len(self.data):
            raise PeError("data at RVA %08X runs past the file" % rva)
        return self.data[start:start + size]

    def imported_dlls(self):
        if len(self.directories) < 2 or self.directories[1][0] == 0:
            return []
        at = self.offset(self.directories[1][0])
        names = []
        while True:
            thunks, _, _, name, first = struct.unpack_from("<IIIII", self.data, at)
            if name == 0 and first == 0:
                return names
            start = self.offset(name)
            names.append(self.data[start:self.data.index(b"\0", start)].decode("latin-1"))
            at += 20

    def resources(self):
        """{(type, name): {language: bytes}}; type and name are ints or strings."""
        if len(self.directories) < 3 or self.directories[2][0] == 0:
            return {}
        base_rva = self.directories[2][0]
        base = self.offset(base_rva)
        data = self.data

        def entries(directory):
            named, numbered = struct.unpack_from("<HH", data, base + directory + 12)
            for i in range(named + numbered):
                name, target = struct.unpack_from("<II", data, base + directory + 16 + 8 * i)
                if name & 0x80000000:
                    at = base + (name & 0x7FFFFFFF)
                    (length,) = struct.unpack_from("<H", data, at)
                    name = data[at + 2:at + 2 + 2 * length].decode("utf-16-le")
                yield name, target

        found = {}
        for kind, names in entries(0):
            if not names & 0x80000000:
                raise PeError("resource type without a name level")
            for name, languages in entries(names & 0x7FFFFFFF):
                if not languages & 0x80000000:
                    raise PeError("resource name without a language level")
                for language, leaf in entries(languages & 0x7FFFFFFF):
                    if leaf & 0x80000000:
                        raise PeError("resource tree deeper than three levels")
                    rva, size, _, _ = struct.unpack_from("<IIII", data, base + leaf)
                    found.setdefault((kind, name), {})[language] = self.read(rva, size)
        return found


class Reader:
    """Reads a resource's fields in order; every read stays inside the data."""

    def __init__(self, data, at=0):
        self.data = data
        self.at = at

    def take(self, fmt):
        size = struct.calcsize(fmt)
        if self.at + size > len(self.data):
            raise PeError("resource ends inside a field")
        values = struct.unpack_from(fmt, self.data, self.at)
        self.at += size
        return values if len(values) > 1 else values[0]

    def align(self, to):
        self.at = (self.at + to - 1) // to * to

    def text(self):
        end = self.at
        while True:
            if end + 2 > len(self.data):
                raise PeError("text runs past the resource")
            if self.data[end:end + 2] == b"\0\0":
                break
            end += 2
        value = self.data[self.at:end].decode("utf-16-le")
        self.at = end + 2
        return value

    def text_or_ordinal(self):
        """None for an absent item, an int for an ordinal, else the text."""
        (first,) = struct.unpack_from("<H", self.data, self.at) if self.at + 2 <= len(self.data) else (None,)
        if first is None:
            raise PeError("resource ends inside a name")
        if first == 0:
            self.at += 2
            return None
        if first == 0xFFFF:
            self.at += 2
            return self.take("<H")
        return self.text()


DS_SETFONT = 0x40


def parse_dialog(data):
    """A classic dialog template as a dict; raises PeError for an extended one."""
    if len(data) >= 4 and struct.unpack_from("<HH", data, 0) == (1, 0xFFFF):
        raise PeError("extended dialog template (DLGTEMPLATEEX), not the classic form")
    r = Reader(data)
    style, exstyle, count, x, y, cx, cy = r.take("<IIHhhhh")
    dialog = {"style": style, "exstyle": exstyle, "rect": (x, y, cx, cy),
              "menu": r.text_or_ordinal(), "class": r.text_or_ordinal(), "caption": r.text(),
              "font": None, "controls": []}
    if style & DS_SETFONT:
        points = r.take("<H")
        dialog["font"] = (points, r.text())
    for _ in range(count):
        r.align(4)
        cstyle, cexstyle, x, y, cx, cy, ident = r.take("<IIhhhhH")
        kind = r.text_or_ordinal()
        text = r.text_or_ordinal()
        extra = r.take("<H")
        r.at += extra
        dialog["controls"].append({"id": ident, "class": kind, "text": text, "rect": (x, y, cx, cy),
                                   "style": cstyle, "exstyle": cexstyle, "extra": extra})
    return dialog


def parse_icon_image(data):
    """(width, height, bits per pixel, "png" or "bmp", detail) of one RT_ICON."""
    if data.startswith(PNG_SIGNATURE):
        length, chunk = struct.unpack_from(">I4s", data, 8)
        if chunk != b"IHDR":
            raise PeError("PNG without IHDR first")
        width, height, depth, colour, _, _, interlace = struct.unpack_from(">IIBBBBB", data, 16)
        channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}.get(colour)
        if channels is None:
            raise PeError("PNG colour type %d" % colour)
        idat = b""
        at = 8
        while at + 8 <= len(data):
            size, chunk = struct.unpack_from(">I4s", data, at)
            if chunk == b"IDAT":
                idat += data[at + 8:at + 8 + size]
            at += 12 + size
        pixels = zlib.decompress(idat)
        return width, height, depth * channels, "png", {"pixels": pixels, "interlace": interlace}
    r = Reader(data)
    size, width, height, planes, bits, compression, image_size, _, _, used, _ = r.take("<IiiHHIIiiII")
    if size != 40:
        raise PeError("icon bitmap header of %d bytes" % size)
    colours = used or (1 << bits if bits <= 8 else 0)
    row = (width * bits + 31) // 32 * 4
    start = 40 + 4 * colours
    pixels = data[start:start + row * (height // 2)]
    return width, height // 2, bits, "bmp", {"pixels": pixels, "compression": compression,
                                             "bmp_height": height, "palette": colours, "planes": planes}


def parse_icon_group(data, icons):
    """The images of an icon group: a list of dicts in the group's order."""
    r = Reader(data)
    reserved, kind, count = r.take("<HHH")
    if (reserved, kind) != (0, 1):
        raise PeError("icon group header %d, %d" % (reserved, kind))
    images = []
    for _ in range(count):
        width, height, colours, _, planes, bits, size, ident = r.take("<BBBBHHIH")
        languages = icons.get((RT_ICON, ident))
        if not languages:
            raise PeError("icon group names RT_ICON %d, which is missing" % ident)
        image = next(iter(languages.values()))
        w, h, depth, form, detail = parse_icon_image(image)
        images.append({"id": ident, "entry": (width or 256, height or 256, colours, planes, bits, size),
                       "size": (w, h), "bits": depth, "form": form, "bytes": len(image), "detail": detail})
    return images


def argb_pixels(image):
    """The pixels of a 32-bit icon bitmap as ARGB numbers, top row first, the
    order of the X11 _NET_WM_ICON property."""
    width, height, bits, form, detail = parse_icon_image(image)
    if form != "bmp" or bits != 32:
        raise PeError("not a 32-bit bitmap image")
    rows = [detail["pixels"][4 * width * y:4 * width * (y + 1)] for y in range(height)]
    pixels = []
    for row in reversed(rows):  # bitmaps are stored bottom-up
        for x in range(width):
            b, g, r, a = row[4 * x:4 * x + 4]
            pixels.append(a << 24 | r << 16 | g << 8 | b)
    return width, height, pixels


RT_VERSION = 16


def _version_node(data, at):
    """One node of a version resource (Microsoft's VS_VERSIONINFO, String,
    StringTable, ...): (key, value bytes, value type, children, end)."""
    length, value_length, kind = struct.unpack_from("<HHH", data, at)
    if length < 6 or at + length > len(data):
        raise PeError("version node at %d runs past the resource" % at)
    end = at + length
    key_start = at + 6
    key_end = key_start
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
        if key_end >= end:
            raise PeError("version node key at %d is not terminated" % at)
    key = data[key_start:key_end].decode("utf-16-le")
    value_at = (key_end + 2 + 3) & ~3
    # A text value's length counts UTF-16 units (kind 1), a binary one bytes.
    value_bytes = value_length * 2 if kind == 1 else value_length
    value = data[value_at:value_at + value_bytes]
    children = []
    child = (value_at + value_bytes + 3) & ~3
    while child + 6 <= end:
        node = _version_node(data, child)
        children.append(node)
        child = (node[4] + 3) & ~3
    return key, value, kind, children, end


def parse_version(data):
    """A version resource: {"fixed": (file version, product version) as
    four-number tuples, "strings": {name: text} of its first string table}."""
    key, value, _, children, _ = _version_node(data, 0)
    if key != "VS_VERSION_INFO" or len(value) < 52:
        raise PeError("no VS_VERSION_INFO with its fixed file info")
    signature, _, fms, fls, pms, pls = struct.unpack_from("<IIIIII", value, 0)
    if signature != 0xFEEF04BD:
        raise PeError("the fixed file info's signature is %08X" % signature)
    fixed = ((fms >> 16, fms & 0xFFFF, fls >> 16, fls & 0xFFFF), (pms >> 16, pms & 0xFFFF, pls >> 16, pls & 0xFFFF))
    strings = {}
    for child in children:
        if child[0] == "StringFileInfo" and child[3]:
            for entry in child[3][0][3]:
                strings[entry[0]] = entry[1].decode("utf-16-le").rstrip("\0")
            break
    return {"fixed": fixed, "strings": strings}
