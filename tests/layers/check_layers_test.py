#!/usr/bin/env python3
"""The layering check itself: it passes on a tree that follows the table and
fails, naming the file and the line, on each kind of forbidden include."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
CHECK = os.path.join(SOURCE, "scripts", "check-layers.py")


def run_check(root, *files):
    result = subprocess.run([sys.executable, CHECK, "--root", root, *files],
                            capture_output=True, text=True, check=False)
    return result.returncode, result.stdout


class TreeCopy(unittest.TestCase):
    """A copy of the real table and of the real sources of a few layers."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="check-layers-")
        os.makedirs(os.path.join(self.root, "scripts"))
        shutil.copy(os.path.join(SOURCE, "scripts", "layers.txt"), os.path.join(self.root, "scripts"))
        for folder in ("platform", "core", "deck", "gui/toolkit"):
            shutil.copytree(os.path.join(SOURCE, folder), os.path.join(self.root, folder),
                            ignore=shutil.ignore_patterns("layout", "skin"))

    def tearDown(self):
        shutil.rmtree(self.root)

    def add(self, path, text):
        full = os.path.join(self.root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as out:
            out.write(text)

    def test_the_copied_layers_pass(self):
        status, output = run_check(self.root)
        self.assertEqual(status, 0, output)

    def test_forbidden_includes_fail_naming_file_and_line(self):
        cases = [
            # (file, its text, the line expected in the report)
            ("core/BackEdge.cpp", '#include "core/Lock.h"\n\n#include "gui/toolkit/GUIElement.h"\n',
             'core/BackEdge.cpp:3: includes "gui/toolkit/GUIElement.h": gui/toolkit/ is above core/'),
            ("deck/cache/Sibling.h", '#pragma once\n#include "deck/beatgrid/BeatGrid.h"\n',
             'deck/cache/Sibling.h:2: includes "deck/beatgrid/BeatGrid.h": deck/beatgrid/ is a sibling'),
            ("deck/cache/Parent.cpp", '#include "deck/DeckManager.h"\n',
             'deck/cache/Parent.cpp:1: includes "deck/DeckManager.h": deck/ is above deck/cache/'),
            ("deck/cache/Relative.cpp", '#include "../DeckManager.h"\n',
             'deck/cache/Relative.cpp:1: includes "../DeckManager.h": deck/ is above deck/cache/'),
            ("core/Posix.cpp", "#include <string>\n  #  include <unistd.h>\n",
             "core/Posix.cpp:2: includes <unistd.h>, a system header only platform/ may include"),
            ("gui/toolkit/Window.cpp", "#include <SDL.h>\n",
             "gui/toolkit/Window.cpp:1: includes <SDL.h>, a system header only platform/ may include"),
        ]
        for path, text, expected in cases:
            with self.subTest(path=path):
                self.add(path, text)
                status, output = run_check(self.root)
                self.assertEqual(status, 1, output)
                self.assertIn(expected, output)
                os.remove(os.path.join(self.root, path))
        status, output = run_check(self.root)
        self.assertEqual(status, 0, output)

    def test_allowed_includes_pass(self):
        self.add("core/Fine.cpp", '#include "core/Lock.h"\n#include "platform/Clock.h"\n#include <vector>\n')
        self.add("platform/Posix.cpp", "#include <unistd.h>\n#include <SDL.h>\n")
        self.add("gui/toolkit/Down.cpp", '#include "deck/cache/DecodedBlock.h"\n')
        status, output = run_check(self.root)
        self.assertEqual(status, 0, output)

    def test_a_named_file_list_is_checked_alone(self):
        self.add("core/BackEdge.cpp", '#include "gui/toolkit/GUIElement.h"\n')
        self.assertEqual(run_check(self.root, "core/Lock.cpp")[0], 0)
        self.assertEqual(run_check(self.root, "core/BackEdge.cpp")[0], 1)


if __name__ == "__main__":
    unittest.main()
