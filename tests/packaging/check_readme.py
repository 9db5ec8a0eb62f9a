#!/usr/bin/env python3
"""The README's first lines: the commands it lists exist and can be run; its links lead somewhere.

    check_readme.py SOURCE_DIR
"""
import os
import pathlib
import re
import sys
import unittest

ROOT = pathlib.Path(sys.argv[1])
del sys.argv[1:2]


def first_commands(text):
    """The indented lines of the first block after the title."""
    lines = text.splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith("    "))
    block = []
    for line in lines[start:]:
        if not line.startswith("    "):
            break
        block.append(line.strip().split()[0])
    return block


class Readme(unittest.TestCase):
    text = (ROOT / "README.md").read_text()

    def test_the_two_commands_of_its_first_lines_exist_and_are_executable(self):
        commands = first_commands(self.text)
        self.assertEqual(commands, ["scripts/run-demo.sh", "scripts/test.sh"])
        for command in commands:
            with self.subTest(command):
                path = ROOT / command
                self.assertTrue(path.is_file(), f"{command} is missing")
                self.assertTrue(os.access(path, os.X_OK), f"{command} is not executable")

    def test_links_to_files_of_the_tree_lead_to_them(self):
        links = re.findall(r"\]\(([^)#:]+)(?:#[^)]*)?\)", self.text)
        self.assertIn("docs/your-app.md", links)
        for link in links:
            with self.subTest(link):
                self.assertTrue((ROOT / link).exists(), link)


if __name__ == "__main__":
    unittest.main(verbosity=2)
