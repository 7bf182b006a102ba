#!/usr/bin/env python3
"""scripts/check_layers.py on small trees made here, each a clean tree of
four layers with one file added or changed: includes quoted and in angle
brackets, system headers, and the CMake link lists (a climbing link, one to a
neighbour of the same layer, links down, one in a comment, one spread over
lines); and on the real tree, which must pass."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "scripts", "check_layers.py")

CLEAN = {
    "platform/platform.h": "#pragma once\n",
    "platform/CMakeLists.txt": "add_library(kelvora_platform STATIC net.cpp)\n"
                               "target_link_libraries(kelvora_platform PRIVATE kelvora_warnings)\n",
    "squares/activity_state.h": '#pragma once\n#include "platform.h"\n#include <platform.h>\n',
    "squares/CMakeLists.txt": "add_library(kelvora_squares STATIC activity_state.cpp)\n"
                              "target_link_libraries(kelvora_squares PUBLIC kelvora_platform PRIVATE kelvora_warnings)\n",
    "intake/receiver.cpp": '#include <cstdio>\n#include <sys/socket.h>\n#include <activity_state.h>\n',
    "intake/CMakeLists.txt": "add_library(kelvora_intake STATIC receiver.cpp)\n"
                             "target_link_libraries(kelvora_intake PUBLIC kelvora_squares)\n",
    "http/http_server.h": "#pragma once\n",
    "http/CMakeLists.txt": "add_library(kelvora_response STATIC response.cpp)\n"
                           "add_library(kelvora_http STATIC http_server.cpp)\n"
                           "target_link_libraries(kelvora_http PUBLIC kelvora_response kelvora_platform Threads::Threads)\n",
}

# (name, the files changed, the lines the check must print; none: it passes)
CASES = [
    ("clean", {}, []),
    ("angle_include_climbs", {"squares/square_table.cpp": "#include <receiver.cpp>\n#include <http_server.h>\n"},
     ["squares/square_table.cpp:1: squares includes receiver.cpp of intake/",
      "squares/square_table.cpp:2: squares includes http_server.h of http/"]),
    ("angle_include_with_blanks_climbs", {"platform/net.cpp": "  #  include   <activity_state.h>\n"},
     ["platform/net.cpp:1: platform includes activity_state.h of squares/"]),
    ("quoted_include_climbs", {"squares/square_table.cpp": '#include "http_server.h"\n'},
     ["squares/square_table.cpp:1: squares includes http_server.h of http/"]),
    ("angle_include_to_a_neighbour", {"intake/reply_writer.cpp": "#include <http_server.h>\n"},
     ["intake/reply_writer.cpp:1: intake includes http_server.h of http/"]),
    ("link_climbs", {"squares/CMakeLists.txt": "add_library(kelvora_squares STATIC a.cpp)\n"
                                               "target_link_libraries(kelvora_squares PUBLIC kelvora_platform\n"
                                               "  kelvora_http PRIVATE kelvora_warnings)\n"},
     ["squares/CMakeLists.txt:2: kelvora_squares (squares/) links kelvora_http of http/"]),
    ("link_to_a_neighbour", {"intake/CMakeLists.txt": "add_library(kelvora_intake STATIC receiver.cpp)\n"
                                                      "target_link_libraries(kelvora_intake PRIVATE kelvora_response)\n"},
     ["intake/CMakeLists.txt:2: kelvora_intake (intake/) links kelvora_response of http/"]),
    ("link_in_a_comment", {"squares/CMakeLists.txt": "add_library(kelvora_squares STATIC a.cpp)\n"
                                                     "# target_link_libraries(kelvora_squares PUBLIC kelvora_http)\n"
                                                     "target_link_libraries(kelvora_squares PUBLIC kelvora_platform"
                                                     "  # not kelvora_intake\n)\n"},
     []),
    ("link_in_capitals", {"platform/CMakeLists.txt": "add_library(kelvora_platform STATIC net.cpp)\n"
                                                     "TARGET_LINK_LIBRARIES(kelvora_platform PUBLIC kelvora_squares)\n"},
     ["platform/CMakeLists.txt:2: kelvora_platform (platform/) links kelvora_squares of squares/"]),
]


class CheckLayers(unittest.TestCase):
    def check(self, files):
        with tempfile.TemporaryDirectory() as top:
            tree = dict(CLEAN)
            tree.update(files)
            for rel, text in tree.items():
                path = os.path.join(top, rel)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w") as f:
                    f.write(text)
            run = subprocess.run([sys.executable, "-B", SCRIPT, top], capture_output=True, text=True)
        return run.returncode, run.stdout.splitlines()

    def test_cases(self):
        for name, files, printed in CASES:
            with self.subTest(name):
                code, lines = self.check(files)
                self.assertEqual(lines, printed)
                self.assertEqual(code, 1 if printed else 0)

    def test_the_real_tree_passes(self):
        run = subprocess.run([sys.executable, "-B", SCRIPT], capture_output=True, text=True)
        self.assertEqual((run.returncode, run.stdout), (0, ""))


if __name__ == "__main__":
    unittest.main()
