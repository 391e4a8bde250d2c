#!/usr/bin/env python3
"""check_layers.py against a small tree of its own: a planted upward include must fail it, by name."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_layers.py")


def write(root, rel, text):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def check(root):
    return subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True, check=False)


class CheckLayers(unittest.TestCase):
    def test_an_upward_include_is_reported_and_a_downward_one_is_not(self):
        with tempfile.TemporaryDirectory() as root:
            write(root, "layers.txt", "# lowest first\nlib/low  low\nlib/high high\n")
            write(root, "lib/low/a.hpp", '#pragma once\n#include "lib/low/b.hpp"\n#include <vector>\n')
            write(root, "lib/low/b.hpp", "#pragma once\n")
            write(root, "lib/high/c.cpp", '#include "lib/low/a.hpp"\n#include "lib/high/c.hpp"\n')
            write(root, "lib/high/c.hpp", "#pragma once\n")
            clean = check(root)
            self.assertEqual(clean.returncode, 0, clean.stdout + clean.stderr)

            write(root, "lib/low/b.cpp", '#include "lib/low/b.hpp"\n  #  include "lib/high/c.hpp"\n')
            planted = check(root)
            self.assertEqual(planted.returncode, 1, planted.stdout + planted.stderr)
            reported = [line for line in planted.stdout.splitlines() if line.startswith("lib/")]
            self.assertEqual(len(reported), 1, planted.stdout)
            self.assertIn("lib/low/b.cpp", reported[0])
            self.assertIn("lib/high/c.hpp", reported[0])


if __name__ == "__main__":
    unittest.main()
