#!/usr/bin/env python3
"""map/notices.py on small node_modules folders made here: a package whose
file joins the built-in list joins the notices by itself (scoped names too),
once however many of its files are built in; files of the page and of no
package bring none; a package without a licence file or licence id, or a
world-atlas whose README no longer names Natural Earth, stops the build;
the notices of other data (--notice) come last, as they stand."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "map", "notices.py")


class Notices(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.root = self.dir.name
        self.modules = os.path.join(self.root, "node_modules")
        self.licence = self.write("LICENSE", "MIT License\n\nCopyright (c) 2026 The Kelvora developers\n")

    def tearDown(self):
        self.dir.cleanup()

    def write(self, rel, text):
        path = os.path.join(self.root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def package(self, name, licence="ISC", files=("LICENSE",), readme=None):
        base = "node_modules/" + name
        meta = {"name": name, "version": "1.2.3"}
        if licence:
            meta["license"] = licence
        self.write(base + "/package.json", json.dumps(meta))
        for file in files:
            self.write(base + "/" + file, "Licence text of %s (%s)\n" % (name, file))
        if readme is not None:
            self.write(base + "/README.md", readme)
        return self.write(base + "/dist/main.js", "//\n")

    def run_notices(self, *triples, notices=()):
        out = os.path.join(self.root, "licenses.txt")
        args = [sys.executable, SCRIPT]
        for notice in notices:
            args += ["--notice", notice]
        args += [out, self.modules, self.licence, "1.0"]
        for triple in triples:
            args += list(triple)
        r = subprocess.run(args, capture_output=True, text=True)
        text = None
        if r.returncode == 0:
            with open(out, encoding="utf-8") as f:
                text = f.read()
        return r.returncode, text, r.stderr

    def test_every_package_of_a_built_in_file_in_order_once(self):
        page = self.write("web/index.html", "<!doctype html>\n")
        leaflet = self.package("leaflet", "BSD-2-Clause")
        css = self.write("node_modules/leaflet/dist/leaflet.css", "a{}\n")
        terminator = self.package("@joergdietrich/leaflet.terminator", "MIT", files=("LICENCE.md", "COPYING"))
        code, text, err = self.run_notices(("/", "html", page), ("/leaflet.js", "js", leaflet),
                                           ("/terminator.js", "js", terminator), ("/leaflet.css", "css", css),
                                           ("/licenses", "txt", os.path.join(self.root, "licenses.txt")))
        self.assertEqual(code, 0, err)
        self.assertTrue(text.startswith("Kelvora 1.0"), text)
        self.assertIn("Copyright (c) 2026 The Kelvora developers", text)
        self.assertEqual(text.count("\nleaflet 1.2.3\nLicence: BSD-2-Clause\nBuilt in as: /leaflet.js, /leaflet.css\n"),
                         1, text)
        scoped = text.index("\n@joergdietrich/leaflet.terminator 1.2.3\nLicence: MIT\nBuilt in as: /terminator.js\n")
        self.assertLess(text.index("\nleaflet 1.2.3\n"), scoped)
        for file in ("LICENCE.md", "COPYING"):
            self.assertIn("Licence text of @joergdietrich/leaflet.terminator (%s)" % file, text[scoped:])
        self.assertNotIn("index.html", text)
        self.assertNotIn("/licenses", text)
        self.assertNotIn("Natural Earth", text)

    def test_natural_earth_follows_world_atlas(self):
        atlas = self.package("world-atlas", readme="# World Atlas\n\nA redistribution of Natural Earth's data.\n")
        code, text, err = self.run_notices(("/world.json", "json", atlas))
        self.assertEqual(code, 0, err)
        section = text[text.index("\nNatural Earth ("):]
        self.assertIn("through world-atlas 1.2.3", section)
        self.assertIn("Licence: public domain", section)
        self.assertIn("    A redistribution of Natural Earth's data.", section)

    def test_other_data_notices_last_in_their_order(self):
        atlas = self.package("world-atlas", readme="Natural Earth\n")
        first = self.write("country_notice.txt", "The Country Files (cty.csv)\nLicence: MIT\n\nCopyright AD1C\n")
        second = self.write("other_notice.txt", "\nOther data\nLicence: CC0\n\n")
        code, text, err = self.run_notices(("/world.json", "json", atlas), notices=(first, second))
        self.assertEqual(code, 0, err)
        rule = "-" * 72
        country = text.index(rule + "\nThe Country Files (cty.csv)\nLicence: MIT\n\nCopyright AD1C\n")
        self.assertLess(text.index("\nNatural Earth ("), country)
        self.assertTrue(text.endswith(rule + "\nOther data\nLicence: CC0\n"), text)
        empty = self.write("empty_notice.txt", "\n")
        code, _, err = self.run_notices(("/world.json", "json", atlas), notices=(empty,))
        self.assertNotEqual(code, 0)
        self.assertIn("empty_notice.txt is empty", err)

    def test_what_stops_the_build(self):
        cases = [
            ("no licence file", dict(files=("README.md",)), "no licence file"),
            ("no licence id", dict(licence=None), "names no licence id"),
            ("README without the data", dict(readme="# World Atlas\n"), "no longer names Natural Earth"),
        ]
        for what, kwargs, message in cases:
            with self.subTest(what):
                path = self.package("world-atlas", **kwargs)
                code, text, err = self.run_notices(("/world.json", "json", path))
                self.assertNotEqual(code, 0, text)
                self.assertIn("world-atlas", err)
                self.assertIn(message, err)
                subprocess.run(["rm", "-rf", self.modules], check=True)


if __name__ == "__main__":
    unittest.main()
