#!/usr/bin/env python3
"""map/link_notices.py on real links made here: what a program takes from
the toolchain's runtime brings its terms by itself (GCC's runtime exception
and glibc's start-up files for a C++ program; mingw-w64's ZPL-2.1, gdtoa's
Lucent notice and Keith Marshall's printf for a Windows one, when the
cross-compiler is installed), the program's own objects bring none, an
object no Debian package holds stops the run, and --same removes a program
whose link took objects its notices do not name."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "map", "link_notices.py")
RULE = "-" * 72


def parts(text):
    """{licence: the part's text} of the notices."""
    out = {}
    for part in text.split("\n" + RULE + "\n")[1:]:
        lines = part.split("\n")
        if len(lines) > 1 and lines[1].startswith("Licence: "):
            out[lines[1][len("Licence: "):]] = part
    return out


class LinkNotices(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.root = self.dir.name

    def tearDown(self):
        self.dir.cleanup()

    def write(self, name, text):
        path = os.path.join(self.root, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def link(self, compiler, source, suffix, *flags):
        """Compiles and links `source` here with a map: the map's path."""
        src = self.write("main" + suffix, source)
        obj = os.path.join(self.root, "main.o")
        out = os.path.join(self.root, "program")
        map_path = os.path.join(self.root, "program.map")
        subprocess.run([compiler, "-c", src, "-o", obj, *flags], check=True, cwd=self.root)
        subprocess.run([compiler, obj, "-o", out, "-Wl,-Map=" + map_path, *flags], check=True, cwd=self.root)
        return map_path

    def notices(self, map_path, program="kelvora"):
        out = os.path.join(self.root, "notices.txt")
        r = subprocess.run([sys.executable, SCRIPT, out, map_path, program, self.root], capture_output=True,
                           text=True)
        text = None
        if r.returncode == 0:
            with open(out) as f:
                text = f.read()
        return r.returncode, text, r.stderr

    def test_a_cxx_program_carries_gccs_runtime_and_glibcs_start_up_files(self):
        map_path = self.link("g++", "#include <stdexcept>\nint main(int c, char**) {\n"
                             "  try { if (c > 5) throw std::runtime_error(\"x\"); } catch (...) { return 1; }\n"
                             "  return 0;\n}\n", ".cpp", "-static-libstdc++", "-static-libgcc")
        code, text, err = self.notices(map_path)
        self.assertEqual(code, 0, err)
        found = parts(text)
        gcc = found.get("GPL-3.0-or-later WITH GCC-exception-3.1", "")
        self.assertIn("libstdc++.a: ", gcc)
        self.assertIn("eh_throw.o", gcc)
        self.assertIn("GCC RUNTIME LIBRARY EXCEPTION", gcc)
        self.assertIn("crti.o", found.get("LGPL-2.1-or-later", ""))
        # The program's own object, main.o in the build's folder, is no part of any notice.
        self.assertNotIn("main.o", "".join(p.split("\n\n")[0] for p in found.values()))

    @unittest.skipUnless(shutil.which("i686-w64-mingw32-gcc"), "the mingw-w64 cross-compiler is not installed")
    def test_a_windows_program_carries_mingw_w64s_notices(self):
        map_path = self.link("i686-w64-mingw32-gcc", "#include <stdio.h>\n#include <string.h>\n"
                             "int main(int c, char** v) {\n  char b[64];\n"
                             "  snprintf(b, sizeof b, \"%g\", c * 1.5);\n"
                             "  return (int)strnlen(v[0], 3) + b[0];\n}\n", ".c", "-D__USE_MINGW_ANSI_STDIO=1",
                             "-static")
        code, text, err = self.notices(map_path, "program.exe")
        self.assertEqual(code, 0, err)
        found = parts(text)
        self.assertIn("strnlen", found.get("ZPL-2.1", ""))
        self.assertIn("Redistributions in binary form must reproduce", found.get("ZPL-2.1", ""))
        self.assertIn("mingw-w64-crt/gdtoa/", found.get("Lucent", ""))
        self.assertIn("mingw_pformat", found.get("Keith-Marshall", ""))

    def test_an_object_no_package_holds_stops_the_run(self):
        stray = os.path.join(tempfile.gettempdir(), "kelvora-stray-%d.o" % os.getpid())
        with open(stray, "wb") as f:
            f.write(b"\0")
        try:
            map_path = self.write("stray.map", "Archive member included to satisfy reference by file (symbol)\n\n"
                                  "LOAD %s\nLOAD main.o\n" % stray)
            code, text, err = self.notices(map_path)
        finally:
            os.remove(stray)
        self.assertNotEqual(code, 0)
        self.assertIsNone(text)
        self.assertIn(stray, err)

    def test_same_removes_a_program_whose_link_took_other_objects(self):
        probe = self.write("probe.map", "LOAD /usr/lib/x86_64-linux-gnu/crti.o\nLOAD main.o\n")
        for name, text, kept in (
                ("same", "LOAD /usr/lib/x86_64-linux-gnu/crti.o\nLOAD main.o\nLOAD other.o\n", True),
                ("more", "LOAD /usr/lib/x86_64-linux-gnu/crti.o\nLOAD /usr/lib/x86_64-linux-gnu/crtn.o\n", False),
                ("fewer", "LOAD main.o\n", False)):
            with self.subTest(name):
                program = self.write("program-" + name, "")
                r = subprocess.run([sys.executable, SCRIPT, "--same", self.write(name + ".map", text), probe, program,
                                    self.root], capture_output=True, text=True)
                self.assertEqual(r.returncode == 0, kept, r.stderr)
                self.assertEqual(os.path.exists(program), kept)
                if not kept:
                    self.assertIn("crt", r.stderr)


if __name__ == "__main__":
    unittest.main()
